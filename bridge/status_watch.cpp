/*
 * Turns each change of the link and serial status captions into one log line with a reason, and
 * keeps traffic counters and a full-state report. A caption change only marks its word due and
 * queues one settle call. Settle reads the captions as they stand by then, so every handler
 * already running has finished first, including the cause slots connected here to the same socket
 * and button signals as the link's handlers. Reasons come from the live sockets and serial port,
 * or, for CLOSE, ERROR and RESET, from linkCause_, the last cause noted.
 */
#include "bridge/status_watch.h"

#include <QDateTime>

#include "platform/numeric_text.h"

namespace quillmere {

StatusWatch::StatusWatch(MainControls& controls, SerialPort& comm, ListenSocket& listenSocket,
                         DataSocket& dataSocket, LineWriter writeLine)
    : controls_(controls),
      COMM(comm),
      TCPIP(listenSocket),
      TCPIPLISTEN(dataSocket),
      writeLine_(std::move(writeLine)) {
    // Both captions share one queued settle; each only marks its own record due.
    connect(&controls_.AFF_TCP_STATUS, &CaptionLabel::changed, this, [this] { changed(link_); });
    connect(&controls_.PORT_MSG, &CaptionLabel::changed, this, [this] { changed(serial_); });

    // The handlers that set "CLOSE", "ERROR" and "RESET" keep no reason; note it as it passes.
    auto cause = [this](const QString& text) { return [this, text] { linkCause_ = text; }; };
    connect(&TCPIP, &ListenSocket::closed, this, cause(QStringLiteral("the listening socket closed")));
    connect(&TCPIP, &ListenSocket::error, this, [this](const QString& description) {
        linkCause_ = QStringLiteral("listening socket: ") + description;
    });
    // Only read when accepting it fails; a successful accept shows "CONNECT".
    connect(&TCPIP, &ListenSocket::connectionRequest, this,
            cause(QStringLiteral("a connection request was gone before it could be accepted")));
    connect(&TCPIPLISTEN, &DataSocket::closed, this,
            cause(QStringLiteral("the companion closed the connection")));
    connect(&TCPIPLISTEN, &DataSocket::error, this,
            [this](const QString& description) { linkCause_ = description; });
    connect(&controls_.B_IP_RESET, &QPushButton::clicked, this,
            cause(QStringLiteral("the Reset button was pressed")));
    connect(&controls_.INP_IP_PORT, &QLineEdit::textChanged, this, [this](const QString& text) {
        linkCause_ = QStringLiteral("the port was changed to \"%1\"").arg(text);
    });
}

// Counters grow only from this call on; earlier traffic is not counted.
void StatusWatch::countTraffic(const SerialLink& serial, const NetworkLink& network) {
    connect(&serial, &SerialLink::burstSent, this,
            [this](qint64 bytes) { serialToNetworkBytes_ += bytes; });
    connect(&network, &NetworkLink::payloadWritten, this, [this](qint64 bytes) {
        networkToSerialBytes_ += bytes;
        ++packetsWritten_;
    });
    connect(&network, &NetworkLink::badPacket, this, [this] { ++badPackets_; });
}

void StatusWatch::changed(Watched& watched) {
    watched.due = true;
    // After the handler that set the word, and after any event already waiting.
    if (settleQueued_) return;
    settleQueued_ = true;
    QMetaObject::invokeMethod(this, &StatusWatch::settle, Qt::QueuedConnection);
}

void StatusWatch::settle() {
    // Cleared first, so a change made while writing queues a fresh settle.
    settleQueued_ = false;
    if (link_.due) write(link_, link());
    if (serial_.due) write(serial_, serial());
}

void StatusWatch::write(Watched& watched, const QString& status) {
    watched.due = false;
    // The same word with the same reason, such as a retry failing the same way, writes nothing and
    // leaves lastError_ as it was.
    if (status == watched.written) return;
    watched.written = status;
    const QString line = QStringLiteral("%1 %2").arg(QLatin1String(watched.name), status);
    if (status.startsWith(QLatin1String("ERROR")) || status.startsWith(QLatin1String("PORT ERROR"))) {
        lastError_ = QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + line;
    }
    // Without a writer no line goes out, but written and lastError_ are still updated, so
    // duplicate suppression and the report keep working.
    if (writeLine_) writeLine_(QStringLiteral("quillmere: ") + line);
}

QString StatusWatch::report() const {
    const QString peer = TCPIPLISTEN.PeerAddress();
    const quint16 port = TCPIP.ListeningPort();
    // A listening port of 0 is taken as not listening; the configured port is shown instead, as in
    // "no (port 20296)".
    const QString listening = port != 0 ? QStringLiteral("%1:%2").arg(TCPIP.LocalIP()).arg(port)
                                        : QStringLiteral("no (port %1)").arg(TCPIP.LocalPort());
    const QString device = COMM.DevicePath();
    // The list order is the order of the report lines.
    const QList<std::pair<const char*, QString>> items = {
        {"link", controls_.AFF_TCP_STATUS.caption()},
        {"companion", peer.isEmpty() ? QStringLiteral("none") : peer},
        {"serial", controls_.PORT_MSG.caption()},
        {"COM number", QString::number(COMM.CommPort())},
        {"device", device.isEmpty() ? QStringLiteral("none") : device},
        {"settings", COMM.Settings()},
        {"listening on", listening},
        {"bytes serial to network", QString::number(serialToNetworkBytes_)},
        {"bytes network to serial", QString::number(networkToSerialBytes_)},
        {"packets written", QString::number(packetsWritten_)},
        {"bad packets", QString::number(badPackets_)},
        {"last error", lastError_.isEmpty() ? QStringLiteral("none") : lastError_},
    };
    QString text;
    for (const auto& [name, value] : items) {
        text += QLatin1String(name) + QStringLiteral(": ") + value + QLatin1Char('\n');
    }
    return text;
}

namespace {
QString withReason(const QString& word, const QString& reason) {
    // An empty reason gives the bare word, such as "CONNECT" when no peer address is known.
    return reason.isEmpty() ? word : word + QStringLiteral(": ") + reason;
}
}  // namespace

QString StatusWatch::link() const {
    const QString word = controls_.AFF_TCP_STATUS.caption();
    return withReason(word, linkReason(word));
}

QString StatusWatch::serial() const {
    const QString word = controls_.PORT_MSG.caption();
    return withReason(word, serialReason(word));
}

QString StatusWatch::linkReason(const QString& word) const {
    // The address and port are read at settle time, not when the word was set.
    if (word == QLatin1String("LISTEN")) {
        return QStringLiteral("listening on %1:%2").arg(TCPIP.LocalIP()).arg(TCPIP.ListeningPort());
    }
    if (word == QLatin1String("CONNECT")) {
        const QString peer = TCPIPLISTEN.PeerAddress();
        return peer.isEmpty() ? QString() : QStringLiteral("companion ") + peer;
    }
    // The watchdog's Listen failed: the socket is not listening and says why.
    if (word == QLatin1String("ERROR") && TCPIP.ListeningPort() == 0 &&
        !TCPIP.ErrorText().isEmpty()) {
        return QStringLiteral("cannot listen on %1:%2: %3")
            .arg(TCPIP.LocalIP())
            .arg(TCPIP.LocalPort())
            .arg(TCPIP.ErrorText());
    }
    if (word == QLatin1String("ERROR") || word == QLatin1String("CLOSE") ||
        word == QLatin1String("RESET")) {
        // The last cause seen, which is empty until a socket or user event has set one, giving the
        // bare word.
        return linkCause_;
    }
    return {};
}

QString StatusWatch::serialReason(const QString& word) const {
    if (word == QLatin1String("PORT OPEN")) return portName() + QStringLiteral(", ") + COMM.Settings();
    // Any caption other than PORT OPEN and PORT ERROR gets no reason.
    if (word != QLatin1String("PORT ERROR")) return {};
    // The reopen gives the texts to the component in this order; the first one it refused is
    // the one it does not hold.
    const QString number = controls_.INP_COMM_NO.text();
    const std::optional<qint16> read = readInt16(number);
    // The text "x" fails to read, and "3" while the component holds 1 does not match; both mean
    // the component refused the number.
    if (!read || *read != COMM.CommPort()) {
        return QStringLiteral("COM number \"%1\" names no port").arg(number);
    }
    const QString settings = controls_.INP_COMM_CFG.text();
    // The number was taken, so a differing settings text is the one the component refused.
    if (settings != COMM.Settings()) {
        return QStringLiteral("settings \"%1\" cannot be used").arg(settings);
    }
    const QString error = COMM.ErrorText();
    // Both texts were taken, so the failure is in opening; the component's own error text is used
    // when it gives one.
    return portName() + QStringLiteral(": ") +
           (error.isEmpty() ? QStringLiteral("cannot be opened") : error);
}

QString StatusWatch::portName() const {
    const QString device = COMM.DevicePath();
    const QString name = QStringLiteral("COM %1").arg(COMM.CommPort());
    // Without a device path only the number is shown, as in "COM 3".
    return device.isEmpty() ? name : name + QStringLiteral(" = ") + device;
}

}  // namespace quillmere
