#include "network/peer_owner.h"

#include <QFile>
#include <QList>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <array>
#include <cstring>
#include <utility>

#include "network/address_text.h"

#ifdef Q_OS_LINUX
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace quillmere {

#ifdef Q_OS_LINUX
namespace {

// An address as 16 bytes; IPv4 as an IPv4-mapped IPv6 address, as dual-stack sockets show it.
using AddressBytes = std::array<quint8, 16>;

AddressBytes bytesOf(const QHostAddress& address) {
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    AddressBytes bytes;
    std::memcpy(bytes.data(), ipv6.c, bytes.size());
    return bytes;
}

struct Endpoint {
    AddressBytes address;
    quint16 port;
    bool operator==(const Endpoint&) const = default;
};

// The interface that a scoped address (a link-local one) belongs to, by its index; 0 for none.
// The scope reads as the interface's name or as its number.
quint32 interfaceOf(const QHostAddress& address) {
    const QString scope = address.scopeId();
    if (scope.isEmpty()) return 0;
    bool numeric = false;
    const quint32 index = scope.toUInt(&numeric);
    return numeric ? index : quint32(QNetworkInterface::interfaceIndexFromName(scope));
}

PeerOwner ownerOf(unsigned state, uid_t uid, unsigned long inode) {
    if (state != TCP_ESTABLISHED || inode == 0)
        return {std::nullopt, QString::fromLatin1(kClosedBeforeCheck)};
    return {uid, {}};
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// "0100007F:9C40": the address as the kernel prints it (each 32-bit word of the address, in
// network order, printed as a number of this machine's byte order), a colon, the port in hex.
std::optional<Endpoint> parseProcEndpoint(QByteArrayView text) {
    const qsizetype colon = text.indexOf(':');
    const QByteArrayView hex = text.first(colon < 0 ? 0 : colon);
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    std::array<quint8, 16> raw{};
    for (qsizetype word = 0; word < hex.size() / 8; ++word) {
        bool ok = false;
        const quint32 value = hex.sliced(word * 8, 8).toUInt(&ok, 16);
        if (!ok) return std::nullopt;
        std::memcpy(raw.data() + word * 4, &value, 4);
    }
    Endpoint endpoint{raw, 0};
    if (hex.size() == 8) {
        // As an IPv4-mapped address: ::ffff:a.b.c.d.
        endpoint.address = {};
        endpoint.address[10] = endpoint.address[11] = 0xFF;
        std::memcpy(endpoint.address.data() + 12, raw.data(), 4);
    }
    bool ok = false;
    endpoint.port = text.sliced(colon + 1).toUShort(&ok, 16);
    if (!ok) return std::nullopt;
    return endpoint;
}

}  // namespace
#endif

int sendSocketDiagnosticsRequest(const TcpConnection& connection) {
#ifdef Q_OS_LINUX
    Descriptor netlink(
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) return -1;

    // The socket whose own end is the peer's and whose far end is ours.
    const AddressBytes peer = bytesOf(connection.peer);
    const AddressBytes local = bytesOf(connection.local);
    const bool ipv4 = plainAddress(connection.peer).protocol() == QAbstractSocket::IPv4Protocol &&
                      plainAddress(connection.local).protocol() == QAbstractSocket::IPv4Protocol;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;  // one exact match, not a dump
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = ipv4 ? AF_INET : AF_INET6;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = htons(connection.peerPort);
    request.body.id.idiag_dport = htons(connection.localPort);
    const std::size_t offset = ipv4 ? 12 : 0;
    std::memcpy(request.body.id.idiag_src, peer.data() + offset, peer.size() - offset);
    std::memcpy(request.body.id.idiag_dst, local.data() + offset, local.size() - offset);
    // A socket on a link-local address is bound to its interface, and the kernel finds it only
    // when asked under that interface.
    const quint32 scope = interfaceOf(connection.peer);
    request.body.id.idiag_if = scope != 0 ? scope : interfaceOf(connection.local);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request))
        return -1;
    return netlink.release();
#else
    Q_UNUSED(connection);
    return -1;
#endif
}

std::optional<PeerOwner> readSocketDiagnosticsReply(int netlink) {
#ifdef Q_OS_LINUX
    alignas(nlmsghdr) char reply[8192];
    const ssize_t received = ::recv(netlink, reply, sizeof reply, MSG_DONTWAIT);
    for (std::size_t at = 0; received > 0 && at + sizeof(nlmsghdr) <= std::size_t(received);) {
        nlmsghdr header;
        std::memcpy(&header, reply + at, sizeof header);
        if (header.nlmsg_len < sizeof header || at + header.nlmsg_len > std::size_t(received))
            break;
        const char* body = reply + at + NLMSG_HDRLEN;
        const std::size_t bodySize = header.nlmsg_len - NLMSG_HDRLEN;
        if (header.nlmsg_type == NLMSG_ERROR && bodySize >= sizeof(nlmsgerr)) {
            nlmsgerr error;
            std::memcpy(&error, body, sizeof error);
            // No such socket. Any other error: this kernel cannot answer (no TCP diagnostics).
            if (error.error == -ENOENT)
                return PeerOwner{std::nullopt, QString::fromLatin1(kClosedBeforeCheck)};
            return std::nullopt;
        }
        if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && bodySize >= sizeof(inet_diag_msg)) {
            inet_diag_msg socket;
            std::memcpy(&socket, body, sizeof socket);
            return ownerOf(socket.idiag_state, socket.idiag_uid, socket.idiag_inode);
        }
        at += NLMSG_ALIGN(header.nlmsg_len);
    }
    return std::nullopt;
#else
    Q_UNUSED(netlink);
    return std::nullopt;
#endif
}

std::optional<PeerOwner> findInProcNetTable(QByteArrayView table, const TcpConnection& connection) {
#ifdef Q_OS_LINUX
    const Endpoint peer{bytesOf(connection.peer), connection.peerPort};
    const Endpoint local{bytesOf(connection.local), connection.localPort};
    // Fields: sl, local_address, rem_address, st, tx_queue:rx_queue, tr:tm->when, retrnsmt, uid,
    // timeout, inode, and more.
    for (const QByteArray& line : table.toByteArray().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10) continue;
        if (parseProcEndpoint(fields[1]) != peer || parseProcEndpoint(fields[2]) != local) continue;
        bool stateOk = false, uidOk = false, inodeOk = false;
        const unsigned state = fields[3].toUInt(&stateOk, 16);
        const uid_t uid = fields[7].toUInt(&uidOk);
        const unsigned long inode = fields[9].toULong(&inodeOk);
        if (!stateOk || !uidOk || !inodeOk) continue;
        return ownerOf(state, uid, inode);
    }
#else
    Q_UNUSED(table);
    Q_UNUSED(connection);
#endif
    return std::nullopt;
}

std::optional<PeerOwner> readProcNetTcp(const TcpConnection& connection) {
#ifdef Q_OS_LINUX
    bool read = false;
    // An IPv4 peer may hold an IPv6 socket (with IPv4-mapped addresses), listed in tcp6.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) continue;
        read = true;
        if (const std::optional<PeerOwner> owner = findInProcNetTable(file.readAll(), connection))
            return owner;
    }
    if (read) return PeerOwner{std::nullopt, QString::fromLatin1(kClosedBeforeCheck)};
#else
    Q_UNUSED(connection);
#endif
    return std::nullopt;
}

PeerOwnerLookup::PeerOwnerLookup(const TcpConnection& connection, QObject* parent)
    : QObject(parent), connection_(connection), netlink_(sendSocketDiagnosticsRequest(connection)) {
    if (netlink_ < 0) {
        // Through the event loop all the same, never inside the constructor.
        QMetaObject::invokeMethod(this, &PeerOwnerLookup::askProc, Qt::QueuedConnection);
        return;
    }
    reply_ = new QSocketNotifier(netlink_, QSocketNotifier::Read, this);
    connect(reply_, &QSocketNotifier::activated, this, &PeerOwnerLookup::readReply);
    replyTimeout_.setSingleShot(true);
    connect(&replyTimeout_, &QTimer::timeout, this, &PeerOwnerLookup::askProc);
    replyTimeout_.start(kReplyTimeoutMs);
}

PeerOwnerLookup::~PeerOwnerLookup() {
    closeRequest();
}

void PeerOwnerLookup::readReply() {
    if (const std::optional<PeerOwner> owner = readSocketDiagnosticsReply(netlink_))
        answer(*owner);
    else
        askProc();
}

void PeerOwnerLookup::askProc() {
    if (const std::optional<PeerOwner> owner = readProcNetTcp(connection_))
        answer(*owner);
    else
        answer({std::nullopt, QStringLiteral("its user cannot be looked up on this system")});
}

void PeerOwnerLookup::answer(const PeerOwner& owner) {
    closeRequest();
    if (std::exchange(answered_, true)) return;
    emit answered(owner);
}

void PeerOwnerLookup::closeRequest() {
    replyTimeout_.stop();
    if (QSocketNotifier* notifier = std::exchange(reply_, nullptr)) {
        // This may run inside its own signal; off before the descriptor it watches closes.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
#ifdef Q_OS_LINUX
    if (netlink_ >= 0) ::close(std::exchange(netlink_, -1));
#endif
}

}  // namespace quillmere
