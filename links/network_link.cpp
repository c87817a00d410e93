/*
 * Connects the TCP controls of the window to a listen socket and one data socket, and passes the
 * companion's packets to the serial port. Each incoming connection's opening bytes are judged, and
 * HTTP, TLS or HTTP/2 openings are refused. Per connection, opening_ and openingJudged_ hold the
 * judgement and inbound_ decodes packets; forgetConnection resets all three. Arrivals are read
 * only while the serial backlog stays within kMaxSerialBacklog, and a drained port reads again.
 * The TIM_IP watchdog rebuilds the listener whenever the status is neither Connect nor Listen.
 */
#include "links/network_link.h"

#include "admission/http_opening.h"
#include "status/status_words.h"
#include "text/numeric_text.h"

namespace quillmere {

namespace {

// Empty text counts as blank; only the space character is accepted, not tabs.
bool isBlank(const QString& text) {
    for (QChar c : text) {
        if (c != QLatin1Char(' ')) return false;
    }
    return true;
}

// Why a connection that opens so is closed; empty when it may be the companion.
QString refusalFor(Opening opening) {
    // NotHttp and NeedMore fall through to an empty refusal, so they are let in.
    switch (opening) {
    case Opening::Http:
        return status_reason::kHttpRequest;
    case Opening::Tls:
        return status_reason::kTlsHello;
    case Opening::Http2:
        return status_reason::kHttp2Preface;
    case Opening::NotHttp:
    case Opening::NeedMore:
        break;
    }
    return {};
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
    connect(&controls_.B_IP_RESET, &QPushButton::clicked, this, &NetworkLink::B_IP_RESET_Click);
    connect(&controls_.INP_IP_PORT, &QLineEdit::textChanged, this, &NetworkLink::INP_IP_PORT_Change);
    connect(&TCPIP, &ListenSocket::connectionRequest, this, &NetworkLink::TCPIP_ConnectionRequest);
    connect(&TCPIP, &ListenSocket::closed, this, &NetworkLink::TCPIP_Close);
    connect(&TCPIP, &ListenSocket::error, this, &NetworkLink::TCPIP_Error);
    connect(&TCPIPLISTEN, &DataSocket::dataArrival, this, &NetworkLink::TCPIPLISTEN_DataArrival);
    connect(&TCPIPLISTEN, &DataSocket::connected, this, &NetworkLink::TCPIPLISTEN_Connect);
    connect(&TCPIPLISTEN, &DataSocket::closed, this, &NetworkLink::TCPIPLISTEN_Close);
    connect(&TCPIPLISTEN, &DataSocket::error, this, &NetworkLink::TCPIPLISTEN_Error);
    // Data held back by a full serial backlog stays in the socket until the port drains; this
    // connection then reads it.
    connect(&COMM, &SerialPort::outputDrained, this, &NetworkLink::TCPIPLISTEN_DataArrival);
}

void NetworkLink::setStatus(QLatin1String word, const QString& reason) {
    controls_.AFF_TCP_STATUS.setCaption(word, reason);
}

void NetworkLink::NET_WATCHDOG() {
    // Close, Error and Reset statuses all lead to a restart. A failed Listen leaves Error, so the
    // next tick tries again.
    if (isBlank(controls_.INP_IP_TCP.text())) return;
    const QString status = controls_.AFF_TCP_STATUS.caption();
    if (status == link_status::kConnect || status == link_status::kListen) return;

    // The old connection is dropped before the port is changed, so its remaining payloads still
    // reach the serial port.
    TCPIP.Close();
    dropConnection();
    yield_();
    // Text that does not read as an integer leaves the previous local port in place.
    setLocalPortFromText();
    controls_.INP_IP_TCP.setText(TCPIP.LocalIP());
    yield_();

    if (!TCPIP.Listen()) {
        const QString error = TCPIP.ErrorText();
        TCPIP.Close();
        setStatus(link_status::kError,
                  status_reason::cannotListen(TCPIP.LocalIP(), TCPIP.LocalPort(), error));
        return;
    }
    setStatus(link_status::kListen, status_reason::listeningOn(TCPIP.LocalIP(), TCPIP.ListeningPort()));
}

void NetworkLink::setLocalPortFromText() {
    if (const std::optional<qint32> port = readInt32(controls_.INP_IP_PORT.text())) {
        TCPIP.SetLocalPort(*port);
    }
}

void NetworkLink::TCPIP_ConnectionRequest(qint32 requestID) {
    // A web page can make the user's browser connect and send a request shaped as packets.
    const Opening opening = judgeOpening(TCPIP.PeekRequest(requestID, kOpeningBytes));
    if (const QString refusal = refusalFor(opening); !refusal.isEmpty()) {
        TCPIP.Refuse(requestID, refusal);
        return;
    }
    // It may also connect and stay silent, or not have said enough yet: only what has spoken as
    // the companion pushes the companion off.
    if (opening == Opening::NeedMore &&
        controls_.AFF_TCP_STATUS.caption() == link_status::kConnect && TCPIPLISTEN.State() != 0) {
        TCPIP.Defer(requestID);
        return;
    }
    // Whatever the old connection had already sent is written to the port before the new one
    // replaces it.
    dropConnection();
    // A request that can no longer be accepted leaves the link to the watchdog to restart.
    if (TCPIPLISTEN.Accept(requestID))
        setStatus(link_status::kConnect, status_reason::companion(TCPIPLISTEN.PeerAddress()));
    else
        setStatus(link_status::kError, status_reason::kRequestGone);
}

void NetworkLink::TCPIP_Close() { setStatus(link_status::kClose, status_reason::kListenerClosed); }

void NetworkLink::TCPIP_Error(const QString& description) {
    setStatus(link_status::kError, status_reason::listenerError(description));
}

void NetworkLink::TCPIPLISTEN_Connect() {
    setStatus(link_status::kConnect, status_reason::companion(TCPIPLISTEN.PeerAddress()));
    controls_.AFF_TCP_STATUS.setToolTip(link_detail::kConnected);
}

void NetworkLink::TCPIPLISTEN_Close() {
    setStatus(link_status::kClose, status_reason::kCompanionClosed);
    controls_.AFF_TCP_STATUS.setToolTip(link_detail::kClosed);
}

void NetworkLink::TCPIPLISTEN_Error(const QString& description) {
    setStatus(link_status::kError, description);
    controls_.AFF_TCP_STATUS.setToolTip(description);
}

void NetworkLink::B_IP_RESET_Click() {
    setStatus(link_status::kReset, status_reason::kResetPressed);
}

void NetworkLink::INP_IP_PORT_Change(const QString& text) {
    setStatus(link_status::kReset, status_reason::portChanged(text));
}

void NetworkLink::forgetConnection() {
    inbound_.clear();
    opening_.clear();
    openingJudged_ = false;
}

// Holds arrivals in opening_ until judgeOpening decides. If one arrival gives NeedMore and the
// next gives NotHttp, both are returned joined. Later arrivals pass straight through.
std::optional<QByteArray> NetworkLink::judgedArrival(QByteArray arrival) {
    if (openingJudged_) return arrival;
    opening_ += arrival;
    const Opening opening = judgeOpening(opening_);
    if (opening == Opening::NeedMore) return std::nullopt;
    // A refused peer is closed and forgotten here, so the caller gets nullopt and writes nothing.
    if (const QString refusal = refusalFor(opening); !refusal.isEmpty()) {
        const QString peer = TCPIPLISTEN.PeerAddress();
        TCPIPLISTEN.Close();
        forgetConnection();
        emit refused(peer, refusal);
        setStatus(link_status::kClose, status_reason::kCompanionRefused);
        return std::nullopt;
    }
    openingJudged_ = true;
    // opening_ is emptied as its bytes are handed on.
    return std::exchange(opening_, {});
}

void NetworkLink::TCPIPLISTEN_DataArrival() {
    // The rest waits in the socket until the port has drained.
    if (COMM.OutputPending() > kMaxSerialBacklog) return;
    const std::optional<QByteArray> arrival = judgedArrival(TCPIPLISTEN.GetData());
    if (!arrival) return;
    const DecodeResult result = inbound_.feed(*arrival);
    writeToSerialPort(result.payloads);
    // The box is shown only after the good payloads of this arrival have been written.
    if (result.bad_packet) {
        emit badPacket();
        showBadPacketBox();
    }
}

void NetworkLink::writeToSerialPort(const QList<QByteArray>& payloads) {
    for (const QByteArray& payload : payloads) {
        // With the port closed the payload is lost, as nothing can take it.
        if (COMM.Output(payload)) emit payloadWritten(payload.size());
    }
}

void NetworkLink::dropConnection() {
    // The leftover bytes are judged and decoded before forgetConnection clears the decoder,
    // otherwise a partly received packet would be lost.
    const std::optional<QByteArray> remaining = judgedArrival(TCPIPLISTEN.GetRemainingData());
    const DecodeResult rest = remaining ? inbound_.feed(*remaining) : DecodeResult{};
    // Close is skipped when State() is already 0, which includes the case where judgedArrival has
    // just refused and closed the peer.
    if (TCPIPLISTEN.State() != 0) TCPIPLISTEN.Close();
    forgetConnection();
    writeToSerialPort(rest.payloads);
    if (rest.bad_packet) {
        emit badPacket();
        // Not from inside the watchdog or a connection request, which go on after it.
        QMetaObject::invokeMethod(this, &NetworkLink::showBadPacketBox, Qt::QueuedConnection);
    }
}

void NetworkLink::showBadPacketBox() {
    // show() can run a nested event loop, so this guard stops a second bad packet from opening
    // another box while one is still open.
    if (badPacketBoxOpen_) return;
    badPacketBoxOpen_ = true;
    boxes_.show(QStringLiteral("Use Korvenstaler version 6.0A or more"),
                QStringLiteral("Korvenstaler BAD version !"), MessageBoxes::Buttons::Ok,
                MessageBoxes::Icon::Error);
    badPacketBoxOpen_ = false;
}

}  // namespace quillmere
