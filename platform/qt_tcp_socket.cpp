#include "platform/qt_tcp_socket.h"

#include "platform/listen_address.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <limits>
#include <utility>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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

// ---- QtDataSocket ----

QtDataSocket::QtDataSocket(QtListenSocket& listener, QObject* parent)
    : DataSocket(parent), listener_(listener) {}

QtDataSocket::~QtDataSocket() {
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
    if (!socket_ || bytes.isEmpty() || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    // Behind is what the peer has not taken yet; one frame larger than the bound (a long burst
    // at a fast line) is no sign of a peer that stopped reading.
    if (socket_->bytesToWrite() > kMaxUnsentBytes) {
        release();
        post([this] { emit error(QString::fromLatin1(kStoppedReading)); });
        return;
    }
    socket_->write(bytes);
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
    QTcpSocket* socket = std::exchange(socket_, nullptr);
    if (!socket)
        return;
    socket->disconnect(this);
    drop(socket);
}

}  // namespace quillmere
