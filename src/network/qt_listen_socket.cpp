#include "network/qt_listen_socket.h"

#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <utility>

#include "network/address_text.h"
#include "network/listen_address.h"
#include "network/network_log.h"
#include "wire/data_blocks.h"

namespace quillmere {

QtListenSocket::QtListenSocket(QObject* parent)
    : ListenSocket(parent), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &QtListenSocket::takeIncoming);
    connect(server_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        session_.post(this, [this, text = server_->errorString()] { emit error(text); });
    });
}

QtListenSocket::~QtListenSocket() = default;

bool QtListenSocket::setPort(qint32 port) {
    if (port < 0 || port > std::numeric_limits<quint16>::max()) return false;
    port_ = port;
    return true;
}

qint32 QtListenSocket::port() const {
    return port_;
}

QString QtListenSocket::localAddress() const {
    const auto [address, text] = targetAddress();
    return address ? shownAddress(*address) : text;
}

QString QtListenSocket::boundAddress() const {
    if (server_->isListening()) return server_->serverAddress().toString();
    const auto [address, text] = targetAddress();
    return address ? address->toString() : text;
}

std::pair<std::optional<QHostAddress>, QString> QtListenSocket::targetAddress() const {
    const ListenTarget target = listenTarget();
    // A name stands for the address it gave, once it gave one.
    return {target.address ? target.address : found_, target.text};
}

bool QtListenSocket::listen() {
    if (server_->isListening() || isLookingUp()) {
        error_ = QStringLiteral("already listening");
        return false;
    }
    const ListenTarget target = listenTarget();
    if (target.address) return bind(*target.address);
    if (target.hostName.isEmpty()) {
        error_ = QStringLiteral("%1=\"%2\" is not an IP address or host name")
                     .arg(QString::fromLatin1(kListenAddressVariable), target.text);
        return false;
    }
    // Looked up anew at every start: the name may have moved since the last one. The resolver can
    // take seconds (a name server that does not answer), which the event loop must not wait for.
    error_.clear();
    qCDebug(networkLog).noquote() << "looking up" << target.hostName << "to listen on";
    lookupId_ = QHostInfo::lookupHost(
        target.hostName, this,
        [this, name = target.hostName, session = session_.current()](const QHostInfo& info) {
            if (session_.isCurrent(session)) lookupDone(name, info);
        });
    return true;
}

void QtListenSocket::lookupDone(const QString& name, const QHostInfo& info) {
    lookupId_ = -1;
    const QList<QHostAddress> addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
        found_.reset();
        error_ = QStringLiteral("%1=\"%2\" could not be looked up: %3")
                     .arg(QString::fromLatin1(kListenAddressVariable), name,
                          info.error() != QHostInfo::NoError ? info.errorString()
                                                             : QStringLiteral("it has no address"));
        qCDebug(networkLog).noquote() << "looking up" << name << "failed:" << info.errorString();
    } else {
        if (networkLog().isDebugEnabled()) {
            QStringList texts;
            for (const QHostAddress& address : addresses) texts << address.toString();
            qCDebug(networkLog).noquote() << name << "gave" << texts.join(QStringLiteral(", "));
        }
        // In the resolver's order, which /etc/gai.conf sets.
        found_ = addresses.first();
        bind(*found_);
    }
    emit lookupEnded();
}

bool QtListenSocket::bind(const QHostAddress& address) {
    if (!server_->listen(address, static_cast<quint16>(port_))) {
        error_ = server_->errorString();
        qCDebug(networkLog).noquote()
            << "cannot listen on" << endpointText(address, quint16(port_)) << "-" << error_;
        server_->close();
        return false;
    }
    error_.clear();
    qCDebug(networkLog).noquote() << "listening on" << endpointText(address, server_->serverPort());
    admission_ = PeerAdmission::fromEnvironment(address);
    // The variables do not change while the program runs: told once, not at every restart.
    if (const QString text = admission_->notice(); !text.isEmpty() && text != noticeGiven_) {
        noticeGiven_ = text;
        QMetaObject::invokeMethod(
            this, [this, text] { emit notice(text); }, Qt::QueuedConnection);
    }
    return true;
}

quint16 QtListenSocket::listeningPort() const {
    return server_->isListening() ? server_->serverPort() : quint16{0};
}

void QtListenSocket::close() {
    session_.advance();
    if (isLookingUp()) {
        qCDebug(networkLog) << "lookup dropped";
        QHostInfo::abortHostLookup(std::exchange(lookupId_, -1));
    }
    if (server_->isListening()) {
        qCDebug(networkLog).noquote()
            << "stopped listening on"
            << endpointText(server_->serverAddress(), server_->serverPort()) << "with"
            << pending_.size() << "requests not taken";
    }
    server_->close();
    dropPending(0);
}

QByteArray QtListenSocket::peekRequest(qint32 requestId, qsizetype maxBytes) const {
    const Request* request = find(requestId);
    return request && !request->held ? request->socket->peek(maxBytes) : QByteArray();
}

void QtListenSocket::refuse(qint32 requestId, const QString& reason) {
    const Request* request = find(requestId);
    if (!request) return;
    const Peer peer = request->peer;
    qCDebug(networkLog).noquote() << "refused request" << requestId << "from" << peerText(peer)
                                  << "-" << reason;
    refuse(remove(requestId), peer, reason);
}

void QtListenSocket::defer(qint32 requestId) {
    Request* request = find(requestId);
    if (!request || request->held) return;
    if (request->socket->state() != QAbstractSocket::ConnectedState) {
        refuse(requestId, QStringLiteral("it closed before it showed what it is"));
        return;
    }
    hold(*request);
    if (std::exchange(request->deferred, true)) return;
    qCDebug(networkLog).noquote() << "request" << requestId << "from" << peerText(request->peer)
                                  << "waits behind the companion";
    QTimer::singleShot(kMaxDeferMs, this, [this, requestId] {
        refuse(requestId,
               QStringLiteral("it did not show what it is within %1 s").arg(kMaxDeferMs / 1000));
    });
}

qint32 QtListenSocket::endNewestDeferral() {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
        Request& request = *it;
        if (!request.deferred) continue;
        // Gone without a word: its hold's end refuses it, as ever.
        if (request.held && request.socket->state() != QAbstractSocket::ConnectedState &&
            request.socket->bytesAvailable() == 0)
            continue;
        // One whose hold has ended already has its request on the way, which then finds it taken.
        if (request.held) {
            request.held = false;
            request.socket->disconnect(this);
        }
        qCDebug(networkLog).noquote()
            << "request" << request.id << "from" << peerText(request.peer) << "waits no more";
        return request.id;
    }
    return 0;
}

const QtListenSocket::Request* QtListenSocket::find(qint32 requestId) const {
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [requestId](const Request& r) { return r.id == requestId; });
    return it == pending_.end() ? nullptr : &*it;
}

QtListenSocket::Request* QtListenSocket::find(qint32 requestId) {
    return const_cast<Request*>(std::as_const(*this).find(requestId));
}

QTcpSocket* QtListenSocket::takeRequest(qint32 requestId) {
    const Request* request = find(requestId);
    return request && !request->held ? remove(requestId) : nullptr;
}

QTcpSocket* QtListenSocket::remove(qint32 requestId) {
    const Request* request = find(requestId);
    if (!request) return nullptr;
    QTcpSocket* socket = request->socket;
    pending_.erase(pending_.begin() + (request - pending_.data()));
    return socket;
}

void QtListenSocket::takeIncoming() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Kept for the reports: the socket forgets its peer once the connection has ended. One
        // reset before it was taken has told none.
        const Peer peer{socket->peerAddress(), socket->peerPort()};
        const QString refusal = admission_->refusal({socket->peerAddress(), socket->peerPort(),
                                                     socket->localAddress(), socket->localPort()});
        if (!refusal.isEmpty()) {
            qCDebug(networkLog).noquote() << "refused" << peerText(peer) << "-" << refusal;
            refuse(socket, peer, refusal);
            continue;
        }
        // Identifiers stay positive so that they read well in the program's own logs.
        lastRequestId_ =
            lastRequestId_ == std::numeric_limits<qint32>::max() ? 1 : lastRequestId_ + 1;
        const qint32 id = lastRequestId_;
        // Also bounds what a request nobody has accepted yet can buffer.
        socket->setReadBufferSize(kDataBlockBytes);
        qCDebug(networkLog).noquote() << "holding request" << id << "from" << peerText(peer);
        pending_.push_back({id, socket, peer, false, false});
        hold(pending_.back());
        dropPending(kMaxPendingRequests);
        QTimer::singleShot(kHoldMs, this, [this, id] { endHold(id); });
    }
}

void QtListenSocket::hold(Request& request) {
    request.held = true;
    const auto end = [this, id = request.id] { endHold(id); };
    connect(request.socket, &QTcpSocket::readyRead, this, end);
    connect(request.socket, &QTcpSocket::disconnected, this, end);
}

void QtListenSocket::endHold(qint32 requestId) {
    Request* request = find(requestId);
    if (!request || !request->held) return;
    request->held = false;
    QTcpSocket* socket = request->socket;
    socket->disconnect(this);
    // Nothing to take over: it must not drop the companion.
    if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
        refuse(requestId, QStringLiteral("it closed before sending anything"));
        return;
    }
    // A request dropped before its event is delivered raises none: nothing could accept it.
    session_.post(this, [this, requestId] {
        if (find(requestId)) emit connectionRequest(requestId);
    });
}

void QtListenSocket::refuse(QTcpSocket* socket, const Peer& peer, const QString& reason) {
    discard(socket);
    QMetaObject::invokeMethod(
        this, [this, peer, reason] { emit refused(peer, reason); }, Qt::QueuedConnection);
}

void QtListenSocket::dropPending(std::size_t keep) {
    while (pending_.size() > keep) {
        QTcpSocket* socket = pending_.front().socket;
        pending_.erase(pending_.begin());
        discard(socket);
    }
}

void QtListenSocket::discard(QTcpSocket* socket) {
    // Its end is no news: aborting it must not end a hold.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

}  // namespace quillmere
