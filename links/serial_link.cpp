#include "links/serial_link.h"

#include "status/status_words.h"
#include "text/numeric_text.h"
#include "wire/outbound_frames.h"

#include <memory>
#include <utility>

namespace quillmere {

// The frame leaves as a text made piece by piece: every piece must leave the encoder room enough
// to make progress, or an unfinished frame would read as complete.
static_assert(PiecewiseText::kMinRoom >= FrameEncoder::kMinRoom);

SerialLink::SerialLink(MainControls& controls, SerialPort& comm, DataSocket& dataSocket,
                       Module1::WaitClock clock)
    : controls_(controls), COMM(comm), TCPIPLISTEN(dataSocket), clock_(std::move(clock)) {
    connect(&controls_.INP_COMM_NO, &QLineEdit::textChanged, this, &SerialLink::APPLY_COMM);
    connect(&controls_.INP_COMM_CFG, &QLineEdit::textChanged, this, &SerialLink::APPLY_COMM);
    connect(&COMM, &SerialPort::bytesWaiting, &controls_.TIM_COMM, qOverload<>(&QTimer::start));
    // The poll declines while the companion is behind; each step it catches up brings it back.
    connect(&TCPIPLISTEN, &DataSocket::bytesSent, &controls_.TIM_COMM, qOverload<>(&QTimer::start));
    connect(&controls_.TIM_COMM, &QTimer::timeout, this, &SerialLink::TIM_COMM_Timer);
    // A device that fails while open (unplugged, hung up) is reopened at once, or shows as
    // "PORT ERROR" and is retried until it comes back.
    connect(&COMM, &SerialPort::deviceFailed, this, &SerialLink::portFailed);
    retry_.setInterval(kRetryIntervalMs);
    connect(&retry_, &QTimer::timeout, this, [this] { reopen(true); });
}

void SerialLink::APPLY_COMM() { reopen(false); }

void SerialLink::reopen(bool recovering) {
    COMM.SetPortOpen(false);  // closing a closed port is harmless; a failure is of no consequence
    controls_.PORT_MSG.setCaption(port_status::kOpen);
    controls_.PORT_MSG.setBackColor(look::kGreen);
    if (const QString failure = openPort(); !failure.isEmpty()) {
        showPortError(failure);
        return;
    }
    controls_.PORT_MSG.setReason(status_reason::portOpen(portName(), COMM.Settings()));
    retry_.stop();
    recovering_ = recovering;
    openedAt_.start();
}

void SerialLink::portFailed(const QString& reason) {
    if (recovering_ && openedAt_.elapsed() < retry_.interval()) {
        COMM.SetPortOpen(false);
        showPortError(status_reason::portFailed(portName(), reason));
        return;
    }
    reopen(true);
}

void SerialLink::showPortError(const QString& reason) {
    controls_.PORT_MSG.setCaption(port_status::kError, reason);
    controls_.PORT_MSG.setBackColor(look::kRed);
    if (!retry_.isActive()) retry_.start();
}

QString SerialLink::openPort() {
    const QString number = controls_.INP_COMM_NO.text();
    const std::optional<qint16> read = readInt16(number);
    if (!read || !COMM.SetCommPort(*read)) return status_reason::noSuchPort(number);
    const QString settings = controls_.INP_COMM_CFG.text();
    if (!COMM.SetSettings(settings)) return status_reason::unusableSettings(settings);
    if (!COMM.SetPortOpen(true)) return status_reason::portFailed(portName(), COMM.ErrorText());
    return {};
}

QString SerialLink::portName() const {
    return status_reason::portName(COMM.CommPort(), COMM.DevicePath());
}

void SerialLink::TIM_COMM_Timer() {
    if (COMM.InBufferCount() == 0) return;
    if (TCPIPLISTEN.BytesToSend() > lastFrameBytes_) return;
    Module1::WAIT_SECONDS(kSettleSeconds, clock_);
    // The burst in the blocks the port keeps it in: a long one is not copied into one block.
    QList<QByteArray> burst = COMM.InputBlocks();
    qint64 bytes = 0;
    for (const QByteArray& block : std::as_const(burst)) bytes += block.size();
    if (bytes == 0) return;  // the port closed under the poll
    // Without a connected companion the frame is dropped: stale serial data delivered late would
    // surprise more than it helps. The frame of a long burst is up to five times its size, so it
    // is made piece by piece as it leaves.
    auto frame = std::make_shared<FrameEncoder>(std::move(burst));
    lastFrameBytes_ = frame->size();
    if (TCPIPLISTEN.SendText({frame->size(), [frame](char* out, qsizetype room) {
                                  return frame->encodeInto(out, room);
                              }})) {
        emit burstSent(bytes);
    }
}

}  // namespace quillmere
