#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <optional>

#include "device/serial_port.h"
#include "network/gate.h"
#include "trace/traffic_trace.h"
#include "wire/packet_stream.h"

namespace quillmere {

// The way from the companion to the device: reads what the companion's connection sent through
// the gate, which lets nothing of a browser's connection pass, decodes the packets as one stream
// and writes each sound payload to the serial port, reading no more while the line is behind.
// When the connection is let go, the gate hands over its rest (connectionEnded), which goes to the
// line ahead of the next connection's bytes.
class CompanionToDevice : public QObject {
    Q_OBJECT
  public:
    // Serial output waiting beyond this stops reading from the companion until the port reports
    // that its output has drained (written or dropped); TCP then slows the companion down instead
    // of payloads being dropped. What is not read yet stays in the data socket, so there is no
    // paused state to forget: every drain reads again. When the connection ends, what it still
    // holds is written all the same, ahead of the next connection.
    static constexpr qint64 kMaxSerialBacklog = 256 * 1024;
    // The payloads of ended connections (closed, reset, dropped, taken over) that wait for the
    // line, all of them together. A connection's rest goes to the line before anything of the
    // next connection is read; what does not fit in this bound is dropped and told of once
    // (restDropped), so that companions coming and going while the line takes nothing cannot
    // make the program grow. A rest as large as the system's receive buffer of one connection
    // fits whole, so a line that drains loses nothing.
    static constexpr qint64 kMaxWaitingRestBytes = 8 * 1024 * 1024;
    static_assert(kMaxSerialBacklog <= kMaxWaitingRestBytes,
                  "a rest must fit where a live connection's arrival does");

    CompanionToDevice(Gate& gate, SerialPort& serialPort);

    // Reads what the companion sent and passes it on, unless the line is behind.
    void readFromCompanion();
    // The connection was let go with its rest: its payloads go to the serial port ahead of the
    // next connection's, as the line takes them, within kMaxWaitingRestBytes for all ended
    // connections together.
    void takeRest(const Peer& peer, const QByteArray& rest);
    // Payload bytes of ended connections that wait for the line.
    qint64 waitingRestBytes() const { return waitingRestBytes_; }

    // Records what the companion sends and what goes to the serial port.
    void setTrace(TrafficTrace* trace) { trace_ = trace; }

  signals:
    // A payload of this many bytes went to the serial port.
    void payloadWritten(qint64 bytes);
    // An arrival held a packet that failed its check: that packet, its marker included. Decoding
    // goes on with the next arrival.
    void badPacket(const QByteArray& packet);
    // An ended connection's rest did not fit beside the rests already waiting for the line:
    // `bytes` of its payloads were dropped.
    void restDropped(const Peer& peer, qint64 bytes);

  private:
    // Decodes what the connection sent and hands its sound payloads to `take` (the line, or the
    // rests waiting for it); a bad packet in it is told of after them.
    void decode(const QByteArray& arrival,
                const std::function<void(const QList<QByteArray>&)>& take);
    void writeToSerialPort(const QList<QByteArray>& payloads);
    // Keeps an ended connection's payloads for the line, as far as the bound allows.
    void keepRest(const QList<QByteArray>& payloads, const Peer& peer);
    // Hands waiting rests to the port while it is not behind; true once none waits.
    bool writeWaitingRests();

    Gate& gate_;
    SerialPort& serialPort_;
    TrafficTrace* trace_ = nullptr;

    PacketStream inbound_;
    // Payloads of ended connections, oldest first, and their bytes.
    std::deque<QByteArray> waitingRests_;
    qint64 waitingRestBytes_ = 0;
};

}  // namespace quillmere
