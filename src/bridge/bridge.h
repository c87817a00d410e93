#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "bridge/companion_to_device.h"
#include "bridge/device_to_companion.h"
#include "bridge/message_boxes.h"
#include "bridge/network_link.h"
#include "bridge/serial_link.h"
#include "bridge/status_lines.h"
#include "bridge/traffic_counters.h"
#include "device/serial_port.h"
#include "host/settings_files.h"
#include "network/tcp_socket.h"
#include "trace/traffic_trace.h"

namespace quillmere {

// The serial port, the two sockets, the message boxes and the status lines that the bridge drives.
struct BridgeParts {
    std::unique_ptr<SerialPort> serialPort;
    std::unique_ptr<ListenSocket> listener;  // listens for the companion
    WaitingRoom* waitingRoom = nullptr;      // the listener's: who waits behind the companion
    std::unique_ptr<DataSocket> connection;  // holds the companion's connection
    std::unique_ptr<MessageBoxes> boxes;
    StatusLines::LineWriter statusLines;  // takes each change of the status words
};

// The program without its window: the two links that keep the port and the listener, the path
// the data takes each way, their status lines, counters and report, the settings file and the
// hand-off file. It runs alone where there is no display, and under the
// window where there is one; the window shows its state and hands it the user's edits.
class Bridge : public QObject {
    Q_OBJECT
  public:
    // The hand-off file is written this often, so that the companion finds it again after it was
    // removed.
    static constexpr int kHandoffIntervalMs = 60 * 1000;

    explicit Bridge(BridgeParts parts);
    ~Bridge() override;

    // Start-up, in two steps so that a window can appear between them. First the port: the texts
    // of the settings file, in the file's order, then the device opened once with them.
    void openPort();
    // Then the network: listens, writes the hand-off file (again once a host name to listen on
    // was looked up) and keeps it written.
    void startListening();

    // The Save button: writes the three typed texts to the settings file. Says why it could not,
    // also as a status line, or returns an empty text.
    QString saveSettings();
    // Writes the hand-off file with the address and the port listened on, or removes it while
    // nothing listens; a failure is written as a status line.
    void writeHandoffFile();
    // The state as `quillmere --status` prints it.
    QString statusReport() const;

    // Starts recording the traffic into `path` (see TrafficTrace), or stops it for "off". The
    // outcome is written as a status line and handed to `answer` as a line for whoever asked: at
    // once for "off", once the trace's thread has opened the file or failed to otherwise.
    void controlTrace(const QString& path, qint64 maxFileBytes = TrafficTrace::kDefaultMaxFileBytes,
                      std::function<void(const QString& outcome)> answer = {});
    // Stops everything that could still deliver an event: nothing of the bridge runs after this.
    void stop();

  signals:
    // stop() was called: the program is ending.
    void stopping();
    // A packet from the companion failed its checksum; a status line has told of it, and a window
    // may show it too.
    void badPacket(const QByteArray& packet);

  public:
    SerialLink& serial() { return serial_; }
    NetworkLink& network() { return network_; }
    CompanionToDevice& companionToDevice() { return toDevice_; }
    Gate& gate() { return gate_; }
    const ListenSocket& listener() const { return *parts_.listener; }
    MessageBoxes& boxes() { return *parts_.boxes; }

  private:
    // Tests shorten its timer through TestAccess (tests/support/test_access.h).
    friend struct TestAccess;

    // A settings file that lacks lines is told, with the texts used instead.
    void tellMissingSettings(const SavedPortTexts& saved);

    // Rewrites the hand-off file when listening began where it does not name yet.
    void followListening();

    BridgeParts parts_;
    SerialLink serial_;
    DeviceToCompanion toCompanion_;
    Gate gate_;                   // decides who may connect; the path reads through it
    CompanionToDevice toDevice_;  // before the network link, which lets connections go
    NetworkLink network_;
    StatusLines lines_;
    TrafficCounters traffic_;
    SettingsFiles files_;
    QTimer handoff_;
    QString handoffFailure_;  // why the last write of the hand-off file failed
    // What the hand-off file names, as last written (no port when it was removed or not written).
    struct Handoff {
        QString address;
        quint16 port = 0;
        bool operator==(const Handoff&) const = default;
    };
    Handoff handedOff_;
    TrafficTrace trace_;
};

// Ends the program: stops the bridge and leaves the event loop, also when asked before the loop
// started. No handler of the bridge runs after this.
void endProgram(Bridge& bridge);

}  // namespace quillmere
