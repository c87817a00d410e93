#pragma once

#include <sys/types.h>

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

#include "network/allow_list.h"
#include "network/peer_owner.h"
#include "network/refusal.h"

namespace quillmere {

// Names the variable that lists who may connect when the listener is open beyond loopback.
inline constexpr char kAllowFromVariable[] = "QUILLMERE_ALLOW_FROM";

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
        using OwnerAnswer = std::function<void(const PeerOwner&)>;
        std::function<bool(const QHostAddress&)> ownsAddress;
        // Asks who owns the peer's socket; answers once, at once or through the event loop while
        // `context` lives.
        std::function<void(const TcpConnection&, QObject* context, OwnerAnswer)> askPeerOwner;
        uid_t user;

        // This machine's interfaces, the kernel's sockets and the program's real user.
        static Machine real();
    };

    // For a listener on `listening`, with the text of QUILLMERE_ALLOW_FROM (nullopt: unset). A
    // blank text is a list that cannot be used: a blank line in a service's settings is no
    // reason to let every host in.
    PeerAdmission(const QHostAddress& listening, std::optional<QStringView> allowFrom,
                  Machine machine);

    using Answer = std::function<void(const std::optional<Refusal>&)>;
    // Answers, once, why the peer of the connection may not connect (none when it may): at once
    // when its address decides, else once the user owning its socket is known, through the event
    // loop while `context` lives. Nothing waits meanwhile.
    void judge(const TcpConnection& connection, QObject* context, Answer answer) const;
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
