/*
 * Decides whether to refuse a peer and says why. The constructor parses the allow-list variable,
 * keeps a notice when the list cannot be parsed or when a non-loopback listener has none, and
 * stores the list to check. refusal then returns an empty string to admit, or the reason. Machine
 * bundles the address test, the owner lookup and the own uid, so they can be replaced; real()
 * takes them from this host.
 */
#include "admission/peer_admission.h"

#include "text/address_text.h"

#include <QNetworkInterface>

#include <unistd.h>

namespace quillmere {

PeerAdmission::Machine PeerAdmission::Machine::real() {
    return {[](const QHostAddress& address) {
                // The peer and every interface address pass through plainAddress before ==, so
                // both sides are compared in the same form.
                const QHostAddress peer = plainAddress(address);
                for (const QHostAddress& own : QNetworkInterface::allAddresses()) {
                    if (plainAddress(own) == peer) return true;
                }
                return false;
            },
            lookUpPeerOwner, ::getuid()};
}

PeerAdmission::PeerAdmission(const QHostAddress& listening, QStringView allowFrom, Machine machine)
    : machine_(std::move(machine)) {
    // A value of only whitespace counts as not set.
    const bool listed = !allowFrom.trimmed().isEmpty();
    QString error;
    const std::optional<AllowList> list =
        listed ? AllowList::parse(allowFrom, &error) : std::nullopt;
    if (listed && !list) {
        notice_ =
            QStringLiteral("%1=\"%2\" cannot be used (%3): only peers on loopback may connect")
                .arg(QLatin1String(kAllowFromVariable), allowFrom, error);
    }
    // On loopback only this machine reaches the listener, and the users of its peers are checked.
    listeningOnLoopback_ = plainAddress(listening).isLoopback();
    // Leaves allowList_ unset, so refusal checks no list and goes straight to the owner check.
    if (listeningOnLoopback_) return;
    if (!listed) {
        notice_ = QStringLiteral(
                      "listening on %1 without %2: any host that reaches the port can write to "
                      "the serial device")
                      .arg(listening.toString(), QLatin1String(kAllowFromVariable));
        return;
    }
    // An unparsable list falls back to loopback only; listUnusable_ selects the wording of the
    // refusal.
    listUnusable_ = !list;
    allowList_ = list ? *list : AllowList::loopback();
}

PeerAdmission PeerAdmission::fromEnvironment(const QHostAddress& listening) {
    return PeerAdmission(listening, qEnvironmentVariable(kAllowFromVariable), Machine::real());
}

QString PeerAdmission::refusal(const TcpConnection& connection) const {
    const QHostAddress peer = plainAddress(connection.peer);
    // A connection reset before it was taken no longer tells its peer.
    if (peer.isNull()) return QString::fromLatin1(kClosedBeforeCheck);
    if (allowList_ && !allowList_->allows(peer)) {
        return listUnusable_ ? QStringLiteral("not on loopback, and %1 cannot be used")
                                   .arg(QLatin1String(kAllowFromVariable))
                             : QStringLiteral("not in %1").arg(QLatin1String(kAllowFromVariable));
    }
    // Only peers on this machine, or any peer when the listener is on loopback, go on to the owner
    // check; other listed peers are admitted here.
    if (!listeningOnLoopback_ && !peer.isLoopback() && !machine_.ownsAddress(peer)) return {};
    const PeerOwner owner = machine_.peerOwner(connection);
    // A lookup without a uid refuses with its own failure text.
    if (!owner.uid) return owner.failure;
    // For example, a peer owned by uid 1001 when this program runs as another uid gives "another
    // user (uid 1001)".
    if (*owner.uid != machine_.user) return QStringLiteral("another user (uid %1)").arg(*owner.uid);
    return {};
}

}  // namespace quillmere
