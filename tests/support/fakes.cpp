#include "support/fakes.h"

#include <QApplication>

namespace quillmere::test {

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "quillmere-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives until the test program ends
}

bool FakeSerialPort::SetPortOpen(bool open) {
    if (!open) {
        open_ = false;
        received_.clear();
        return true;
    }
    if (!opens || !acceptsPort(port_) || !acceptsSettings(settings_)) {
        error_ = openError;
        return false;
    }
    error_.clear();
    open_ = true;
    openedPorts.append(port_);
    return true;
}

bool FakeSerialPort::SetCommPort(qint16 number) {
    if (open_) return false;
    port_ = number;
    return true;
}

bool FakeSerialPort::SetSettings(const QString& settings) {
    if (open_) return false;
    settings_ = settings;
    return true;
}

int FakeSerialPort::InBufferCount() const { return int(qMin<qsizetype>(received_.size(), 32767)); }

QByteArray FakeSerialPort::Input() { return std::exchange(received_, {}); }

bool FakeSerialPort::Output(QByteArrayView bytes) {
    if (!open_) return false;
    written += bytes;
    return true;
}

void FakeSerialPort::receive(const QByteArray& bytes) {
    if (!open_) return;
    const bool wasEmpty = received_.isEmpty();
    received_ += bytes;
    if (wasEmpty) emit bytesWaiting();
}

bool FakeListenSocket::SetLocalPort(qint32 port) {
    if (port < 0 || port > 65535) return false;
    port_ = port;
    return true;
}

bool FakeListenSocket::Listen() {
    ++listenCount;
    listening = !listenFails;
    error_ = listening ? QString() : listenError;
    return listening;
}

void FakeListenSocket::Close() {
    ++closeCount;
    listening = false;
}

void FakeDataSocket::Close() {
    ++closeCount;
    peer = 0;
    peerGone = false;
    inbox.clear();
    systemHeld.clear();
}

bool FakeDataSocket::Accept(qint32 requestId) {
    if (acceptFails || peer != 0) return false;
    peer = requestId;
    return true;
}

QByteArray FakeDataSocket::GetData() { return std::exchange(inbox, {}); }

QByteArray FakeDataSocket::GetRemainingData() {
    return std::exchange(inbox, {}) + std::exchange(systemHeld, {});
}

bool FakeDataSocket::SendData(const QByteArray& bytes) {
    if (peer == 0 || peerGone) return false;
    sent.append(bytes);
    return true;
}

QString FakeDataSocket::PeerAddress() const {
    return peer > 0 ? QStringLiteral("127.0.0.1:%1").arg(40000 + peer) : QString();
}

void FakeDataSocket::arrive(const QByteArray& bytes) {
    inbox += bytes;
    emit dataArrival();
}

MessageBoxes::Answer RecordingMessageBoxes::show(const QString& text, const QString& title,
                                                 Buttons buttons, Icon icon) {
    shown.append({text, title, buttons, icon});
    if (whileOpen) whileOpen();
    return answer;
}

bool RecordingShellOpener::open(const QString& target, QString* errorDescription,
                                int* errorNumber) {
    opened.append(target);
    if (whileOpening) whileOpening();
    if (fails) {
        if (errorDescription) *errorDescription = QStringLiteral("no handler");
        if (errorNumber) *errorNumber = DesktopShellOpener::kHandlerMissing;
    }
    return !fails;
}

namespace {
template <typename T>
T& install(std::unique_ptr<T> made, auto& slot) {
    T& handle = *made;
    slot = std::move(made);
    return handle;
}
}  // namespace

FakeComponents::FakeComponents()
    : comm(install(std::make_unique<FakeSerialPort>(), components.COMM)),
      listener(install(std::make_unique<FakeListenSocket>(), components.TCPIP)),
      data(install(std::make_unique<FakeDataSocket>(), components.TCPIPLISTEN)),
      boxes(install(std::make_unique<RecordingMessageBoxes>(), components.boxes)),
      shell(install(std::make_unique<RecordingShellOpener>(), components.shell)) {
    components.windowCalls.notificationAreaAvailable = [this] { return notificationArea; };
}

}  // namespace quillmere::test
