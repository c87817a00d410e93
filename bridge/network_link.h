#pragma once

#include <QObject>
#include <functional>

#include "bridge/packet_stream.h"
#include "platform/message_box.h"
#include "platform/serial_port.h"
#include "platform/tcp_socket.h"
#include "ui/controls.h"

namespace quillmere {

// The network side of the bridge: listens for the companion, holds its one connection (the newest
// request wins), keeps the link status word, restarts listening whenever the link is neither
// connected nor listening, and writes the companion's verified payloads to the serial port.
class NetworkLink : public QObject {
    Q_OBJECT
public:
    // Serial output waiting beyond this stops reading from the companion until the port reports
    // that its output has drained (written or dropped); TCP then slows the companion down instead
    // of payloads being dropped. What is not read yet stays in the data socket, so there is no
    // paused state to forget: every drain reads again.
    static constexpr qint64 kMaxSerialBacklog = 256 * 1024;

    // `yield` lets the event loop handle what is pending; the watchdog calls it twice.
    NetworkLink(MainControls& controls, ListenSocket& listenSocket, DataSocket& dataSocket,
                SerialPort& comm, MessageBoxes& boxes, std::function<void()> yield);

    // Unless the link is in order, drops both sockets and listens again on the port text.
    void NET_WATCHDOG();
    // Sets the listening port from the port text; a text whose number does not fit 32 bits or
    // that the socket refuses leaves the port as it was.
    void setLocalPortFromText();

    void TCPIP_ConnectionRequest(qint32 requestID);
    void TCPIP_Close();
    void TCPIP_Error(const QString& description);
    void TCPIPLISTEN_DataArrival();
    void TCPIPLISTEN_Connect();
    void TCPIPLISTEN_Close();
    void TCPIPLISTEN_Error(const QString& description);
    // The Reset button and every change of the port text ask for a restart of the link.
    void B_IP_RESET_Click();
    void INP_IP_PORT_Change(const QString& text);

signals:
    // A payload of this many bytes went to the serial port.
    void payloadWritten(qint64 bytes);
    // An arrival held a packet that failed its check.
    void badPacket();

private:
    void setStatus(QLatin1String word, const QString& reason = {});
    void forgetConnection();

    MainControls& controls_;
    ListenSocket& TCPIP;
    DataSocket& TCPIPLISTEN;
    SerialPort& COMM;
    MessageBoxes& boxes_;
    std::function<void()> yield_;

    PacketStream inbound_;
    bool badPacketBoxOpen_ = false;
};

}  // namespace quillmere
