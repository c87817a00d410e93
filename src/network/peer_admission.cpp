/*
 * Decides whether the peer of a connection may stay, from the listening address, an optional allow
 * list and the user who owns the peer's socket. The constructor settles which checks apply and
 * which notice to show. judge then answers through a callback: at once when the address decides,
 * and later, through the context's event loop, when the owner of a local peer must be looked up.
 * Machine bundles the checks that touch the real machine.
 */
#include "network/peer_admission.h"

#include <unistd.h>

#include <QNetworkInterface>

#include "network/address_text.h"

namespace quillmere {

PeerAdmission::Machine PeerAdmission::Machine::real() {
    return {[](const QHostAddress& address) {
                const QHostAddress peer = plainAddress(address);
                for (const QHostAddress& own : QNetworkInterface::allAddresses()) {
                    if (plainAddress(own) == peer) return true;
                }
                return false;
            },
            [](const TcpConnection& connection, QObject* context, OwnerAnswer answer) {
                // Each lookup lives until it answers. It is then deleted later, through the event
                // loop, after the answer has been handed on.
                auto* lookup = new PeerOwnerLookup(connection, context);
                QObject::connect(lookup, &PeerOwnerLookup::answered, context,
                                 [lookup, answer = std::move(answer)](const PeerOwner& owner) {
                                     lookup->deleteLater();
                                     answer(owner);
                                 });
            },
            ::getuid()};
}

PeerAdmission::PeerAdmission(const QHostAddress& listening, std::optional<QStringView> allowFrom,
                             Machine machine)
    : machine_(std::move(machine)) {
    const bool listed = allowFrom.has_value();
    // This is the reason shown when the variable is set but blank, since AllowList::parse is not
    // asked then.
    QString error = QStringLiteral("it is blank");
    const std::optional<AllowList> list = listed && !allowFrom->trimmed().isEmpty()
                                              ? AllowList::parse(*allowFrom, &error)
                                              : std::nullopt;
    if (listed && !list) {
        // The list itself may be long: the reason names its first bad item.
        notice_ = QStringLiteral("%1 cannot be used (%2): only peers on loopback may connect")
                      .arg(QLatin1String(kAllowFromVariable), error);
    }
    // On loopback only this machine reaches the listener, and the users of its peers are checked.
    listeningOnLoopback_ = plainAddress(listening).isLoopback();
    // On loopback no allow list is kept, so every peer goes to the owner check.
    if (listeningOnLoopback_) return;
    if (!listed) {
        notice_ = QStringLiteral(
                      "listening on %1 without %2: any host that reaches the port can write to "
                      "the serial device")
                      .arg(listening.toString(), QLatin1String(kAllowFromVariable));
        return;
    }
    listUnusable_ = !list;
    // An unusable list falls back to loopback, and its refusals are named ListUnusable rather than
    // NotListed.
    allowList_ = list ? *list : AllowList::loopback();
}

void PeerAdmission::judge(const TcpConnection& connection, QObject* context, Answer answer) const {
    const QHostAddress peer = plainAddress(connection.peer);
    // A connection reset before it was taken no longer tells its peer.
    if (peer.isNull()) {
        answer(Refusal{Refusal::UserUnknown, QString::fromLatin1(kClosedBeforeCheck)});
        return;
    }
    if (allowList_ && !allowList_->allows(peer)) {
        answer(Refusal{listUnusable_ ? Refusal::ListUnusable : Refusal::NotListed});
        return;
    }
    // The owner of a peer on another machine cannot be looked up, so a peer that gets past the
    // allow list is let in.
    if (!listeningOnLoopback_ && !peer.isLoopback() && !machine_.ownsAddress(peer)) {
        answer(std::nullopt);
        return;
    }
    machine_.askPeerOwner(
        connection, context,
        [user = machine_.user, answer = std::move(answer)](const PeerOwner& owner) {
            // The peer must run as the same uid as this process (getuid in real()). A lookup that
            // found no uid refuses with its failure text.
            if (!owner.uid)
                answer(Refusal{Refusal::UserUnknown, owner.failure});
            else if (*owner.uid != user)
                answer(Refusal{Refusal::AnotherUser, QString::number(*owner.uid)});
            else
                answer(std::nullopt);
        });
}

}  // namespace quillmere
