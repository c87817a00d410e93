#include "network/peer_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QNetworkInterface>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "support/fakes.h"
#include "support/wait.h"

namespace quillmere {
namespace {

constexpr uid_t kOtherUser = 65534;

// A TCP connection on this machine: the peer's socket, the listening side's socket, and the
// connection as the listening side sees it.
class Connection {
  public:
    ~Connection() {
        for (int fd : {peer_, accepted_})
            if (fd >= 0) ::close(fd);
    }

    // The peer's socket is of `peerFamily` and connects to `to`, where a socket of the address's
    // own family listens (dual-stack for "::"). The peer's socket is made as `owner` (root only).
    bool open(int peerFamily, const char* to, const char* listenOn,
              std::optional<uid_t> owner = {}) {
        QHostAddress listenAddress(QString::fromLatin1(listenOn));
        const int listener =
            ::socket(listenAddress.protocol() == QAbstractSocket::IPv4Protocol ? AF_INET : AF_INET6,
                     SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int no = 0;
        ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        sockaddr_storage address = socketAddress(listenOn, 0);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener);
            return false;
        }
        const quint16 port = portOf(address);
        // The socket belongs to the filesystem user of the thread that makes it.
        const int oldOwner = owner ? ::setfsuid(*owner) : 0;
        peer_ = ::socket(peerFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (owner) ::setfsuid(static_cast<uid_t>(oldOwner));
        sockaddr_storage target = socketAddress(to, port);
        const bool connected =
            ::connect(peer_, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
        accepted_ = connected ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        ::close(listener);
        if (accepted_ < 0) return false;
        sockaddr_storage far{}, near{};
        socklen_t farLength = sizeof far, nearLength = sizeof near;
        ::getpeername(accepted_, reinterpret_cast<sockaddr*>(&far), &farLength);
        ::getsockname(accepted_, reinterpret_cast<sockaddr*>(&near), &nearLength);
        seen = {addressOf(far), portOf(far), addressOf(near), portOf(near)};
        return true;
    }

    // Orderly close: the peer's socket lingers, owned by no process, until the close completes.
    void closePeer() { ::close(std::exchange(peer_, -1)); }
    // Close with a reset: the peer's socket is gone at once.
    void resetPeer() {
        const linger immediate{1, 0};
        ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
        closePeer();
    }

    TcpConnection seen;

  private:
    // "fe80::1%q0": an address with its interface.
    static sockaddr_storage socketAddress(const char* hostAndScope, quint16 port) {
        sockaddr_storage storage{};
        const QByteArrayList parts = QByteArray(hostAndScope).split('%');
        const char* host = parts[0].constData();
        if (QHostAddress(QString::fromLatin1(host)).protocol() == QAbstractSocket::IPv4Protocol) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            ::inet_pton(AF_INET, host, &v4->sin_addr);
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            ::inet_pton(AF_INET6, host, &v6->sin6_addr);
            if (parts.size() > 1) v6->sin6_scope_id = ::if_nametoindex(parts[1].constData());
        }
        return storage;
    }
    // With the interface of a scoped address by its name, as QTcpSocket tells it.
    static QHostAddress addressOf(const sockaddr_storage& storage) {
        QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        if (storage.ss_family == AF_INET6 && v6->sin6_scope_id != 0)
            address.setScopeId(QNetworkInterface::interfaceNameFromIndex(int(v6->sin6_scope_id)));
        return address;
    }
    static quint16 portOf(const sockaddr_storage& storage) {
        return ntohs(storage.ss_family == AF_INET
                         ? reinterpret_cast<const sockaddr_in*>(&storage)->sin_port
                         : reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }

    int peer_ = -1;
    int accepted_ = -1;
};

bool hasIPv6Loopback() {
    Connection probe;
    return probe.open(AF_INET6, "::1", "::1");
}

struct Shape {
    const char* name;
    int peerFamily;
    const char* to;
    const char* listenOn;
};

std::vector<Shape> shapes() {
    std::vector<Shape> all = {
        {"IPv4", AF_INET, "127.0.0.1", "127.0.0.1"},
        {"second loopback address", AF_INET, "127.0.0.2", "127.0.0.2"},
        {"IPv6 peer socket to IPv4", AF_INET6, "::ffff:127.0.0.1", "127.0.0.1"},
        {"IPv4 peer to dual-stack listener", AF_INET, "127.0.0.1", "::"},
    };
    if (hasIPv6Loopback()) all.push_back({"IPv6", AF_INET6, "::1", "::1"});
    return all;
}

// The kernel's socket diagnostics asked and their reply read, waiting for it here.
std::optional<PeerOwner> askSocketDiagnostics(const TcpConnection& connection) {
    const int netlink = sendSocketDiagnosticsRequest(connection);
    if (netlink < 0) return std::nullopt;
    pollfd reply{netlink, POLLIN, 0};
    std::optional<PeerOwner> owner;
    if (::poll(&reply, 1, PeerOwnerLookup::kReplyTimeoutMs) > 0)
        owner = readSocketDiagnosticsReply(netlink);
    ::close(netlink);
    return owner;
}

// The lookup as the program makes it: the answer through the event loop.
std::optional<PeerOwner> lookUp(const TcpConnection& connection) {
    test::ensureApplication();
    std::optional<PeerOwner> owner;
    PeerOwnerLookup lookup(connection);
    int answers = 0;
    QObject::connect(&lookup, &PeerOwnerLookup::answered, [&](const PeerOwner& answered) {
        owner = answered;
        ++answers;
    });
    EXPECT_FALSE(owner) << "answered inside the call";
    test::waitFor([&] { return answers > 0; }, std::chrono::seconds(5));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 1);
    return owner;
}

// The lookup and both of its sources, which must agree.
void expectOwner(const TcpConnection& connection, std::optional<uid_t> expected) {
    const std::pair<const char*, std::function<std::optional<PeerOwner>()>> sources[] = {
        {"netlink", [&] { return askSocketDiagnostics(connection); }},
        {"/proc", [&] { return readProcNetTcp(connection); }},
        {"lookup", [&] { return lookUp(connection); }},
    };
    for (const auto& [name, ask] : sources) {
        SCOPED_TRACE(name);
        const std::optional<PeerOwner> owner = ask();
        ASSERT_TRUE(owner.has_value()) << "could not be asked";
        EXPECT_EQ(owner->uid, expected) << owner->failure.toStdString();
        if (!expected) {
            EXPECT_EQ(owner->failure, "it closed before its user could be checked");
        }
    }
}

TEST(PeerOwner, AnEstablishedPeerTellsItsUserOneThatClosedTellsNone) {
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        Connection live, closed, reset;
        ASSERT_TRUE(live.open(shape.peerFamily, shape.to, shape.listenOn));
        ASSERT_TRUE(closed.open(shape.peerFamily, shape.to, shape.listenOn));
        ASSERT_TRUE(reset.open(shape.peerFamily, shape.to, shape.listenOn));
        closed.closePeer();
        reset.resetPeer();
        {
            SCOPED_TRACE("live");
            expectOwner(live.seen, ::getuid());
        }
        {
            SCOPED_TRACE("closed");
            expectOwner(closed.seen, std::nullopt);
        }
        {
            SCOPED_TRACE("reset");
            expectOwner(reset.seen, std::nullopt);
        }
    }
}

// A connection to a link-local address is bound to its interface. Made in a network namespace of
// the test's own thread, on interfaces of its own.
TEST(PeerOwner, APeerOnALinkLocalAddressTellsItsUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
    std::thread([] {
        if (::unshare(CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "no network namespace: " << std::strerror(errno);
            return;
        }
        // In the thread's own namespace: the child that runs `ip` is made from this thread.
        ASSERT_EQ(std::system("ip link set lo up && ip link add q0 type veth peer name q1 && "
                              "ip link set q1 up && ip link set q0 up && "
                              "ip -6 address add fe80::2/64 dev q0 nodad"),
                  0);
        Connection live;
        ASSERT_TRUE(live.open(AF_INET6, "fe80::2%q0", "fe80::2%q0"));
        ASSERT_FALSE(live.seen.peer.scopeId().isEmpty());
        // /proc/net shows the namespace of the process, not of this thread: netlink only.
        const std::optional<PeerOwner> owner = askSocketDiagnostics(live.seen);
        ASSERT_TRUE(owner.has_value()) << "could not be asked";
        EXPECT_EQ(owner->uid, ::getuid()) << owner->failure.toStdString();
    }).join();
}

TEST(PeerOwner, APeerOfAnotherUserTellsThatUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a socket of another user needs root";
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        Connection other;
        ASSERT_TRUE(other.open(shape.peerFamily, shape.to, shape.listenOn, kOtherUser));
        expectOwner(other.seen, kOtherUser);
    }
}

// The text of /proc/net/tcp* as this machine's kernel prints it: addresses in words of this
// machine's byte order, so the rows below are written for a little-endian one.
TEST(PeerOwner, ProcTableRowsOfThePeersSocket) {
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "rows are little-endian";
    const QByteArray header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    const auto row = [](const char* local, const char* remote, const char* state, int uid,
                        int inode) {
        return QByteArray("   0: ") + local + ' ' + remote + ' ' + state +
               " 00000000:00000000 00:00000000 00000000 " + QByteArray::number(uid) + "        0 " +
               QByteArray::number(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
    };
    // Peer 127.0.0.1:40000 (9C40), listening side 127.0.0.1:20296 (4F48).
    const TcpConnection ipv4{QHostAddress("127.0.0.1"), 40000, QHostAddress("127.0.0.1"), 20296};
    const TcpConnection ipv6{QHostAddress("::1"), 40000, QHostAddress("::1"), 20296};
    const char* v4Peer = "0100007F:9C40";
    const char* v4Local = "0100007F:4F48";
    const char* v6Peer = "00000000000000000000000001000000:9C40";
    const char* v6Local = "00000000000000000000000001000000:4F48";
    const char* mappedPeer = "0000000000000000FFFF00000100007F:9C40";
    const char* mappedLocal = "0000000000000000FFFF00000100007F:4F48";
    // The listening side's own socket, the same pair of ends the other way round.
    const QByteArray ours = row(v4Local, v4Peer, "01", 0, 777);

    struct Case {
        const char* name;
        QByteArray table;
        TcpConnection connection;
        bool found;                // a row of the peer's socket
        std::optional<uid_t> uid;  // the user it tells
    };
    const Case cases[] = {
        {"established", header + ours + row(v4Peer, v4Local, "01", 1000, 4242), ipv4, true, 1000},
        {"only our own end", header + ours, ipv4, false, {}},
        {"TIME_WAIT", header + row(v4Peer, v4Local, "06", 0, 0), ipv4, true, {}},
        {"closing, held by no process", header + row(v4Peer, v4Local, "05", 0, 0), ipv4, true, {}},
        {"closing, still held", header + row(v4Peer, v4Local, "05", 1000, 4242), ipv4, true, {}},
        {"established without inode", header + row(v4Peer, v4Local, "01", 0, 0), ipv4, true, {}},
        {"other port", header + row("0100007F:9C41", v4Local, "01", 1000, 1), ipv4, false, {}},
        {"IPv6", header + row(v6Peer, v6Local, "01", 1001, 5), ipv6, true, 1001},
        {"IPv4 in tcp6", header + row(mappedPeer, mappedLocal, "01", 1002, 6), ipv4, true, 1002},
        {"broken rows skipped",
         header + "garbage\n   1: 0100007F 0100007F:4F48 01 0 0 0 1 0 9\n" +
             row(v4Peer, v4Local, "01", 1003, 7),
         ipv4, true, 1003},
        {"empty", QByteArray(), ipv4, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PeerOwner> owner = findInProcNetTable(c.table, c.connection);
        ASSERT_EQ(owner.has_value(), c.found);
        if (owner) {
            EXPECT_EQ(owner->uid, c.uid);
        }
    }
}

}  // namespace
}  // namespace quillmere
