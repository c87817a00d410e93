#include "bridge/device_to_companion.h"

#include <memory>
#include <utility>

#include "wire/outbound_frames.h"

namespace quillmere {

// The frame leaves as a text made piece by piece: every piece must leave the encoder room enough
// to make progress, or an unfinished frame would read as complete.
static_assert(PiecewiseText::kMinRoom >= FrameEncoder::kMinRoom);

DeviceToCompanion::DeviceToCompanion(SerialPort& serialPort, DataSocket& dataSocket)
    : serialPort_(serialPort), connection_(dataSocket) {
    // The poll runs when the port reports waiting bytes rather than on a clock, so an idle
    // program does not wake up; a zero single-shot merges reports that come meanwhile.
    poll_.setSingleShot(true);
    poll_.setInterval(0);
    connect(&poll_, &QTimer::timeout, this, &DeviceToCompanion::poll);
    connect(&serialPort_, &SerialPort::bytesWaiting, &poll_, qOverload<>(&QTimer::start));
    // The poll declines while the companion is behind; each step it catches up brings it back.
    connect(&connection_, &DataSocket::bytesSent, &poll_, qOverload<>(&QTimer::start));
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &DeviceToCompanion::sendBurst);
}

void DeviceToCompanion::stop() {
    poll_.stop();
    settle_.stop();
}

bool DeviceToCompanion::companionBehind() const {
    return connection_.bytesToSend() > lastFrameBytes_;
}

void DeviceToCompanion::poll() {
    if (settle_.isActive() || !serialPort_.hasInput() || companionBehind()) return;
    settle_.start();
}

void DeviceToCompanion::sendBurst() {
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
