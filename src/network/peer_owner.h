#pragma once

#include <sys/types.h>

#include <QByteArrayView>
#include <QHostAddress>
#include <QString>
#include <optional>

namespace quillmere {

// One TCP connection taken by a listener, as the listening side sees it.
struct TcpConnection {
    QHostAddress peer;
    quint16 peerPort = 0;
    QHostAddress local;
    quint16 localPort = 0;
};

// Why a peer's user is unknown when it has closed its end already.
inline constexpr char kClosedBeforeCheck[] = "it closed before its user could be checked";

// The user who owns the peer's end of a connection made from this machine, or why it is unknown.
struct PeerOwner {
    std::optional<uid_t> uid;
    QString failure;
};

// Looks the peer's socket up among this machine's TCP sockets: by the kernel's socket diagnostics
// over netlink (one exact match on the two addresses and ports; no privileges needed), else in
// /proc/net/tcp and /proc/net/tcp6. Only a live, established socket that a process holds tells
// its user: a peer that has closed may leave an entry behind (a closing or TIME_WAIT socket that
// belongs to no process) whose uid reads 0, the superuser's, so that is a failure.
//
// Linux only. Elsewhere the lookup always fails, and a caller that needs the user refuses.
PeerOwner lookUpPeerOwner(const TcpConnection& connection);

// The two sources of the lookup, for tests. nullopt when the source cannot be asked.
std::optional<PeerOwner> askSocketDiagnostics(const TcpConnection& connection);
std::optional<PeerOwner> readProcNetTcp(const TcpConnection& connection);
// Reads the text of /proc/net/tcp or /proc/net/tcp6; nullopt when no line is the peer's socket.
std::optional<PeerOwner> findInProcNetTable(QByteArrayView table, const TcpConnection& connection);

}  // namespace quillmere
