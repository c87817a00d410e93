#include "links/serial_link.h"

#include <memory>
#include <utility>

#include "status/status_words.h"
#include "text/numeric_text.h"
#include "wire/outbound_frames.h"

namespace quillmere {

// The frame leaves as a text made piece by piece: every piece must leave the encoder room enough
// to make progress, or an unfinished frame would read as complete.
static_assert(PiecewiseText::kMinRoom >= FrameEncoder::kMinRoom);

SerialLink::SerialLink(MainControls& controls, SerialPort& serialPort, DataSocket& dataSocket,
                       WaitClock clock)
    : controls_(controls),
      serialPort_(serialPort),
      connection_(dataSocket),
      clock_(std::move(clock)) {
    connect(&controls_.comNumberEdit, &QLineEdit::textChanged, this, &SerialLink::reopenPort);
    connect(&controls_.comSettingsEdit, &QLineEdit::textChanged, this, &SerialLink::reopenPort);
    connect(&serialPort_, &SerialPort::bytesWaiting, &controls_.serialPollTimer,
            qOverload<>(&QTimer::start));
    // The poll declines while the companion is behind; each step it catches up brings it back.
    connect(&connection_, &DataSocket::bytesSent, &controls_.serialPollTimer,
            qOverload<>(&QTimer::start));
    connect(&controls_.serialPollTimer, &QTimer::timeout, this, &SerialLink::pollSerialPort);
    // A device that fails while open (unplugged, hung up) is reopened at once, or shows as
    // "PORT ERROR" and is retried until it comes back.
    connect(&serialPort_, &SerialPort::deviceFailed, this, &SerialLink::portFailed);
    retry_.setInterval(kRetryIntervalMs);
    connect(&retry_, &QTimer::timeout, this, [this] { reopen(true); });
}

void SerialLink::reopenPort() {
    reopen(false);
}

void SerialLink::reopen(bool recovering) {
    // Closing a closed port is harmless; a failure is of no consequence.
    serialPort_.setOpen(false);
    controls_.portStatusLabel.setCaption(port_status::kOpen);
    controls_.portStatusLabel.setBackColor(look::kGreen);
    if (const QString failure = openPort(); !failure.isEmpty()) {
        showPortError(failure);
        return;
    }
    controls_.portStatusLabel.setReason(
        status_reason::portOpen(portName(), serialPort_.settings()));
    retry_.stop();
    recovering_ = recovering;
    openedAt_.start();
}

void SerialLink::portFailed(const QString& reason) {
    if (recovering_ && openedAt_.elapsed() < retry_.interval()) {
        serialPort_.setOpen(false);
        showPortError(status_reason::portFailed(portName(), reason));
        return;
    }
    reopen(true);
}

void SerialLink::showPortError(const QString& reason) {
    controls_.portStatusLabel.setCaption(port_status::kError, reason);
    controls_.portStatusLabel.setBackColor(look::kRed);
    if (!retry_.isActive()) retry_.start();
}

QString SerialLink::openPort() {
    const QString number = controls_.comNumberEdit.text();
    const std::optional<qint16> read = readInt16(number);
    if (!read || !serialPort_.setComNumber(*read)) return status_reason::noSuchPort(number);
    const QString settings = controls_.comSettingsEdit.text();
    if (!serialPort_.setSettings(settings)) return status_reason::unusableSettings(settings);
    if (!serialPort_.setOpen(true))
        return status_reason::portFailed(portName(), serialPort_.errorText());
    return {};
}

QString SerialLink::portName() const {
    return status_reason::portName(serialPort_.comNumber(), serialPort_.devicePath());
}

void SerialLink::pollSerialPort() {
    if (!serialPort_.hasInput()) return;
    if (connection_.bytesToSend() > lastFrameBytes_) return;
    waitSeconds(kSettleSeconds, clock_);
    // The burst in the blocks the port keeps it in: a long one is not copied into one block.
    QList<QByteArray> burst = serialPort_.takeInput();
    qint64 bytes = 0;
    for (const QByteArray& block : std::as_const(burst)) bytes += block.size();
    if (bytes == 0) return;  // the port closed under the poll
    // Without a connected companion the frame is dropped: stale serial data delivered late would
    // surprise more than it helps. The frame of a long burst is up to five times its size, so it
    // is made piece by piece as it leaves.
    auto frame = std::make_shared<FrameEncoder>(std::move(burst));
    lastFrameBytes_ = frame->size();
    if (connection_.send({frame->size(), [frame](char* out, qsizetype room) {
                              return frame->encodeInto(out, room);
                          }})) {
        emit burstSent(bytes);
    }
}

}  // namespace quillmere
