#include "platform/qt_data_socket.h"

#include "platform/qt_listen_socket.h"

#include <QTcpSocket>

#include <algorithm>
#include <cstring>
#include <utility>

#include <fcntl.h>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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

// A descriptor of the connection for the sending thread to own and close; -1 when there is none.
int duplicateForSending(QTcpSocket& socket) {
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0) return -1;  // the connection already ended
    return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

QtDataSocket::QtDataSocket(QtListenSocket& listener, QObject* parent)
    : DataSocket(parent), listener_(listener), sender_(QStringLiteral("socket sender"), sending_) {
    stallCheck_.setInterval(kStallTimeoutMs);
    connect(&stallCheck_, &QTimer::timeout, this, &QtDataSocket::checkStall);
    const SocketSender* sender = &sender_.worker();
    connect(sender, &SocketSender::progressed, this, [this] {
        sending_.progressPosted = false;
        emit bytesSent();
    });
    connect(sender, &SocketSender::failed, this, &QtDataSocket::sendFailed);
}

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
    sending_.connection.advance();
    endReported_ = false;
    socket_ = socket;
    socket->setParent(this);
    socket->setReadBufferSize(kReadBufferBytes);
    enableKeepAlive(*socket);
    sender_.post([descriptor = duplicateForSending(*socket),
                  connection = sending_.connection.current()](SocketSender& sender) {
        sender.attach(descriptor, connection);
    });

    connect(socket, &QTcpSocket::readyRead, this, [this] { post([this] { emit dataArrival(); }); });
    connect(socket, &QTcpSocket::disconnected, this, [this] { postEnd([this] { emit closed(); }); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError code) {
                // Only the peer closing; closed() is reported once, whichever of this and
                // disconnected() comes first.
                if (code == QAbstractSocket::RemoteHostClosedError) {
                    postEnd([this] { emit closed(); });
                    return;
                }
                postEnd([this, text = socket->errorString()] { emit error(text); });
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
    bool wasEmpty = false;
    {
        Locked lock(sending_.mutex);
        wasEmpty = sending_.queue.empty();
        sending_.unsent += text.size;
        sending_.queue.push_back({sending_.connection.current(), std::move(text)});
    }
    if (wasEmpty)
        sender_.post([](SocketSender& sender) { sender.pump(); });
    if (!stallCheck_.isActive()) {
        sentAtLastCheck_ = sending_.sentTotal;
        stallCheck_.start();
    }
}

qint64 QtDataSocket::BytesToSend() const {
    Locked lock(sending_.mutex);
    return sending_.unsent;
}

bool QtDataSocket::readyToQueue() {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return false;
    // Behind is what the peer has not taken yet; one text larger than the bound (a long burst at a
    // fast line) is no sign of a peer that stopped reading.
    if (BytesToSend() > kMaxUnsentBytes) {
        dropStoppedReader();
        return false;
    }
    return true;
}

void QtDataSocket::checkStall() {
    const std::uint64_t sent = sending_.sentTotal;
    if (BytesToSend() == 0) {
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
    if (!sending_.connection.isCurrent(connection))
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
    sending_.connection.post(this, std::move(event));
}

void QtDataSocket::postEnd(std::function<void()> event) {
    if (endReported_)
        return;
    endReported_ = true;
    post(std::move(event));
}

void QtDataSocket::release() {
    sending_.connection.advance();
    endReported_ = false;
    stallCheck_.stop();
    bool wasWaiting = false;
    {
        Locked lock(sending_.mutex);
        wasWaiting = sending_.unsent > 0;
        sending_.queue.clear();
        sending_.unsent = 0;
    }
    // What waited is gone: whoever held back for it may go on.
    if (wasWaiting)
        QMetaObject::invokeMethod(this, [this] { emit bytesSent(); }, Qt::QueuedConnection);
    sender_.post([](SocketSender& sender) { sender.detach(); });
    QTcpSocket* socket = std::exchange(socket_, nullptr);
    if (!socket)
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

}  // namespace quillmere
