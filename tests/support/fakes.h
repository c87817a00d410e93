#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>

#include "support/wait.h"

#include "app/application.h"
#include "desktop/message_box.h"
#include "desktop/shell_open.h"
#include "serial/serial_port.h"
#include "sockets/tcp_socket.h"

// Stand-ins for the components, recording what the bridge asks of them.

namespace quillmere::test {

// Builds the QApplication that widgets need, once per test program (offscreen platform).
void ensureApplication();


// A first base class for fixtures whose members are widgets: builds the application before them.
struct WithApplication {
    WithApplication() { ensureApplication(); }
};

class FakeSerialPort : public SerialPort {
public:
    bool SetPortOpen(bool open) override;
    bool PortOpen() const override { return open_; }
    bool SetCommPort(qint16 number) override;
    qint16 CommPort() const override { return port_; }
    bool SetSettings(const QString& settings) override;
    QString Settings() const override { return settings_; }
    int InBufferCount() const override;
    QByteArray Input() override;
    bool Output(QByteArrayView bytes) override;
    qint64 OutputPending() const override { return pending; }
    QString DevicePath() const override { return QStringLiteral("/dev/fake%1").arg(port_); }
    QString ErrorText() const override { return error_; }

    // Bytes "received" from the device.
    void receive(const QByteArray& bytes);

    // What the fake refuses: port numbers and settings texts, and opening at all.
    std::function<bool(qint16)> acceptsPort = [](qint16 n) { return n > 0; };
    std::function<bool(const QString&)> acceptsSettings = [](const QString&) { return true; };
    bool opens = true;
    QString openError = QStringLiteral("No such file or directory");  // why opening failed

    QList<qint16> openedPorts;  // the port number of every successful opening
    QByteArray written;         // everything Output took
    qint64 pending = 0;         // what OutputPending reports

private:
    bool open_ = false;
    qint16 port_ = 1;
    QString settings_ = QStringLiteral("9600,N,8,1");
    QString error_;
    QByteArray received_;
};

class FakeListenSocket : public ListenSocket {
public:
    bool SetLocalPort(qint32 port) override;
    qint32 LocalPort() const override { return port_; }
    QString LocalIP() const override { return localIP; }
    bool Listen() override;
    quint16 ListeningPort() const override { return listening ? quint16(port_) : 0; }
    void Close() override;
    QString ErrorText() const override { return error_; }
    QByteArray PeekRequest(qint32 requestId, qsizetype maxBytes) const override {
        return openings.value(requestId).left(maxBytes);
    }
    void Refuse(qint32 requestId, const QString& reason) override {
        refusals.append({requestId, reason});
    }
    void Defer(qint32 requestId) override { deferrals.append(requestId); }

    QMap<qint32, QByteArray> openings;  // what the peer of a request has sent before it is taken
    QList<std::pair<qint32, QString>> refusals;  // every Refuse
    QList<qint32> deferrals;                     // every Defer
    QString localIP = QStringLiteral("127.0.0.1");
    bool listenFails = false;
    QString listenError = QStringLiteral("The bound address is already in use");
    bool listening = false;
    int closeCount = 0;
    int listenCount = 0;

private:
    qint32 port_ = 0;
    QString error_;
};

class FakeDataSocket : public DataSocket {
public:
    int State() const override { return peer > 0 ? 7 : 0; }
    void Close() override;
    bool Accept(qint32 requestId) override;
    QByteArray GetData() override;
    QByteArray GetRemainingData() override;
    bool SendData(const QByteArray& bytes) override;
    qint64 BytesToSend() const override { return unsent; }
    // Request n comes from 127.0.0.1, port 40000 + n.
    QString PeerAddress() const override;

    // Bytes that arrive from the peer; raises dataArrival.
    void arrive(const QByteArray& bytes);

    bool acceptFails = false;
    qint32 peer = 0;          // the accepted request, 0 when closed
    QByteArray inbox;         // received, not yet read
    QByteArray systemHeld;    // received after the inbox, beyond GetData's reach
    bool peerGone = false;    // the connection has ended, and the link not dropped it yet
    QList<QByteArray> sent;   // every SendData while connected
    qint64 unsent = 0;        // what BytesToSend reports
    int closeCount = 0;
};

class RecordingMessageBoxes : public MessageBoxes {
public:
    Answer show(const QString& text, const QString& title, Buttons buttons, Icon icon) override;

    struct Shown {
        QString text, title;
        Buttons buttons;
        Icon icon;
    };
    QList<Shown> shown;
    Answer answer = Answer::Ok;
    // Runs while the "box" is open, as the event loop would.
    std::function<void()> whileOpen;
};

class RecordingShellOpener : public ShellOpener {
public:
    bool open(const QString& target, QString* errorDescription, int* errorNumber) override;

    QStringList opened;  // every target handed over, also those that failed
    bool fails = false;  // the handler cannot be started
    std::function<void()> whileOpening;
};

// Stand-ins for every component of the main window, with handles to them once they are moved
// into the window.
struct FakeComponents {
    FakeComponents();

    Components components;
    FakeSerialPort& comm;
    FakeListenSocket& listener;
    FakeDataSocket& data;
    RecordingMessageBoxes& boxes;
    RecordingShellOpener& shell;
    bool notificationArea = true;  // whether the desktop has a tray
};

}  // namespace quillmere::test
