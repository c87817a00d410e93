#include "platform/qt_tcp_socket.h"

#include "platform/listen_address.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

namespace quillmere {

namespace {

const char kStoppedReading[] = "the companion stopped reading; connection dropped";

// Delivers the event through the event loop, unless what it belongs to (a listening session, a
// connection) has been replaced by then: `generation` counts the replacements.
void postWhileCurrent(QObject* receiver, const std::uint64_t& generation,
                      std::function<void()> event) {
    QMetaObject::invokeMethod(
        receiver,
        [&generation, at = generation, event = std::move(event)] {
            if (at == generation) event();
        },
        Qt::QueuedConnection);
}

void drop(QTcpSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

// A companion that vanishes without closing (cable pulled, machine off) is only noticed through
// keepalive probes. The system's timing waits two hours; probing after 10 s of silence, every 5 s,
// giving up after 3 unanswered, turns it into a socket error within about 25 s.
void enableKeepAlive(QTcpSocket& socket) {
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    const auto fd = static_cast<int>(socket.socketDescriptor());
    const int idleSeconds = 10, intervalSeconds = 5, probes = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
}

}  // namespace

// ---- QtListenSocket ----

QtListenSocket::QtListenSocket(QObject* parent) : ListenSocket(parent), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &QtListenSocket::takeIncoming);
    connect(server_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        const QString text = server_->errorString();
        post([this, text] { emit error(text); });
    });
}

QtListenSocket::~QtListenSocket() = default;

bool QtListenSocket::SetLocalPort(qint32 port) {
    if (port < 0 || port > std::numeric_limits<quint16>::max())
        return false;
    port_ = port;
    return true;
}

qint32 QtListenSocket::LocalPort() const { return port_; }

QString QtListenSocket::LocalIP() const { return reportedListenAddress(); }

bool QtListenSocket::Listen() {
    if (server_->isListening()) {
        error_ = QStringLiteral("already listening");
        return false;
    }
    const std::optional<QHostAddress> address = listenAddress();
    if (!address) {
        error_ = QStringLiteral("%1=\"%2\" is not an IPv4 address")
                     .arg(QString::fromLatin1(kListenAddressVariable),
                          qEnvironmentVariable(kListenAddressVariable));
        return false;
    }
    if (!server_->listen(*address, static_cast<quint16>(port_))) {
        error_ = server_->errorString();
        server_->close();
        return false;
    }
    error_.clear();
    return true;
}

quint16 QtListenSocket::ListeningPort() const {
    return server_->isListening() ? server_->serverPort() : quint16{0};
}

void QtListenSocket::Close() {
    ++generation_;
    server_->close();
    dropPending(0);
}

QTcpSocket* QtListenSocket::takeRequest(qint32 requestId) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->first == requestId) {
            QTcpSocket* socket = it->second;
            pending_.erase(it);
            return socket;
        }
    }
    return nullptr;
}

void QtListenSocket::takeIncoming() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Identifiers stay positive so that they read well in the program's own logs.
        lastRequestId_ = lastRequestId_ == std::numeric_limits<qint32>::max() ? 1 : lastRequestId_ + 1;
        const qint32 id = lastRequestId_;
        // Also bounds what a request nobody has accepted yet can buffer.
        socket->setReadBufferSize(QtDataSocket::kReadBufferBytes);
        pending_.emplace_back(id, socket);
        dropPending(kMaxPendingRequests);
        post([this, id] { emit connectionRequest(id); });
    }
}

void QtListenSocket::dropPending(std::size_t keep) {
    while (pending_.size() > keep) {
        drop(pending_.front().second);
        pending_.erase(pending_.begin());
    }
}

void QtListenSocket::post(std::function<void()> event) {
    postWhileCurrent(this, generation_, std::move(event));
}

// ---- QtDataSocket::Sender ----

// Sends the queued texts of the current connection on a descriptor of its own (a duplicate of the
// connection's), on its own thread. Everything shared with the owner's thread is guarded by
// mutex_; the duplicate is closed on this thread only, so it is never closed while in use.
class QtDataSocket::Sender {
public:
    // How much of a text is made and handed to the system at a time.
    static constexpr qsizetype kPieceBytes = 256 * 1024;

    explicit Sender(QtDataSocket& owner) : owner_(owner), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        thread_ = std::thread([this] { run(); });
    }

    ~Sender() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
        closeRetired();
        if (descriptor_ >= 0) ::close(descriptor_);
        if (wake_ >= 0) ::close(wake_);
    }

    // Sends on `descriptor` for `connection` from now on; owns the descriptor.
    void attach(int descriptor, std::uint64_t connection) {
        {
            std::lock_guard lock(mutex_);
            forgetLocked();
            descriptor_ = descriptor;
            connection_ = connection;
        }
        wake();
    }

    // Drops the connection and whatever is still queued for it.
    void detach() {
        {
            std::lock_guard lock(mutex_);
            forgetLocked();
        }
        wake();
    }

    void queue(PiecewiseText text) {
        {
            std::lock_guard lock(mutex_);
            if (descriptor_ < 0) return;
            unsent_ += text.size;
            queue_.push_back(std::move(text));
        }
        wake();
    }

    qint64 unsent() const {
        std::lock_guard lock(mutex_);
        return unsent_;
    }

    std::uint64_t sentTotal() const { return sentTotal_; }

private:
    void forgetLocked() {
        if (descriptor_ >= 0) retired_.push_back(descriptor_);
        descriptor_ = -1;
        connection_ = 0;
        queue_.clear();
        unsent_ = 0;
    }

    void wake() {
        cv_.notify_one();
        const std::uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }

    void closeRetired() {
        std::vector<int> retired;
        {
            std::lock_guard lock(mutex_);
            retired.swap(retired_);
        }
        for (int descriptor : retired) ::close(descriptor);
    }

    void run() {
        // Not filled in advance: only the pages a piece reaches become resident.
        const std::unique_ptr<char[]> piece(new char[static_cast<std::size_t>(kPieceBytes)]);
        for (;;) {
            closeRetired();
            PiecewiseText text;
            int descriptor = -1;
            std::uint64_t connection = 0;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] {
                    return stopping_ || !retired_.empty() || (descriptor_ >= 0 && !queue_.empty());
                });
                if (stopping_) return;
                if (queue_.empty() || descriptor_ < 0) continue;
                text = std::move(queue_.front());
                queue_.pop_front();
                descriptor = descriptor_;
                connection = connection_;
            }
            while (const qsizetype n = text.next(piece.get(), kPieceBytes)) {
                if (!sendAll(descriptor, connection, piece.get(), n)) break;
            }
        }
    }

    bool stillCurrent(std::uint64_t connection) {
        std::lock_guard lock(mutex_);
        return connection == connection_ && !stopping_;
    }

    // Hands the bytes to the system, waiting while it has no room. False when the connection
    // was dropped meanwhile or failed.
    bool sendAll(int descriptor, std::uint64_t connection, const char* data, qsizetype size) {
        while (size > 0) {
            const ssize_t n = ::send(descriptor, data, static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                data += n;
                size -= n;
                {
                    std::lock_guard lock(mutex_);
                    if (connection != connection_) return false;
                    unsent_ -= n;
                }
                sentTotal_ += static_cast<std::uint64_t>(n);
                reportProgress();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd waits[] = {{descriptor, POLLOUT, 0}, {wake_, POLLIN, 0}};
                ::poll(waits, 2, -1);
                if (waits[1].revents & POLLIN) {
                    std::uint64_t count = 0;
                    (void)!::read(wake_, &count, sizeof count);
                }
                if (!stillCurrent(connection)) return false;
                continue;
            }
            const int code = n < 0 ? errno : EPIPE;
            const bool peerClosed = code == EPIPE || code == ECONNRESET;
            const QString reason = QString::fromLocal8Bit(std::strerror(code));
            {
                // Nothing more can go on this connection.
                std::lock_guard lock(mutex_);
                if (connection != connection_) return false;
                forgetLocked();
            }
            QtDataSocket* owner = &owner_;
            QMetaObject::invokeMethod(
                owner, [owner, connection, peerClosed, reason] { owner->sendFailed(connection, peerClosed, reason); },
                Qt::QueuedConnection);
            return false;
        }
        return true;
    }

    // One bytesSent() on its way at a time.
    void reportProgress() {
        if (progressPosted_.exchange(true)) return;
        QtDataSocket* owner = &owner_;
        QMetaObject::invokeMethod(
            owner,
            [owner, this] {
                progressPosted_ = false;
                emit owner->bytesSent();
            },
            Qt::QueuedConnection);
    }

    QtDataSocket& owner_;
    const int wake_;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    int descriptor_ = -1;
    std::uint64_t connection_ = 0;  // the owner's generation of the attached connection; 0 for none
    std::deque<PiecewiseText> queue_;
    qint64 unsent_ = 0;
    std::vector<int> retired_;  // descriptors of dropped connections, closed on the thread

    std::atomic<std::uint64_t> sentTotal_{0};
    std::atomic<bool> progressPosted_{false};
};

// ---- QtDataSocket ----

QtDataSocket::QtDataSocket(QtListenSocket& listener, QObject* parent)
    : DataSocket(parent), listener_(listener), sender_(std::make_unique<Sender>(*this)) {
    stallCheck_.setInterval(kStallTimeoutMs);
    connect(&stallCheck_, &QTimer::timeout, this, &QtDataSocket::checkStall);
}

QtDataSocket::~QtDataSocket() {
    sender_.reset();
    // The socket goes with its parent; keep its last signals away from a half-destroyed receiver.
    if (socket_)
        socket_->disconnect(this);
}

int QtDataSocket::State() const { return socket_ ? kStateConnected : kStateClosed; }

void QtDataSocket::Close() { release(); }

bool QtDataSocket::Accept(qint32 requestId) {
    if (socket_)
        return false;
    QTcpSocket* socket = listener_.takeRequest(requestId);
    if (!socket)
        return false;
    ++generation_;
    endReported_ = false;
    socket_ = socket;
    socket->setParent(this);
    socket->setReadBufferSize(kReadBufferBytes);
    enableKeepAlive(*socket);
    // A connection that already ended has no descriptor left, and nothing can be sent on it.
    if (const auto descriptor = static_cast<int>(socket->socketDescriptor()); descriptor >= 0)
        sender_->attach(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0), generation_);

    const std::uint64_t generation = generation_;
    connect(socket, &QTcpSocket::readyRead, this, [this, generation] {
        if (generation == generation_)
            post([this] { emit dataArrival(); });
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, generation] {
        if (generation == generation_)
            postEnd([this] { emit closed(); });
    });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, generation, socket](QAbstractSocket::SocketError code) {
                if (generation != generation_)
                    return;
                // Only the peer closing; closed() is reported once, whichever of this and disconnected()
                // comes first.
                if (code == QAbstractSocket::RemoteHostClosedError) {
                    postEnd([this] { emit closed(); });
                    return;
                }
                const QString text = socket->errorString();
                postEnd([this, text] { emit error(text); });
            });

    // What happened while the request waited was signalled to nobody.
    if (socket->bytesAvailable() > 0)
        post([this] { emit dataArrival(); });
    if (socket->state() != QAbstractSocket::ConnectedState)
        postEnd([this] { emit closed(); });
    return true;
}

QByteArray QtDataSocket::GetData() { return socket_ ? socket_->readAll() : QByteArray(); }

void QtDataSocket::SendData(const QByteArray& bytes) {
    if (bytes.isEmpty() || !readyToQueue())
        return;
    SendText({bytes.size(), [bytes, at = qsizetype{0}](char* out, qsizetype room) mutable {
                  const qsizetype n = std::min(room, bytes.size() - at);
                  std::memcpy(out, bytes.constData() + at, static_cast<std::size_t>(n));
                  at += n;
                  return n;
              }});
}

void QtDataSocket::SendText(PiecewiseText text) {
    if (text.size <= 0 || !readyToQueue())
        return;
    sender_->queue(std::move(text));
    if (!stallCheck_.isActive()) {
        sentAtLastCheck_ = sender_->sentTotal();
        stallCheck_.start();
    }
}

qint64 QtDataSocket::BytesToSend() const { return sender_->unsent(); }

bool QtDataSocket::readyToQueue() {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return false;
    // Behind is what the peer has not taken yet; one text larger than the bound (a long burst at a
    // fast line) is no sign of a peer that stopped reading.
    if (sender_->unsent() > kMaxUnsentBytes) {
        dropStoppedReader();
        return false;
    }
    return true;
}

void QtDataSocket::checkStall() {
    const std::uint64_t sent = sender_->sentTotal();
    if (sender_->unsent() == 0) {
        stallCheck_.stop();
    } else if (sent == sentAtLastCheck_) {
        dropStoppedReader();
    }
    sentAtLastCheck_ = sent;
}

void QtDataSocket::dropStoppedReader() {
    release();
    post([this] { emit error(QString::fromLatin1(kStoppedReading)); });
}

void QtDataSocket::sendFailed(std::uint64_t connection, bool peerClosed, const QString& reason) {
    if (connection != generation_)
        return;
    emit bytesSent();  // what waited is gone
    if (peerClosed)
        postEnd([this] { emit closed(); });
    else
        postEnd([this, reason] { emit error(reason); });
}

QString QtDataSocket::PeerAddress() const {
    if (!socket_)
        return {};
    return socket_->peerAddress().toString() + QLatin1Char(':') +
           QString::number(socket_->peerPort());
}

void QtDataSocket::post(std::function<void()> event) {
    postWhileCurrent(this, generation_, std::move(event));
}

void QtDataSocket::postEnd(std::function<void()> event) {
    if (endReported_)
        return;
    endReported_ = true;
    post(std::move(event));
}

void QtDataSocket::release() {
    ++generation_;
    endReported_ = false;
    stallCheck_.stop();
    if (sender_->unsent() > 0) {
        // What waited is gone: whoever held back for it may go on.
        QMetaObject::invokeMethod(this, [this] { emit bytesSent(); }, Qt::QueuedConnection);
    }
    sender_->detach();
    QTcpSocket* socket = std::exchange(socket_, nullptr);
    if (!socket)
        return;
    socket->disconnect(this);
    drop(socket);
}

}  // namespace quillmere
