#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <functional>

#include "bridge/bridge.h"
#include "bridge/message_boxes.h"
#include "device/serial_port.h"
#include "network/gate.h"
#include "network/tcp_socket.h"
#include "support/wait.h"

// Stand-ins for the components, recording what the bridge asks of them.

namespace quillmere::test {

// The peer at `address` (dotted text) and `port`.
Peer peerAt(const char* address, quint16 port);

// A text to send that is made of `bytes`, piece by piece as it leaves.
PiecewiseText piecewise(const QByteArray& bytes);
// The whole of a text to send, made at once.
QByteArray madeWhole(PiecewiseText text);
// The blocks of SerialPort::takeInput as one.
QByteArray joined(const QList<QByteArray>& blocks);

// Builds the core application that timers and sockets need, once per test program, unless an
// application (the widgets' own, see WithWidgets) is there already.
void ensureApplication();

// A first base class for fixtures whose members need an event loop: builds the application first.
struct WithApplication {
    WithApplication() { ensureApplication(); }
};

class FakeSerialPort : public SerialPort {
  public:
    bool open() override;
    void close() override;
    bool isOpen() const override { return open_; }
    bool selectDevice(qint16 comNumber) override;
    qint16 comNumber() const override { return port_; }
    bool applySettings(const SerialSettings& settings) override;
    SerialSettings settings() const override { return settings_; }
    bool hasInput() const override { return !received_.isEmpty(); }
    QList<QByteArray> takeInput() override;
    bool write(QByteArrayView bytes) override;
    qint64 bytesToWrite() const override { return pending; }
    QString devicePath() const override { return QStringLiteral("/dev/fake%1").arg(port_); }
    QString errorText() const override { return error_; }
    QString lineRefusal() const override { return open_ ? refusesLines : QString(); }
    LineControl lineControl() const override { return {}; }

    // Bytes "received" from the device.
    void receive(const QByteArray& bytes);

    // What the fake refuses: port numbers and settings texts, and opening at all.
    std::function<bool(qint16)> acceptsPort = [](qint16 n) { return n > 0; };
    std::function<bool(const SerialSettings&)> acceptsSettings = [](const SerialSettings&) {
        return true;
    };
    bool opens = true;
    QString openError = QStringLiteral("No such file or directory");  // why opening failed
    QString refusesLines;  // what lineRefusal reports once open

    QList<qint16> openedPorts;                // the port number of every successful opening
    QList<SerialSettings> settingsWhileOpen;  // every change of settings applied to the open port
    QByteArray written;                       // everything write took
    qint64 pending = 0;                       // what bytesToWrite reports

  private:
    bool open_ = false;
    qint16 port_ = 1;
    SerialSettings settings_;
    QString error_;
    QByteArray received_;
};

class FakeListenSocket : public ListenSocket, public WaitingRoom {
  public:
    bool setPort(qint32 port) override;
    qint32 port() const override { return port_; }
    QString localAddress() const override { return localIP; }
    QString boundAddress() const override { return boundIP.isEmpty() ? localIP : boundIP; }
    bool listen() override;
    bool isLookingUp() const override { return lookingUp; }
    quint16 listeningPort() const override { return listening ? quint16(port_) : 0; }
    void close() override;
    QString errorText() const override { return error_; }
    // Ends the lookup: listening as listenFails says, the lookup's failure otherwise.
    void endLookup(const QString& failure = {});
    void setCompanionServed(std::function<bool()> companionServed) override {
        companionServed_ = std::move(companionServed);
    }
    qint32 endNewestDeferral() override;
    // A connection came and showed what openings holds for it: judged as the real listener
    // judges it (Admission::judge), it is refused, waits or is raised as a request.
    void offer(qint32 requestId);

    QMap<qint32, QByteArray> openings;  // what the peer of a request has sent before it is taken
    QList<std::pair<qint32, QString>> refusals;  // every refusal of a connection that was offered
    QList<qint32> deferrals;                     // every connection offered that waits
    QList<qint32> waiting;  // waiting connections that could still be accepted, oldest first
    QString localIP = QStringLiteral("127.0.0.1");
    QString boundIP;  // the address bound where it differs from the one shown
    bool listenFails = false;
    QString listenError = QStringLiteral("The bound address is already in use");
    bool listening = false;
    // listen() looks a host name up first: it returns true with isLookingUp() until endLookup.
    bool looksUp = false;
    bool lookingUp = false;
    int closeCount = 0;
    int listenCount = 0;
    // Runs in close(), where the real socket's closing raises events.
    std::function<void()> whenClosed;

  private:
    // Judges the request: true when it may be taken.
    bool mayTake(qint32 requestId);

    qint32 port_ = 0;
    QString error_;
    std::function<bool()> companionServed_;
};

class FakeDataSocket : public DataSocket {
  public:
    bool isConnected() const override { return accepted > 0; }
    void close() override;
    bool accept(qint32 requestId) override;
    QByteArray takeReceived() override;
    bool send(PiecewiseText text) override;
    qint64 bytesToSend() const override { return unsent; }
    // Request n comes from 127.0.0.1, port 40000 + n.
    std::optional<Peer> peer() const override;

    // Bytes that arrive from the peer of the connection accepted; raises dataReceived.
    void arrive(const QByteArray& bytes);

    bool acceptFails = false;
    qint32 accepted = 0;     // the accepted request, 0 when closed
    QByteArray inbox;        // received, not yet read
    QByteArray systemHeld;   // received after the inbox, beyond takeReceived's reach; both go
                             // with the connection's end (released)
    bool peerGone = false;   // the connection has ended, and the link not dropped it yet
    QList<QByteArray> sent;  // every send while connected, made whole
    qint64 unsent = 0;       // what bytesToSend reports
    int closeCount = 0;      // connections let go
};

// Boxes that stay up until the test closes them.
class RecordingMessageBoxes : public MessageBoxes {
  public:
    void open(const QString& text, const QString& title, Buttons buttons, Icon icon,
              const QObject* context, Answered answered) override;

    struct Shown {
        QString text, title;
        Buttons buttons;
        Icon icon;
    };
    QList<Shown> shown;  // every box opened
    // Boxes opened and not closed yet.
    qsizetype upCount() const { return up_.size(); }
    // Closes the box opened last of those up with `answer`, as the user does.
    void close(Answer answer);

  private:
    struct Up {
        bool hasContext;
        QPointer<const QObject> context;
        Answered answered;
    };
    QList<Up> up_;
};

// Runs the link's watchdog once to its end: it closes, the event loop has its turn, it listens.
void runWatchdog(NetworkLink& link);

// Stand-ins for every part of the bridge, with handles to them once they are moved into it.
struct FakeBridgeParts {
    FakeBridgeParts();

    BridgeParts parts;
    FakeSerialPort& comm;
    FakeListenSocket& listener;
    FakeDataSocket& data;
    RecordingMessageBoxes& boxes;
    QStringList lines;  // every status line written
};

}  // namespace quillmere::test
