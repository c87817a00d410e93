#pragma once

#include <QObject>
#include <functional>
#include <optional>

#include "desktop/message_box.h"
#include "serial/serial_port.h"
#include "sockets/tcp_socket.h"
#include "window/controls.h"
#include "wire/packet_stream.h"

namespace quillmere {

// The network side of the bridge: listens for the companion, holds its one connection (the newest
// request wins), keeps the link status word, restarts listening whenever the link is neither
// connected nor listening, and writes the companion's verified payloads to the serial port.
//
// A connection that opens with an HTTP request, a TLS hello or an HTTP/2 preface (judgeOpening)
// is closed: one that has spoken by the time it is a request is refused and does not push the
// companion off; one that spoke only later is dropped before anything of it reaches the serial
// port. While a companion is connected, a new connection that has not shown what it is waits in
// the listener (defer) instead of taking over.
class NetworkLink : public QObject {
    Q_OBJECT
  public:
    // Serial output waiting beyond this stops reading from the companion until the port reports
    // that its output has drained (written or dropped); TCP then slows the companion down instead
    // of payloads being dropped. What is not read yet stays in the data socket, so there is no
    // paused state to forget: every drain reads again. When the connection ends, what it still
    // holds is written all the same, ahead of the next connection.
    static constexpr qint64 kMaxSerialBacklog = 256 * 1024;

    // `yield` lets the event loop handle what is pending; the watchdog calls it twice.
    NetworkLink(MainControls& controls, ListenSocket& listenSocket, DataSocket& dataSocket,
                SerialPort& serialPort, MessageBoxes& boxes, std::function<void()> yield);

    // Unless the link is in order, drops both sockets and listens again on the port text.
    void restartListeningIfIdle();
    // Sets the listening port from the port text; a text whose number does not fit 32 bits or
    // that the socket refuses leaves the port as it was.
    void setLocalPortFromText();

    void onConnectionRequest(qint32 requestID);
    void onListenerClosed();
    void onListenerError(const QString& description);
    void readFromCompanion();
    void onCompanionConnected();
    void onCompanionClosed();
    void onCompanionError(const QString& description);
    // The Reset button and every change of the port text ask for a restart of the link.
    void requestReset();
    void onTcpPortEdited(const QString& text);

  signals:
    // A payload of this many bytes went to the serial port.
    void payloadWritten(qint64 bytes);
    // An arrival held a packet that failed its check.
    void badPacket();
    // A connection was closed because of what it sent, and why; peer as "192.0.2.7:50312".
    void refused(const QString& peer, const QString& reason);

  private:
    void setStatus(QLatin1String word, const QString& reason = {});
    void forgetConnection();
    // Passes what the connection sent on once its opening shows it is no HTTP request; holds it
    // back while that cannot be told yet; drops the connection when it is one.
    std::optional<QByteArray> judgedArrival(QByteArray arrival);
    void writeToSerialPort(const QList<QByteArray>& payloads);
    // Drops the companion's connection, if any, after writing whatever it received and nobody
    // read to the serial port, whatever the backlog: that much the system and the socket already
    // hold, and nothing of it is lost because the connection ended.
    void dropConnection();
    // One box at a time: a peer sending garbage must not stack boxes while one is open.
    void showBadPacketBox();

    MainControls& controls_;
    ListenSocket& listener_;
    DataSocket& connection_;
    SerialPort& serialPort_;
    MessageBoxes& boxes_;
    std::function<void()> yield_;

    PacketStream inbound_;
    // The connection's first bytes, held until they show whether it is an HTTP request.
    QByteArray opening_;
    bool openingJudged_ = false;
    bool badPacketBoxOpen_ = false;
};

}  // namespace quillmere
