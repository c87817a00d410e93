#pragma once

#include <sys/types.h>

#include <QHostAddress>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>
#include <vector>

#include "platform/peer_owner.h"

namespace quillmere {

// Names the variable that lists who may connect when the listener is open beyond loopback.
inline constexpr char kAllowFromVariable[] = "QUILLMERE_ALLOW_FROM";

// Addresses and networks, IPv4 and IPv6: "192.0.2.10, 198.51.100.0/24, 2001:db8::/32".
class AllowList {
public:
    // An item longer than this is shown cut, with "...": the text can be anything at all.
    static constexpr qsizetype kShownItemLength = 64;

    // The list of a comma-separated text. nullopt, with the reason in `error`, when an item is
    // not an address (see parseIpAddress) or a network: an address whose bits beyond the prefix
    // length are all 0. The reason names the first such item, cut to kShownItemLength.
    static std::optional<AllowList> parse(QStringView text, QString* error);
    // 127.0.0.0/8 and ::1.
    static AllowList loopback();

    bool allows(const QHostAddress& address) const;

private:
    struct Network {
        QHostAddress address;
        int prefixLength;
    };
    std::vector<Network> networks_;
};

// Decides who may connect to the companion's port, before a connection can count as a request:
//  - A peer on this machine (on a loopback address, or on one of the machine's own addresses)
//    must run as the program's own user: whoever may write to the serial device (the system
//    gives that right, to the dialout group say) is not handed to every account of the machine.
//    Anyone running as the same user can still connect; that is the system's own boundary.
//  - When the listener is open beyond loopback and QUILLMERE_ALLOW_FROM is set, the peer's
//    address must be in that list, this machine's addresses too. A list that cannot be read lets
//    in peers on loopback only, rather than everyone.
class PeerAdmission {
public:
    // What the decision asks of the machine; tests give their own.
    struct Machine {
        std::function<bool(const QHostAddress&)> ownsAddress;
        std::function<PeerOwner(const TcpConnection&)> peerOwner;
        uid_t user;

        // This machine's interfaces, the kernel's sockets and the program's real user.
        static Machine real();
    };

    // For a listener on `listening`, with the text of QUILLMERE_ALLOW_FROM (nullopt: unset). A
    // blank text is a list that cannot be used: a blank line in a service's settings is no
    // reason to let every host in.
    PeerAdmission(const QHostAddress& listening, std::optional<QStringView> allowFrom,
                  Machine machine);
    // The same with the variable as it is now, for the real machine.
    static PeerAdmission fromEnvironment(const QHostAddress& listening);

    // Why the peer of the connection may not connect; empty when it may.
    QString refusal(const TcpConnection& connection) const;
    // What the user needs to be told once about who may connect; empty when nothing.
    QString notice() const { return notice_; }

private:
    Machine machine_;
    bool listeningOnLoopback_ = false;
    std::optional<AllowList> allowList_;  // none: every address may connect
    bool listUnusable_ = false;
    QString notice_;
};

}  // namespace quillmere
