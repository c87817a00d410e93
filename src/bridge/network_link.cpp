#include "bridge/network_link.h"

#include <utility>

#include "bridge/bridge_log.h"
#include "wire/numeric_text.h"

namespace quillmere {

namespace {

// The port a text names: the number it begins with (read as every box is), when it is a TCP port.
std::optional<quint16> readTcpPort(const QString& text) {
    const std::optional<qint32> number = readInt32(text);
    if (!number || *number < 1 || *number > 65535) return std::nullopt;
    return quint16(*number);
}

bool isBlank(const QString& text) {
    for (QChar c : text) {
        if (c != QLatin1Char(' ')) return false;
    }
    return true;
}
}  // namespace

NetworkLink::NetworkLink(ListenSocket& listenSocket, DataSocket& dataSocket, Gate& gate)
    : listener_(listenSocket), connection_(dataSocket), gate_(gate) {
    watchdog_.setInterval(kWatchdogIntervalMs);
    connect(&watchdog_, &QTimer::timeout, this, &NetworkLink::restartListeningIfIdle);
    connect(&listener_, &ListenSocket::lookupEnded, this, &NetworkLink::onLookupEnded);
    connect(&gate_, &Gate::connectionRequest, this, &NetworkLink::onConnectionRequest);
    gate_.setCompanionServed(
        [this] { return status_.state == LinkState::Connect && connection_.isConnected(); });
    connect(&listener_, &ListenSocket::closed, this, &NetworkLink::onListenerClosed);
    connect(&listener_, &ListenSocket::error, this, &NetworkLink::onListenerError);
    connect(&connection_, &DataSocket::connected, this, &NetworkLink::onCompanionConnected);
    connect(&connection_, &DataSocket::closed, this, &NetworkLink::onCompanionClosed);
    connect(&connection_, &DataSocket::error, this, &NetworkLink::onCompanionError);
    connect(&gate_, &Gate::refused, this,
            [this](const Peer&, const QString&, bool companionClosed) {
                if (!companionClosed) return;
                setStatus(LinkState::Close, status_reason::kCompanionRefused);
                takeWaitingNewcomer();
            });
}

void NetworkLink::setStatus(LinkState state, const QString& reason) {
    status_ = {state, reason};
    emit statusChanged();
}

void NetworkLink::setStatusAndDetail(LinkState state, const QString& reason,
                                     const QString& detail) {
    detail_ = detail;
    setStatus(state, reason);
}

void NetworkLink::setLocalAddress(const QString& address) {
    if (address == localAddress_) return;
    localAddress_ = address;
    emit localAddressChanged(address);
}

void NetworkLink::setTcpPortText(const QString& text) {
    if (text == tcpPortText_) return;
    tcpPortText_ = text;
    tcpPort_ = readTcpPort(text);
    emit tcpPortTextChanged(text);
    relistenAsked_ = true;
    abandonLookup();
    setStatus(LinkState::Reset, status_reason::portChanged(text));
}

void NetworkLink::startListening() {
    applyTcpPort();
    setLocalAddress(listener_.localAddress());
    setStatus(LinkState::NotStarted);
    if (!isBlank(localAddress_)) listen();
    watchdog_.start();
}

void NetworkLink::restartListeningIfIdle() {
    if (restartPending_ || isBlank(localAddress_)) return;
    if (status_.state == LinkState::Connect || status_.state == LinkState::Listen) return;
    // A name server that is slow to answer must not have its lookup begun again and again.
    if (listener_.isLookingUp()) return;

    // A listener that still listens where it was asked to goes on: the connections it holds
    // until they speak, or that wait, are decided as if no tick had come. Only the companion's
    // ended connection is let go.
    if (!relistenAsked_ && listener_.listeningPort() != 0) {
        qCDebug(bridgeLog).noquote() << "listening on; the link was" << statusText(status_);
        connection_.close();
        listenBegan();
        return;
    }
    qCDebug(bridgeLog).noquote() << "listening anew; the link was" << statusText(status_);
    listener_.close();
    connection_.close();
    // What the closing raised (the ends of the old connection and listening session, the sockets
    // let go) is handled first, so listening begins on a clean slate.
    restartPending_ = true;
    QMetaObject::invokeMethod(this, &NetworkLink::listenAgain, Qt::QueuedConnection);
}

void NetworkLink::stopWatchdog() {
    watchdog_.stop();
    restartPending_ = false;
}

void NetworkLink::listenAgain() {
    if (!std::exchange(restartPending_, false)) return;  // the program is ending
    applyTcpPort();
    setLocalAddress(listener_.localAddress());
    listen();
}

void NetworkLink::listen() {
    relistenAsked_ = false;
    // A port the user did not give (the system's pick for 0) would be one the companion is never
    // told of.
    if (!tcpPort_) {
        setStatus(LinkState::Error, status_reason::unusableTcpPort(tcpPortText_));
        return;
    }

    if (!listener_.listen()) {
        listenFailed();
        return;
    }
    // A host name is looked up first; its end tells the rest.
    if (!listener_.isLookingUp()) listenBegan();
}

void NetworkLink::onLookupEnded() {
    if (listener_.listeningPort() != 0)
        listenBegan();
    else
        listenFailed();
}

void NetworkLink::listenFailed() {
    const QString error = listener_.errorText();
    // A looked-up name is shown as the address it gave.
    setLocalAddress(listener_.localAddress());
    listener_.close();
    setStatus(LinkState::Error,
              status_reason::cannotListen(localAddress_, listener_.port(), error));
}

void NetworkLink::listenBegan() {
    setLocalAddress(listener_.localAddress());
    setStatus(LinkState::Listen,
              status_reason::listeningOn(listener_.boundAddress(), listener_.localAddress(),
                                         listener_.listeningPort()));
}

void NetworkLink::abandonLookup() {
    // The watchdog listens anew.
    if (listener_.isLookingUp()) listener_.close();
}

void NetworkLink::applyTcpPort() {
    if (tcpPort_) listener_.setPort(*tcpPort_);
}

void NetworkLink::onConnectionRequest(qint32 requestID) {
    connection_.close();
    // A request that can no longer be accepted leaves the link to the watchdog to restart.
    if (connection_.accept(requestID))
        setStatus(LinkState::Connect, status_reason::companion(connection_.peer()));
    else
        setStatus(LinkState::Error, status_reason::kRequestGone);
}

void NetworkLink::onListenerClosed() {
    relistenAsked_ = true;
    setStatus(LinkState::Close, status_reason::kListenerClosed);
}

void NetworkLink::onListenerError(const QString& description) {
    relistenAsked_ = true;
    setStatus(LinkState::Error, status_reason::listenerError(description));
}

void NetworkLink::onCompanionConnected() {
    setStatusAndDetail(LinkState::Connect, status_reason::companion(connection_.peer()),
                       link_detail::kConnected);
}

void NetworkLink::onCompanionClosed() {
    setStatusAndDetail(LinkState::Close, status_reason::kCompanionClosed, link_detail::kClosed);
    takeWaitingNewcomer();
}

void NetworkLink::onCompanionError(const QString& description) {
    setStatusAndDetail(LinkState::Error, description, description);
    takeWaitingNewcomer();
}

void NetworkLink::takeWaitingNewcomer() {
    // A companion that connects again while its old connection is still closing may stay silent
    // until the device speaks: it would wait for nothing. It is a request as any other now, its
    // opening judged and the old connection's rest written first.
    if (const qint32 requestId = gate_.takeWaitingNewcomer(); requestId != 0)
        onConnectionRequest(requestId);
}

void NetworkLink::requestReset() {
    qCDebug(bridgeLog) << "reset asked for";
    relistenAsked_ = true;
    abandonLookup();
    setStatus(LinkState::Reset, status_reason::kResetPressed);
}

}  // namespace quillmere
