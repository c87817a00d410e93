/*
 * Implements the listening socket on a QTcpServer. listen() binds a literal address at once; for a
 * host name it starts a QHostInfo lookup, and lookupDone binds the first address found.
 * takeIncoming hands every accepted socket to the Admission, whose connectionRequest and refused
 * signals are forwarded as this socket's own, and takeRequest later hands a connection out.
 * close() advances session_, so that a lookup result or accept error queued before it is ignored
 * instead of acting on a later listen.
 */
#include "network/qt_listen_socket.h"

#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <limits>
#include <utility>

#include "network/address_text.h"
#include "network/admission.h"
#include "network/listen_address.h"
#include "network/network_log.h"

namespace quillmere {

QtListenSocket::QtListenSocket(const ListenSettings& settings, QObject* parent)
    : ListenSocket(parent),
      target_(listenTarget(settings.address)),
      allowFrom_(settings.allowFrom),
      server_(new QTcpServer(this)),
      admission_(new Admission(this)) {
    // Connections are read only in takeIncoming, which drains every pending one at each signal.
    connect(server_, &QTcpServer::newConnection, this, &QtListenSocket::takeIncoming);
    connect(admission_, &Admission::connectionRequest, this, &ListenSocket::connectionRequest);
    connect(admission_, &Admission::refused, this, &ListenSocket::refused);
    connect(server_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        // The error text is read now, while it still describes this failure, but emitted through
        // the event loop as the ListenSocket contract requires.
        session_.post(this, [this, text = server_->errorString()] { emit error(text); });
    });
}

QtListenSocket::~QtListenSocket() = default;

bool QtListenSocket::setPort(qint32 port) {
    // Example: 65535 is accepted, while 65536 and -1 are refused and port_ keeps its old value.
    if (port < 0 || port > std::numeric_limits<quint16>::max()) return false;
    port_ = port;
    return true;
}

qint32 QtListenSocket::port() const {
    return port_;
}

QString QtListenSocket::localAddress() const {
    const auto [address, text] = targetAddress();
    // Without an address (a name not yet looked up, or one whose lookup failed), the text as given
    // is shown.
    return address ? shownAddress(*address) : text;
}

QString QtListenSocket::boundAddress() const {
    // Once listening, the address the server really bound is told; before that, the target's.
    if (server_->isListening()) return server_->serverAddress().toString();
    const auto [address, text] = targetAddress();
    return address ? address->toString() : text;
}

std::pair<std::optional<QHostAddress>, QString> QtListenSocket::targetAddress() const {
    // A name stands for the address it gave, once it gave one.
    return {target_.address ? target_.address : found_, target_.text};
}

bool QtListenSocket::listen() {
    // A lookup in flight counts as listening, so a second listen() cannot start a second lookup or
    // bind beneath it.
    if (server_->isListening() || isLookingUp()) {
        error_ = QStringLiteral("already listening");
        return false;
    }
    // A literal address binds synchronously, and the result tells whether it worked.
    if (target_.address) return bind(*target_.address);
    // An empty host name means the settings' text was neither an address nor a name.
    if (target_.hostName.isEmpty()) {
        error_ = QStringLiteral("%1=\"%2\" is not an IP address or host name")
                     .arg(QString::fromLatin1(kListenAddressVariable), target_.text);
        return false;
    }
    // Looked up anew at every start: the name may have moved since the last one. The resolver can
    // take seconds (a name server that does not answer), which the event loop must not wait for.
    error_.clear();
    qCDebug(networkLog).noquote() << "looking up" << target_.hostName << "to listen on";
    // lookupId_ keeps isLookingUp() true until lookupDone or close() sets it back to -1. The
    // callback compares the captured session, so a result arriving after close() is dropped.
    // listen() returns true here, and any failure appears in errorText() after lookupEnded.
    lookupId_ = QHostInfo::lookupHost(
        target_.hostName, this,
        [this, name = target_.hostName, session = session_.current()](const QHostInfo& info) {
            if (session_.isCurrent(session)) lookupDone(name, info);
        });
    return true;
}

void QtListenSocket::lookupDone(const QString& name, const QHostInfo& info) {
    // Cleared first, so that isLookingUp() is already false when lookupEnded is emitted.
    lookupId_ = -1;
    const QList<QHostAddress> addresses = info.addresses();
    // Both a resolver error and an empty address list fail. found_ is reset so the shown address
    // falls back to the text.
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
        // The result is not returned; after lookupEnded, listeningPort() and errorText() tell
        // whether listening began.
        bind(*found_);
    }
    emit lookupEnded();
}

bool QtListenSocket::bind(const QHostAddress& address) {
    // setPort kept port_ within 0..65535, so the cast loses nothing. With port 0 the system
    // chooses, which is why the success log reads serverPort().
    if (!server_->listen(address, static_cast<quint16>(port_))) {
        error_ = server_->errorString();
        qCDebug(networkLog).noquote()
            << "cannot listen on" << endpointText(address, quint16(port_)) << "-" << error_;
        server_->close();
        return false;
    }
    error_.clear();
    qCDebug(networkLog).noquote() << "listening on" << endpointText(address, server_->serverPort());
    // The peer rules are rebuilt at each bind from the bound address and the allow-from text,
    // replacing those of any earlier listen.
    PeerAdmission rules(address,
                        allowFrom_ ? std::optional<QStringView>(*allowFrom_) : std::nullopt,
                        PeerAdmission::Machine::real());
    const QString text = rules.notice();
    admission_->setPeerRules(std::move(rules));
    // The settings do not change while the program runs: told once, not at every restart.
    if (!text.isEmpty() && text != noticeGiven_) {
        noticeGiven_ = text;
        // Queued, so that notice arrives through the event loop and not from inside listen().
        QMetaObject::invokeMethod(
            this, [this, text] { emit notice(text); }, Qt::QueuedConnection);
    }
    return true;
}

quint16 QtListenSocket::listeningPort() const {
    return server_->isListening() ? server_->serverPort() : quint16{0};
}

void QtListenSocket::close() {
    // Advanced first, so that the lookup callback and accept errors already queued for this
    // session are dropped.
    session_.advance();
    if (isLookingUp()) {
        qCDebug(networkLog) << "lookup dropped";
        // std::exchange sets lookupId_ to -1 while passing the old id to the abort.
        QHostInfo::abortHostLookup(std::exchange(lookupId_, -1));
    }
    if (server_->isListening()) {
        qCDebug(networkLog).noquote()
            << "stopped listening on"
            << endpointText(server_->serverAddress(), server_->serverPort()) << "with"
            << admission_->pendingCount() << "requests not taken";
    }
    // Called even when not listening, so that the Admission drops held connections in every case.
    server_->close();
    admission_->dropAll();
}

void QtListenSocket::setCompanionServed(std::function<bool()> companionServed) {
    admission_->setCompanionServed(std::move(companionServed));
}

qint32 QtListenSocket::endNewestDeferral() {
    return admission_->endNewestDeferral();
}

QTcpSocket* QtListenSocket::takeRequest(qint32 requestId) {
    return admission_->takeRequest(requestId);
}

void QtListenSocket::takeIncoming() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) admission_->admit(socket);
}

}  // namespace quillmere
