#pragma once

#include <QObject>
#include <QTimer>

#include "device/serial_port.h"
#include "network/tcp_socket.h"
#include "trace/traffic_trace.h"

namespace quillmere {

// The way from the device to the companion: reads the serial port, lets each burst settle and
// sends it as one frame on the data socket, holding the device back while the companion is
// behind.
class DeviceToCompanion : public QObject {
    Q_OBJECT
  public:
    // How long a burst is given to complete before it is read: the first bytes after an empty
    // buffer start the settle, and what has arrived when it ends is one frame.
    static constexpr int kSettleMs = 100;

    DeviceToCompanion(SerialPort& serialPort, DataSocket& dataSocket);

    // Whether a burst is settling: received bytes wait for the settle to end.
    bool isSettling() const { return settle_.isActive(); }

    // Stops the poll and the settle, for the end of the program.
    void stop();

    // Records each burst read from the device and the frame that carries it.
    void setTrace(TrafficTrace* trace) { trace_ = trace; }

  signals:
    // A burst of this many serial bytes was queued for a connected companion as one frame.
    void burstSent(qint64 bytes);

  private:
    // Tests shorten its timer through TestAccess (tests/support/test_access.h).
    friend struct TestAccess;

    // When bytes wait and the companion is not behind, starts the settle unless it runs.
    //
    // Behind means that more than the last frame still waits to be sent. The path then leaves the
    // serial bytes in the port: the port stops reading the device once its buffer is full, and the
    // device (a pty, a USB port) holds its sender back, so frames do not pile up for a companion
    // slower than the line. While only the last frame is leaving, the next burst settles.
    void poll();
    // The settle has ended: sends everything received by now as one frame.
    void sendBurst();
    bool companionBehind() const;

    SerialPort& serialPort_;
    DataSocket& connection_;
    QTimer poll_;
    QTimer settle_;
    qint64 lastFrameBytes_ = 0;  // the size of the frame sent last
    TrafficTrace* trace_ = nullptr;
};

}  // namespace quillmere
