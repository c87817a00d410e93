/*
 * Fakes for the bridge's serial port, listening socket, data socket and message boxes. Each
 * records what the bridge asks of it and lets a test trigger what the real part would report.
 * FakeBridgeParts makes one of each, moves them into a BridgeParts and keeps references, so a test
 * can build a Bridge from the parts and still steer the fakes. The listener judges offered
 * connections with Admission::judge, so its refusals and deferrals follow the program's own rule.
 */
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstring>

#include "network/admission.h"

namespace quillmere::test {

Peer peerAt(const char* address, quint16 port) {
    return {QHostAddress(QString::fromLatin1(address)), port};
}

PiecewiseText piecewise(const QByteArray& bytes) {
    // The lambda holds its own copy of the bytes and a read offset. Each call copies at most room
    // bytes and returns 0 once all are out: 10 bytes with room 4 give 4, 4, 2, 0.
    return {bytes.size(), [bytes, at = qsizetype{0}](char* out, qsizetype room) mutable {
                const qsizetype n = std::min(room, bytes.size() - at);
                std::memcpy(out, bytes.constData() + at, static_cast<std::size_t>(n));
                at += n;
                return n;
            }};
}

QByteArray joined(const QList<QByteArray>& blocks) {
    QByteArray all;
    for (const QByteArray& block : blocks) all.append(block);
    return all;
}

QByteArray madeWhole(PiecewiseText text) {
    // kMinRoom extra bytes keep room for next even at the end. The loop stops when next returns 0,
    // and the result is cut to what was made.
    QByteArray whole(text.size + PiecewiseText::kMinRoom, Qt::Uninitialized);
    qsizetype made = 0;
    while (const qsizetype n = text.next(whole.data() + made, whole.size() - made)) made += n;
    whole.truncate(made);
    return whole;
}

void ensureApplication() {
    // An application that already exists, such as a widgets application, is used as it is.
    if (QCoreApplication::instance()) return;
    // Static because QCoreApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "quillmere-test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives until the test program ends
}

bool FakeSerialPort::open() {
    // Opening fails, with openError as the error text, when opening is switched off or the
    // selected port or current settings are refused.
    if (!opens || !acceptsPort(port_) || !acceptsSettings(settings_)) {
        error_ = openError;
        return false;
    }
    error_.clear();
    open_ = true;
    openedPorts.append(port_);
    return true;
}

void FakeSerialPort::close() {
    open_ = false;
    received_.clear();
}

bool FakeSerialPort::selectDevice(qint16 comNumber) {
    // The device cannot be changed while open, so a change of port needs a close first.
    if (open_) return false;
    port_ = comNumber;
    return true;
}

bool FakeSerialPort::applySettings(const SerialSettings& settings) {
    // While open, refused settings fail and the old ones stay, while accepted ones are logged.
    // While closed, any settings are stored and are checked at the next open.
    if (open_) {
        if (!acceptsSettings(settings)) return false;
        settingsWhileOpen.append(settings);
    }
    settings_ = settings;
    return true;
}

QList<QByteArray> FakeSerialPort::takeInput() {
    // All received bytes are handed over as one block, or an empty list when nothing waits.
    QByteArray all = std::exchange(received_, {});
    return all.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{std::move(all)};
}

bool FakeSerialPort::write(QByteArrayView bytes) {
    if (!open_) return false;
    written += bytes;
    return true;
}

void FakeSerialPort::receive(const QByteArray& bytes) {
    // Bytes that arrive while the port is closed are dropped.
    if (!open_) return;
    const bool wasEmpty = received_.isEmpty();
    received_ += bytes;
    // bytesWaiting fires only when the buffer goes from empty to filled, so further bytes before
    // takeInput raise no second signal.
    if (wasEmpty) emit bytesWaiting();
}

bool FakeListenSocket::setPort(qint32 port) {
    if (port < 0 || port > 65535) return false;
    port_ = port;
    return true;
}

bool FakeListenSocket::listen() {
    ++listenCount;
    // With looksUp set, listen only starts a lookup and reports success; endLookup decides whether
    // listening follows.
    if (looksUp) {
        lookingUp = true;
        error_.clear();
        return true;
    }
    listening = !listenFails;
    error_ = listening ? QString() : listenError;
    return listening;
}

void FakeListenSocket::endLookup(const QString& failure) {
    lookingUp = false;
    listening = failure.isEmpty() && !listenFails;
    // A lookup failure becomes the error text. Otherwise the error is listenError when listenFails
    // is set, and empty on success.
    error_ = !failure.isEmpty() ? failure : listening ? QString() : listenError;
    emit lookupEnded();
}

void FakeListenSocket::close() {
    ++closeCount;
    listening = false;
    lookingUp = false;
    // Lets a test act at the point where the real socket's closing would raise events.
    if (whenClosed) whenClosed();
}

bool FakeListenSocket::mayTake(qint32 requestId) {
    // Judges what the peer has sent so far, which is empty when no opening is recorded, and
    // whether a companion is served, which counts as false when no callback is set.
    const Admission::Judgement judgement =
        Admission::judge(openings.value(requestId), companionServed_ && companionServed_());
    switch (judgement.step) {
        case Admission::Step::Refuse:
            refusals.append({requestId, refusalText(*judgement.refusal)});
            return false;
        case Admission::Step::Defer:
            deferrals.append(requestId);
            return false;
        case Admission::Step::Raise:
            break;
    }
    return true;
}

void FakeListenSocket::offer(qint32 requestId) {
    if (mayTake(requestId)) emit connectionRequest(requestId);
}

qint32 FakeListenSocket::endNewestDeferral() {
    // Removes the newest waiting connection and judges it again. Returns its id when it may be
    // taken, otherwise 0.
    if (waiting.isEmpty()) return 0;
    const qint32 requestId = waiting.takeLast();
    return mayTake(requestId) ? requestId : 0;
}

void FakeDataSocket::close() {
    const std::optional<Peer> left = peer();
    if (left) ++closeCount;
    // Unread bytes, the inbox first and then systemHeld, go out with the peer in released. No
    // signal fires when nothing was accepted.
    const QByteArray rest = std::exchange(inbox, {}) + std::exchange(systemHeld, {});
    accepted = 0;
    peerGone = false;
    if (left) emit released(*left, rest);
}

bool FakeDataSocket::accept(qint32 requestId) {
    // One connection at a time: a second accept before close fails.
    if (acceptFails || accepted != 0) return false;
    accepted = requestId;
    return true;
}

QByteArray FakeDataSocket::takeReceived() {
    return std::exchange(inbox, {});
}

bool FakeDataSocket::send(PiecewiseText text) {
    if (accepted == 0 || peerGone) return false;
    sent.append(madeWhole(std::move(text)));
    return true;
}

std::optional<Peer> FakeDataSocket::peer() const {
    if (accepted == 0) return std::nullopt;
    return peerAt("127.0.0.1", quint16(40000 + accepted));
}

void FakeDataSocket::arrive(const QByteArray& bytes) {
    if (accepted == 0) return;  // nothing arrives without a connection
    inbox += bytes;
    emit dataReceived();
}

void RecordingMessageBoxes::open(const QString& text, const QString& title, Buttons buttons,
                                 Icon icon, const QObject* context, Answered answered) {
    shown.append({text, title, buttons, icon});
    // hasContext separates 'no context given' from 'context destroyed'. The QPointer turns null
    // when its object is destroyed, and then the answer is not delivered.
    up_.append({context != nullptr, context, std::move(answered)});
}

void RecordingMessageBoxes::close(Answer answer) {
    ASSERT_FALSE(up_.isEmpty()) << "no box is up";
    const Up box = up_.takeLast();
    if (box.answered && (!box.hasContext || box.context)) box.answered(answer);
}

void runWatchdog(NetworkLink& link) {
    link.restartListeningIfIdle();
    // Waits until the pending restart is done, letting the event loop run the close and the new
    // listen.
    waitFor([&] { return !link.isRestartPending(); });
}

namespace {
template <typename T>
T& install(std::unique_ptr<T> made, auto& slot) {
    // A reference is taken before ownership moves into the slot, so the fixture can keep using the
    // object.
    T& handle = *made;
    slot = std::move(made);
    return handle;
}
}  // namespace

FakeBridgeParts::FakeBridgeParts()
    : comm(install(std::make_unique<FakeSerialPort>(), parts.serialPort)),
      listener(install(std::make_unique<FakeListenSocket>(), parts.listener)),
      data(install(std::make_unique<FakeDataSocket>(), parts.connection)),
      boxes(install(std::make_unique<RecordingMessageBoxes>(), parts.boxes)) {
    // The listener also serves the bridge as its waiting room.
    parts.waitingRoom = &listener;
    // Status lines are collected as text only; the severity is dropped.
    parts.statusLines = [this](LineSeverity, const QString& line) { lines << line; };
}

}  // namespace quillmere::test
