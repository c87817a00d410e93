/*
 * Accepts TCP connections on the address from listenAddress() and the port set by SetLocalPort,
 * and parks each one in pending_ under a fresh positive id. Each arrival is announced as
 * connectionRequest(id) through session_, so announcements still queued when Close runs are never
 * delivered. A data socket then calls takeRequest with that id and owns the socket from then on.
 * Requests nobody takes are aborted, oldest first, once more than kMaxPendingRequests wait.
 */
#include "platform/qt_listen_socket.h"

#include "platform/data_blocks.h"
#include "platform/listen_address.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <limits>

namespace quillmere {

QtListenSocket::QtListenSocket(QObject* parent)
    : ListenSocket(parent), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &QtListenSocket::takeIncoming);
    connect(server_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        // The text is read now but emitted later through session_, so it is dropped if Close runs
        // in between.
        session_.post(this, [this, text = server_->errorString()] { emit error(text); });
    });
}

QtListenSocket::~QtListenSocket() = default;

bool QtListenSocket::SetLocalPort(qint32 port) {
    // Port 0 is accepted: QTcpServer then picks a free port, which ListeningPort reports.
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
    // Advancing first means connectionRequest events already queued for the requests dropped below
    // never arrive.
    session_.advance();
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
    // One newConnection signal may stand for several queued connections, so all of them are taken
    // here.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Identifiers stay positive so that they read well in the program's own logs.
        lastRequestId_ =
            lastRequestId_ == std::numeric_limits<qint32>::max() ? 1 : lastRequestId_ + 1;
        const qint32 id = lastRequestId_;
        // Also bounds what a request nobody has accepted yet can buffer.
        socket->setReadBufferSize(kDataBlockBytes);
        pending_.emplace_back(id, socket);
        // For example, with 4 kept and a fifth arriving, the oldest is aborted; an Accept for its
        // id then gets nullptr.
        dropPending(kMaxPendingRequests);
        session_.post(this, [this, id] { emit connectionRequest(id); });
    }
}

void QtListenSocket::dropPending(std::size_t keep) {
    while (pending_.size() > keep) {
        QTcpSocket* socket = pending_.front().second;
        socket->abort();
        socket->deleteLater();
        pending_.erase(pending_.begin());
    }
}

}  // namespace quillmere
