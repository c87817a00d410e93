/*
 * A blocking TCP client built on nonblocking POSIX sockets, where each public call computes one
 * deadline and every wait goes through poll() bounded by it. connectTo parses a numeric address,
 * applies the buffer and source settings, then finishes a nonblocking connect by polling for
 * writability and reading SO_ERROR. send and the read calls each loop over a single syscall and
 * fall back to pollFor whenever the kernel reports EAGAIN. readSome is the shared read step that
 * sorts every attempt into data, closed or timed out. With an Idle callback, polls shrink to 5 ms
 * slices so the callback runs between them.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <cerrno>
#include <utility>

namespace quillmere::test {

namespace {

using Clock = std::chrono::steady_clock;

// With an idle callback, waits are cut into slices so that the callback runs often.
constexpr int kIdleSliceMs = 5;

// Time left as a poll timeout, clamped to 0..1000 ms: a passed deadline gives a 0 ms poll, and a
// far one is rechecked every second. Example: 3200 ms left gives 1000, or 5 with an idle callback.
int pollTimeout(Clock::time_point deadline, const Idle& idle) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int bounded = static_cast<int>(std::clamp<long long>(left, 0, 1000));
    return idle ? std::min(bounded, kIdleSliceMs) : bounded;
}

// Waits for events on fd; the revents, or 0 once the deadline passed.
short pollFor(int fd, short events, Clock::time_point deadline, const Idle& idle) {
    for (;;) {
        // The idle callback runs before every poll, including the first.
        if (idle) idle();
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, pollTimeout(deadline, idle));
        // Error flags such as POLLERR or POLLHUP also come back nonzero, so callers retry their
        // syscall and meet the real error there.
        if (ready > 0) return p.revents;
        // A poll failure other than an interrupt is reported as POLLERR, so it is not mistaken for
        // a timeout.
        if (ready < 0 && errno != EINTR) return POLLERR;
        // Sliced or interrupted polls loop until the deadline itself has passed.
        if (Clock::now() >= deadline) return 0;
    }
}

// An IPv4 or IPv6 socket address; its length, 0 when host is neither.
socklen_t socketAddress(const char* host, quint16 port, sockaddr_storage& storage) {
    // Zeroing leaves the unused fields, such as the IPv6 flow info and scope id, at zero.
    storage = {};
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // IPv6 is tried first; dotted IPv4 text fails that parse and falls through. Host names are not
    // resolved, so only numeric addresses give a nonzero length.
    if (::inet_pton(AF_INET6, host, &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        return sizeof(sockaddr_in6);
    }
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET, host, &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        return sizeof(sockaddr_in);
    }
    return 0;
}

}  // namespace

// Binding to port 0 lets the kernel choose a port, and getsockname reads it back. The port is
// released by close, so another socket may take it before the test uses it. Returns 0 when the
// socket or the bind fails.
quint16 freeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_storage address;
    socklen_t length = socketAddress("127.0.0.1", 0, address);
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    ::close(fd);
    return port;
}

Idle processQtEvents() {
    // processEvents is limited to the same 5 ms as a poll slice.
    return [] { QCoreApplication::processEvents(QEventLoop::AllEvents, kIdleSliceMs); };
}

LoopbackClient::~LoopbackClient() {
    close();
}

// The descriptor is taken and other is left at -1, so its destructor closes nothing; the settings
// are copied, so both objects keep them.
LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      receiveBufferSize_(other.receiveBufferSize_),
      sourceAddress_(other.sourceAddress_) {}

LoopbackClient& LoopbackClient::operator=(LoopbackClient&& other) noexcept {
    if (this != &other) {
        // This object's own connection is closed before the moved-in descriptor replaces it.
        close();
        fd_ = std::exchange(other.fd_, -1);
        receiveBufferSize_ = other.receiveBufferSize_;
        sourceAddress_ = other.sourceAddress_;
    }
    return *this;
}

bool LoopbackClient::connectTo(quint16 port, std::chrono::milliseconds timeout, const char* host,
                               const Idle& idle) {
    close();
    const auto deadline = Clock::now() + timeout;
    sockaddr_storage address, source;
    const socklen_t addressLength = socketAddress(host, port, address);
    if (addressLength == 0) return false;
    // The socket family follows the parsed address; the socket is nonblocking so that connect can
    // be bounded by poll.
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Set before connect so that it holds from the handshake on; a failure of setsockopt is
    // ignored.
    if (receiveBufferSize_ > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize_, sizeof receiveBufferSize_);
    // The source port is 0, so the kernel still chooses it; only the address is fixed.
    if (*sourceAddress_ != '\0') {
        const socklen_t sourceLength = socketAddress(sourceAddress_, 0, source);
        if (sourceLength == 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sourceLength) != 0) {
            ::close(fd);
            return false;
        }
    }
    // A nonblocking connect normally fails with EINPROGRESS, but over loopback it may also succeed
    // at once and skip the wait.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0) {
        // Only a timeout (0) gives up here; error flags go on to the SO_ERROR check.
        if (errno != EINPROGRESS || pollFor(fd, POLLOUT, deadline, idle) == 0) {
            ::close(fd);
            return false;
        }
        int failure = 0;
        socklen_t length = sizeof failure;
        // SO_ERROR holds the outcome of the connect, e.g. ECONNREFUSED when nothing listens on the
        // port.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0) {
            ::close(fd);
            return false;
        }
    }
    // fd_ is set only on success, so every failure leaves the client closed.
    fd_ = fd;
    return true;
}

quint16 LoopbackClient::localPort() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    // The port sits at the same place in both families' addresses.
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

bool LoopbackClient::write(QByteArrayView bytes, std::chrono::milliseconds timeout,
                           const Idle& idle) {
    // The fd_ check makes even an empty write false when the client is not connected, since send()
    // then returns 0, which equals the size.
    return send(bytes, timeout, idle) == bytes.size() && fd_ >= 0;
}

qsizetype LoopbackClient::send(QByteArrayView bytes, std::chrono::milliseconds timeout,
                               const Idle& idle) {
    const auto deadline = Clock::now() + timeout;
    qsizetype done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, which ends the loop,
        // rather than a SIGPIPE.
        const ssize_t sent = ::send(fd_, bytes.data() + done,
                                    static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (sent > 0) {
            done += sent;
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        if (pollFor(fd_, POLLOUT, deadline, idle) == 0) break;
    }
    return done;
}

// Grows `into` by max, receives into that tail, then shrinks it back to what actually arrived, so
// on failure the earlier contents are all that remain.
LoopbackClient::Read LoopbackClient::readSome(QByteArray& into, qsizetype max,
                                              Clock::time_point deadline, const Idle& idle) {
    if (fd_ < 0) return Read::Closed;
    for (;;) {
        const qsizetype old = into.size();
        into.resize(old + max);
        const ssize_t got = ::recv(fd_, into.data() + old, static_cast<size_t>(max), 0);
        const int error = errno;  // before the resize, which may change it
        into.resize(old + std::max<qsizetype>(got, 0));
        if (got > 0) return Read::Data;
        // A return of 0 is the peer's orderly close. Errors such as ECONNRESET also count as
        // closed, which is how a reset ends waitForPeerClose.
        if (got == 0 || (error != EAGAIN && error != EWOULDBLOCK && error != EINTR))
            return Read::Closed;
        if (pollFor(fd_, POLLIN, deadline, idle) == 0) return Read::TimedOut;
    }
}

QByteArray LoopbackClient::readExactly(qsizetype count, std::chrono::milliseconds timeout,
                                       const Idle& idle) {
    const auto deadline = Clock::now() + timeout;
    QByteArray received;
    while (received.size() < count) {
        // Each read asks only for the bytes still missing, so nothing past count is taken from the
        // socket.
        if (readSome(received, count - received.size(), deadline, idle) != Read::Data) break;
    }
    return received;
}

QByteArray LoopbackClient::readUntil(const std::function<bool(const QByteArray&)>& done,
                                     std::chrono::milliseconds timeout, const Idle& idle) {
    const auto deadline = Clock::now() + timeout;
    QByteArray received;
    while (!done(received)) {
        if (readSome(received, 64 * 1024, deadline, idle) != Read::Data) break;
    }
    return received;
}

bool LoopbackClient::waitForPeerClose(std::chrono::milliseconds timeout, const Idle& idle) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        QByteArray discarded;
        // A client that is not connected gets Closed at once, so this returns true right away.
        switch (readSome(discarded, 64 * 1024, deadline, idle)) {
            case Read::Data:
                continue;
            case Read::Closed:
                return true;
            case Read::TimedOut:
                return false;
        }
    }
}

qsizetype LoopbackClient::unacknowledged() const {
    int bytes = 0;
    // SIOCOUTQ gives the bytes still in the send queue on Linux; 0 when closed or when the ioctl
    // fails.
    return fd_ >= 0 && ::ioctl(fd_, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

void LoopbackClient::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void LoopbackClient::reset() {
    if (fd_ < 0) return;
    // Linger on with a zero timeout makes close() send RST and drop any unsent data.
    const linger immediate{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    close();
}

}  // namespace quillmere::test
