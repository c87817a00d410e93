#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "links/settle_wait.h"
#include "serial/serial_port.h"
#include "sockets/tcp_socket.h"
#include "window/controls.h"

namespace quillmere {

// The serial side of the bridge: opens the port as the two serial boxes say, reopening it on every
// change of either, and forwards each burst of received bytes to the companion as one frame.
class SerialLink : public QObject {
    Q_OBJECT
  public:
    // While the port status is "PORT ERROR" the port is tried again this often, so a device that
    // was unplugged comes back on its own. A device that fails while open is tried once at once;
    // when the port so reopened (or reopened by a retry) fails again within this time, the next
    // attempt waits for the retry, so a device that fails as soon as it opens is not reopened in a
    // loop.
    static constexpr int kRetryIntervalMs = 5000;
    // How long a burst is given to complete before it is read.
    static constexpr double kSettleSeconds = 0.1;
    SerialLink(MainControls& controls, SerialPort& serialPort, DataSocket& dataSocket,
               WaitClock clock = systemWaitClock());

    // Closes the port and opens it again from the texts of comNumberEdit and comSettingsEdit; the
    // outcome shows as "PORT OPEN" or "PORT ERROR".
    void reopenPort();
    // The serial poll: when bytes wait and the companion is not behind, let the burst settle, read
    // it and send it as one frame.
    //
    // Behind means that more than the last frame still waits to be sent. The poll then leaves the
    // serial bytes in the port: the port stops reading the device once its buffer is full, and the
    // device (a pty, a USB port) holds its sender back, so frames do not pile up for a companion
    // slower than the line. While only the last frame is leaving, the next burst settles.
    void pollSerialPort();

    void setRetryInterval(int milliseconds) { retry_.setInterval(milliseconds); }

  signals:
    // A burst of this many serial bytes was queued for a connected companion as one frame.
    void burstSent(qint64 bytes);

  private:
    // reopenPort's work; `recovering` tells whether the port is reopened after a failure.
    void reopen(bool recovering);
    // Gives the port the number and settings of the boxes and opens it; says why it failed, or
    // returns an empty text.
    QString openPort();
    void portFailed(const QString& reason);
    void showPortError(const QString& reason);
    QString portName() const;

    MainControls& controls_;
    SerialPort& serialPort_;
    DataSocket& connection_;
    WaitClock clock_;
    qint64 lastFrameBytes_ = 0;  // the size of the frame sent last
    QTimer retry_;
    // Whether the port's last opening was made to recover from a failure (the attempt at once or a
    // retry), and when it was.
    bool recovering_ = false;
    QElapsedTimer openedAt_;
};

}  // namespace quillmere
