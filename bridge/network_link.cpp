/*
 * Connects the link's timer, Reset button, port text, both sockets and the serial port's drain
 * signal to handlers that share one piece of state: the status word shown in AFF_TCP_STATUS. The
 * socket and button handlers only set that word. On each timer tick the watchdog reads it, and for
 * any word other than CONNECT or LISTEN it closes both sockets, forgets the carry-over and listens
 * again. Data arrivals pass through the packet stream, and each verified payload goes to the
 * serial port.
 */
#include "bridge/network_link.h"

#include "platform/numeric_text.h"

namespace quillmere {

namespace {
const QString kReset = QStringLiteral("RESET");
const QString kListen = QStringLiteral("LISTEN");
const QString kConnect = QStringLiteral("CONNECT");
const QString kClose = QStringLiteral("CLOSE");
const QString kError = QStringLiteral("ERROR");

// True when the text has no character other than a space, so an address field holding nothing or
// only spaces keeps the watchdog idle.
bool isBlank(const QString& text) {
    for (QChar c : text) {
        if (c != QLatin1Char(' ')) return false;
    }
    return true;
}
}  // namespace

NetworkLink::NetworkLink(MainControls& controls, ListenSocket& listenSocket,
                         DataSocket& dataSocket, SerialPort& comm, MessageBoxes& boxes,
                         std::function<void()> yield)
    : controls_(controls),
      TCPIP(listenSocket),
      TCPIPLISTEN(dataSocket),
      COMM(comm),
      boxes_(boxes),
      yield_(std::move(yield)) {
    connect(&controls_.TIM_IP, &QTimer::timeout, this, &NetworkLink::NET_WATCHDOG);
    connect(&controls_.B_IP_RESET, &QPushButton::clicked, this, &NetworkLink::requestReset);
    connect(&controls_.INP_IP_PORT, &QLineEdit::textChanged, this, &NetworkLink::requestReset);
    connect(&TCPIP, &ListenSocket::connectionRequest, this, &NetworkLink::TCPIP_ConnectionRequest);
    connect(&TCPIP, &ListenSocket::closed, this, &NetworkLink::TCPIP_Close);
    connect(&TCPIP, &ListenSocket::error, this, &NetworkLink::TCPIP_Error);
    connect(&TCPIPLISTEN, &DataSocket::dataArrival, this, &NetworkLink::TCPIPLISTEN_DataArrival);
    connect(&TCPIPLISTEN, &DataSocket::connected, this, &NetworkLink::TCPIPLISTEN_Connect);
    connect(&TCPIPLISTEN, &DataSocket::closed, this, &NetworkLink::TCPIPLISTEN_Close);
    connect(&TCPIPLISTEN, &DataSocket::error, this, &NetworkLink::TCPIPLISTEN_Error);
    // A drain re-enters the arrival handler, so data left in the socket while the backlog was over
    // the limit is read then, with no extra state.
    connect(&COMM, &SerialPort::outputDrained, this, &NetworkLink::TCPIPLISTEN_DataArrival);
}

void NetworkLink::setStatus(const QString& status) { controls_.AFF_TCP_STATUS.setCaption(status); }

void NetworkLink::NET_WATCHDOG() {
    if (isBlank(controls_.INP_IP_TCP.text())) return;
    const QString status = controls_.AFF_TCP_STATUS.caption();
    // Any other word (RESET, CLOSE, ERROR) falls through to a full restart on this tick.
    if (status == kConnect || status == kListen) return;

    TCPIP.Close();
    TCPIPLISTEN.Close();
    // The carry-over belongs to the old connection and must not be joined to the first arrival of
    // a new one.
    forgetConnection();
    yield_();
    setLocalPortFromText();
    // Writing the local IP also makes the address field non-blank, so later ticks keep checking.
    controls_.INP_IP_TCP.setText(TCPIP.LocalIP());
    yield_();

    // On failure the word becomes ERROR, which is not in order, so the next tick tries again.
    if (!TCPIP.Listen()) {
        TCPIP.Close();
        setStatus(kError);
        return;
    }
    setStatus(kListen);
}

void NetworkLink::setLocalPortFromText() {
    if (const std::optional<qint32> port = readInt32(controls_.INP_IP_PORT.text())) {
        TCPIP.SetLocalPort(*port);
    }
}

void NetworkLink::TCPIP_ConnectionRequest(qint32 requestID) {
    // A nonzero state means the data socket is in use; the newest request replaces it, and its
    // partial packet is forgotten with it.
    if (TCPIPLISTEN.State() != 0) TCPIPLISTEN.Close();
    forgetConnection();
    // A request that can no longer be accepted leaves the link to the watchdog to restart.
    setStatus(TCPIPLISTEN.Accept(requestID) ? kConnect : kError);
}

void NetworkLink::TCPIP_Close() { setStatus(kClose); }

void NetworkLink::TCPIP_Error() { setStatus(kError); }

void NetworkLink::TCPIPLISTEN_Connect() {
    setStatus(kConnect);
    controls_.AFF_TCP_STATUS.setToolTip(QStringLiteral("TCP CONNECTION OK"));
}

void NetworkLink::TCPIPLISTEN_Close() {
    setStatus(kClose);
    controls_.AFF_TCP_STATUS.setToolTip(QStringLiteral("TCP CONNECTION CLOSED"));
}

void NetworkLink::TCPIPLISTEN_Error(const QString& description) {
    setStatus(kError);
    controls_.AFF_TCP_STATUS.setToolTip(description);
}

// RESET is neither CONNECT nor LISTEN, so the next watchdog tick restarts the link.
void NetworkLink::requestReset() { setStatus(kReset); }

void NetworkLink::forgetConnection() { inbound_.clear(); }

void NetworkLink::TCPIPLISTEN_DataArrival() {
    // The rest waits in the socket until the port has drained.
    if (COMM.OutputPending() > kMaxSerialBacklog) return;
    const DecodeResult result = inbound_.feed(TCPIPLISTEN.GetData());
    for (const QByteArray& payload : result.payloads) {
        // With the port closed the payload is lost, as nothing can take it.
        if (COMM.Output(payload)) emit payloadWritten(payload.size());
    }
    // Emitted for every arrival with a bad packet, even while a box is already open.
    if (result.bad_packet) emit badPacket();
    // One box at a time: a peer sending garbage must not stack boxes while one is open.
    if (result.bad_packet && !badPacketBoxOpen_) {
        badPacketBoxOpen_ = true;
        boxes_.show(QStringLiteral("Use Korvenstaler version 6.0A or more"),
                    QStringLiteral("Korvenstaler BAD version !"), MessageBoxes::Buttons::Ok,
                    MessageBoxes::Icon::Error);
        badPacketBoxOpen_ = false;
    }
}

}  // namespace quillmere
