#include "bridge/serial_link.h"

#include <memory>
#include <utility>

#include "wire/numeric_text.h"
#include "wire/outbound_frames.h"

namespace quillmere {

// The frame leaves as a text made piece by piece: every piece must leave the encoder room enough
// to make progress, or an unfinished frame would read as complete.
static_assert(PiecewiseText::kMinRoom >= FrameEncoder::kMinRoom);

SerialLink::SerialLink(SerialPort& serialPort, DataSocket& dataSocket)
    : serialPort_(serialPort), connection_(dataSocket) {
    // The poll runs when the port reports waiting bytes rather than on a clock, so an idle
    // program does not wake up; a zero single-shot merges reports that come meanwhile.
    poll_.setSingleShot(true);
    poll_.setInterval(0);
    connect(&poll_, &QTimer::timeout, this, &SerialLink::poll);
    connect(&serialPort_, &SerialPort::bytesWaiting, &poll_, qOverload<>(&QTimer::start));
    // The poll declines while the companion is behind; each step it catches up brings it back.
    connect(&connection_, &DataSocket::bytesSent, &poll_, qOverload<>(&QTimer::start));
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &SerialLink::sendBurst);
    // A device that fails while open (unplugged, hung up) is reopened at once, or shows as
    // "PORT ERROR" and is retried until it comes back.
    connect(&serialPort_, &SerialPort::deviceFailed, this, &SerialLink::portFailed);
    retry_.setInterval(kRetryIntervalMs);
    connect(&retry_, &QTimer::timeout, this, [this] { reopen(true); });
    edits_.setSingleShot(true);
    edits_.setInterval(kEditSettleMs);
    connect(&edits_, &QTimer::timeout, this, &SerialLink::applyEdits);
}

void SerialLink::setComNumberText(const QString& text) {
    if (text == comNumberText_) return;
    comNumberText_ = text;
    comNumber_ = readInt16(text);
    emit comNumberTextChanged(text);
    edits_.start();
}

void SerialLink::setSettingsText(const QString& text) {
    if (text == settingsText_) return;
    settingsText_ = text;
    settings_ = parseSerialSettings(text);
    emit settingsTextChanged(text);
    edits_.start();
}

void SerialLink::applyEdits() {
    // New line settings for the device that is open go to it as it stays open: closing and
    // opening would drop its modem lines, and reset a board that resets on DTR.
    if (serialPort_.isOpen() && comNumber_ == serialPort_.comNumber() && settings_ &&
        serialPort_.applySettings(*settings_)) {
        setStatus(PortState::Open, status_reason::portOpen(portName(), settingsText_));
        return;
    }
    reopen(false);
}

void SerialLink::reopenPort() {
    reopen(false);
}

void SerialLink::reopen(bool recovering) {
    edits_.stop();
    // Closing a closed port is harmless; a failure is of no consequence.
    serialPort_.close();
    if (const QString failure = openPort(); !failure.isEmpty()) {
        showPortError(failure);
        return;
    }
    retry_.stop();
    recovering_ = recovering;
    openedAt_.start();
    setStatus(PortState::Open, status_reason::portOpen(portName(), settingsText_));
    // Told once, not at every reopening of the same device.
    if (const QString refusal = serialPort_.lineRefusal(); refusal != lineRefusal_) {
        lineRefusal_ = refusal;
        if (!refusal.isEmpty()) emit lineRefused(portName() + QStringLiteral(": ") + refusal);
    }
}

void SerialLink::portFailed(const QString& reason) {
    if (recovering_ && openedAt_.elapsed() < retry_.interval()) {
        serialPort_.close();
        showPortError(status_reason::portFailed(portName(), reason));
        return;
    }
    reopen(true);
}

void SerialLink::setStatus(PortState state, const QString& reason) {
    status_ = {state, reason};
    emit statusChanged();
}

void SerialLink::showPortError(const QString& reason) {
    setStatus(PortState::Error, reason);
    if (!retry_.isActive()) retry_.start();
}

QString SerialLink::openPort() {
    if (!comNumber_ || !serialPort_.selectDevice(*comNumber_))
        return status_reason::noSuchPort(comNumberText_);
    if (!settings_ || !serialPort_.applySettings(*settings_))
        return status_reason::unusableSettings(settingsText_);
    if (!serialPort_.open()) return status_reason::portFailed(portName(), serialPort_.errorText());
    return {};
}

QString SerialLink::portName() const {
    return status_reason::portName(serialPort_.comNumber(), serialPort_.devicePath());
}

void SerialLink::stop() {
    edits_.stop();
    poll_.stop();
    settle_.stop();
    retry_.stop();
}

bool SerialLink::companionBehind() const {
    return connection_.bytesToSend() > lastFrameBytes_;
}

void SerialLink::poll() {
    if (settle_.isActive() || !serialPort_.hasInput() || companionBehind()) return;
    settle_.start();
}

void SerialLink::sendBurst() {
    // A companion that fell behind during the settle brings the poll back as it catches up.
    if (companionBehind()) return;
    // The burst in the blocks the port keeps it in: a long one is not copied into one block.
    QList<QByteArray> burst = serialPort_.takeInput();
    qint64 bytes = 0;
    for (const QByteArray& block : std::as_const(burst)) bytes += block.size();
    if (bytes == 0) return;  // the port closed during the settle
    if (trace_) trace_->recordBlocks(TraceDirection::FromDevice, burst);
    // Without a connected companion the frame is dropped: stale serial data delivered late would
    // surprise more than it helps. The frame of a long burst is up to five times its size, so it
    // is made piece by piece as it leaves.
    auto frame = std::make_shared<FrameEncoder>(std::move(burst));
    lastFrameBytes_ = frame->size();
    if (connection_.send({frame->size(), [frame](char* out, qsizetype room) {
                              return frame->encodeInto(out, room);
                          }})) {
        if (trace_) trace_->recordFrame(lastFrameBytes_, bytes);
        emit burstSent(bytes);
    }
}

}  // namespace quillmere
