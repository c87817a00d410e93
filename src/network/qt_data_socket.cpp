#include "network/qt_data_socket.h"

#include <sys/socket.h>

#include <QSocketNotifier>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "network/address_text.h"
#include "network/network_log.h"

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#endif

namespace quillmere {

namespace {

const char kStoppedReading[] = "the companion stopped reading; connection dropped";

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

// Appends what the system holds of the connection at this moment, read past the socket, until it
// has nothing more now, the end, or an error; waits for nothing.
void appendWhatTheSystemHolds(qintptr descriptor, QByteArray& text) {
    if (descriptor < 0) return;
    QByteArray block(64 * 1024, Qt::Uninitialized);
    while (true) {
        const ssize_t n = ::recv(int(descriptor), block.data(), size_t(block.size()), MSG_DONTWAIT);
        if (n > 0)
            text.append(block.constData(), n);
        else if (n == 0 || errno != EINTR)
            return;
    }
}

}  // namespace

QtDataSocket::QtDataSocket(RequestSource& requests, QObject* parent)
    : DataSocket(parent),
      requests_(requests),
      piece_(new char[static_cast<std::size_t>(kPieceBytes)]) {
    stallCheck_.setInterval(kStallTimeoutMs);
    connect(&stallCheck_, &QTimer::timeout, this, &QtDataSocket::checkStall);
    peerCheck_.setInterval(kPeerCheckMs);
    connect(&peerCheck_, &QTimer::timeout, this, &QtDataSocket::checkPeer);
}

QtDataSocket::~QtDataSocket() {
    delete roomNotifier_;  // before the socket closes the descriptor it watches
    // The socket goes with its parent; keep its last signals away from a half-destroyed receiver.
    if (socket_) socket_->disconnect(this);
}

bool QtDataSocket::isConnected() const {
    return socket_ != nullptr;
}

void QtDataSocket::close() {
    const std::optional<Peer> connected = peer();
    if (!connected && !restPeer_) return;
    const Peer left = connected.value_or(restPeer_.value_or(Peer{}));
    QByteArray rest = takeRemaining();
    restPeer_.reset();
    release();
    emit released(left, rest);
}

bool QtDataSocket::accept(qint32 requestId) {
    if (socket_) return false;
    QTcpSocket* socket = requests_.takeRequest(requestId);
    if (!socket) return false;
    connection_.advance();
    endReported_ = false;
    rest_.clear();
    restPeer_.reset();
    socket_ = socket;
    socket->setParent(this);
    socket->setReadBufferSize(kReadBufferBytes);
    enableKeepAlive(*socket);
    startSending();
    qCDebug(networkLog).noquote() << "accepted request" << requestId << "from" << peerText(*peer())
                                  << "as the companion";

    connect(socket, &QTcpSocket::readyRead, this, [this] {
        post([this] { emit dataReceived(); });
        if (!peerCheck_.isActive()) peerCheck_.start();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        qCDebug(networkLog) << "the companion closed the connection";
        postEnd([this] { emit closed(); });
    });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError code) {
                // Only the peer closing; closed() is reported once, whichever of this and
                // disconnected() comes first.
                if (code == QAbstractSocket::RemoteHostClosedError) {
                    postEnd([this] { emit closed(); });
                    return;
                }
                qCDebug(networkLog).noquote()
                    << "the companion's connection failed:" << socket->errorString();
                postEnd([this, text = socket->errorString()] { emit error(text); });
            });

    // What happened while the request waited was signalled to nobody.
    if (socket->bytesAvailable() > 0) {
        post([this] { emit dataReceived(); });
        peerCheck_.start();
    }
    if (socket->state() != QAbstractSocket::ConnectedState) postEnd([this] { emit closed(); });
    return true;
}

QByteArray QtDataSocket::takeReceived() {
    return socket_ ? socket_->readAll() : std::exchange(rest_, {});
}

QByteArray QtDataSocket::takeRemaining() {
    if (!socket_) return std::exchange(rest_, {});
    QByteArray rest = socket_->readAll();
    appendWhatTheSystemHolds(socket_->socketDescriptor(), rest);
    return rest;
}

bool QtDataSocket::send(PiecewiseText text) {
    if (text.size <= 0 || !readyToQueue()) return false;
    unsent_ += text.size;
    queue_.push_back(std::move(text));
    pump();
    if (!stallCheck_.isActive()) {
        sentAtLastCheck_ = sentTotal_;
        stallCheck_.start();
    }
    return true;
}

qint64 QtDataSocket::bytesToSend() const {
    return unsent_;
}

void QtDataSocket::startSending() {
    const auto descriptor = socket_->socketDescriptor();
    if (descriptor < 0) return;  // it has ended already, which is reported
    roomNotifier_ = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    roomNotifier_->setEnabled(false);
    connect(roomNotifier_, &QSocketNotifier::activated, this, [this] {
        roomNotifier_->setEnabled(false);
        pump();
    });
    // The socket closes its descriptor right after leaving this state.
    connect(socket_, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) {
                if (state != QAbstractSocket::ConnectedState) stopSending();
            });
}

void QtDataSocket::pump() {
    if (!roomNotifier_ || roomNotifier_->isEnabled()) return;
    const auto descriptor = static_cast<int>(socket_->socketDescriptor());
    for (qint64 budget = kBytesPerTurn; budget > 0;) {
        if (pieceAt_ == pieceEnd_ && !nextPiece()) return;
        const ssize_t n =
            ::send(descriptor, piece_.get() + pieceAt_,
                   static_cast<std::size_t>(pieceEnd_ - pieceAt_), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            pieceAt_ += n;
            budget -= n;
            tookBytes(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else if (n >= 0 || errno != EINTR) {
            sendFailed(n < 0 ? errno : EPIPE);
            return;
        }
    }
    // No room, or this turn's share sent: on when there is room.
    roomNotifier_->setEnabled(true);
}

bool QtDataSocket::nextPiece() {
    pieceAt_ = pieceEnd_ = 0;
    while (!queue_.empty()) {
        if (const qsizetype n = queue_.front().next(piece_.get(), kPieceBytes); n > 0) {
            pieceEnd_ = n;
            return true;
        }
        queue_.pop_front();
    }
    return false;
}

void QtDataSocket::tookBytes(qint64 n) {
    unsent_ -= n;
    sentTotal_ += static_cast<std::uint64_t>(n);
    if (std::exchange(progressPosted_, true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            progressPosted_ = false;
            emit bytesSent();
        },
        Qt::QueuedConnection);
}

// The connection itself stays as it is: what the peer sent before it failed can still be read.
void QtDataSocket::sendFailed(int code) {
    stopSending();
    if (code == EPIPE || code == ECONNRESET)
        postEnd([this] { emit closed(); });
    else
        postEnd([this, text = QString::fromLocal8Bit(std::strerror(code))] { emit error(text); });
}

void QtDataSocket::stopSending() {
    if (QSocketNotifier* notifier = std::exchange(roomNotifier_, nullptr)) {
        // This may run inside its own signal.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    queue_.clear();
    pieceAt_ = pieceEnd_ = 0;
    // What waited is gone: whoever held back for it may go on.
    if (std::exchange(unsent_, 0) > 0)
        QMetaObject::invokeMethod(
            this, [this] { emit bytesSent(); }, Qt::QueuedConnection);
}

bool QtDataSocket::readyToQueue() {
    if (!socket_ || !roomNotifier_ || socket_->state() != QAbstractSocket::ConnectedState ||
        endReported_)
        return false;
    // Behind is what the peer has not taken yet; one text larger than the bound (a long burst at a
    // fast line) is no sign of a peer that stopped reading.
    if (bytesToSend() > kMaxUnsentBytes) {
        dropStoppedReader();
        return false;
    }
    return true;
}

void QtDataSocket::checkStall() {
    const std::uint64_t sent = sentTotal_;
    if (bytesToSend() == 0) {
        stallCheck_.stop();
    } else if (sent == sentAtLastCheck_) {
        dropStoppedReader();
    }
    sentAtLastCheck_ = sent;
}

void QtDataSocket::dropStoppedReader() {
    qCDebug(networkLog).noquote() << "dropping" << peerText(*peer()) << "with" << bytesToSend()
                                  << "bytes unsent: it stopped reading";
    QByteArray rest = takeRemaining();
    restPeer_ = peer();
    release();
    rest_ = std::move(rest);
    post([this] { emit error(QString::fromLatin1(kStoppedReading)); });
}

void QtDataSocket::checkPeer() {
    // Once the program has taken what the socket held, the socket reads the system again and
    // learns of the end itself.
    if (!socket_ || socket_->bytesAvailable() == 0 || endReported_) {
        peerCheck_.stop();
        return;
    }
#ifdef Q_OS_LINUX
    pollfd end{static_cast<int>(socket_->socketDescriptor()), POLLRDHUP, 0};
    if (end.fd < 0 || ::poll(&end, 1, 0) <= 0) return;
    int code = 0;
    socklen_t size = sizeof code;
    if (end.revents & POLLERR) ::getsockopt(end.fd, SOL_SOCKET, SO_ERROR, &code, &size);
    // Closed or reset by the peer, as the socket itself reports it; what was received stays.
    if (code == 0 || code == ECONNRESET || code == EPIPE)
        postEnd([this] { emit closed(); });
    else
        postEnd([this, text = QString::fromLocal8Bit(std::strerror(code))] { emit error(text); });
    peerCheck_.stop();
#endif
}

std::optional<Peer> QtDataSocket::peer() const {
    if (!socket_) return std::nullopt;
    return Peer{socket_->peerAddress(), socket_->peerPort()};
}

void QtDataSocket::post(std::function<void()> event) {
    connection_.post(this, std::move(event));
}

void QtDataSocket::postEnd(std::function<void()> event) {
    if (endReported_) return;
    endReported_ = true;
    post(std::move(event));
}

void QtDataSocket::release() {
    connection_.advance();
    endReported_ = false;
    stallCheck_.stop();
    peerCheck_.stop();
    stopSending();
    QTcpSocket* socket = std::exchange(socket_, nullptr);
    if (!socket) return;
    qCDebug(networkLog).noquote() << "connection of"
                                  << endpointText(socket->peerAddress(), socket->peerPort())
                                  << "closed";
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

}  // namespace quillmere
