#include "bridge/companion_to_device.h"

#include <utility>

#include "device/qt_serial_port.h"

namespace quillmere {

// What waits for the line never outgrows what the serial side keeps of the device's input.
static_assert(CompanionToDevice::kMaxWaitingRestBytes <= QtSerialPort::kBufferCap);

CompanionToDevice::CompanionToDevice(Gate& gate, SerialPort& serialPort)
    : gate_(gate), serialPort_(serialPort) {
    connect(&gate_, &Gate::dataReceived, this, &CompanionToDevice::readFromCompanion);
    connect(&gate_, &Gate::connectionEnded, this, &CompanionToDevice::takeRest);
    connect(&serialPort_, &SerialPort::outputDrained, this, &CompanionToDevice::readFromCompanion);
}

void CompanionToDevice::readFromCompanion() {
    // The rests of ended connections go first; what is sent now waits in the socket until the
    // port has drained.
    if (!writeWaitingRests() || serialPort_.bytesToWrite() > kMaxSerialBacklog) return;
    const QByteArray arrival = gate_.takeReceived();
    if (arrival.isEmpty()) return;
    if (trace_) trace_->recordBytes(TraceDirection::FromCompanion, arrival);
    decode(arrival, [this](const QList<QByteArray>& payloads) { writeToSerialPort(payloads); });
}

void CompanionToDevice::decode(const QByteArray& arrival,
                               const std::function<void(const QList<QByteArray>&)>& take) {
    const DecodeResult result = inbound_.feed(arrival);
    take(result.payloads);
    if (!result.badPacket) return;
    if (trace_) trace_->recordEvent(QStringLiteral("bad packet"), result.badPacketText);
    emit badPacket(result.badPacketText);
}

void CompanionToDevice::writeToSerialPort(const QList<QByteArray>& payloads) {
    for (const QByteArray& payload : payloads) {
        // With the port closed the payload is lost, as nothing can take it.
        if (!serialPort_.write(payload)) continue;
        if (trace_) trace_->recordBytes(TraceDirection::ToDevice, payload);
        emit payloadWritten(payload.size());
    }
}

void CompanionToDevice::keepRest(const QList<QByteArray>& payloads, const Peer& peer) {
    qint64 dropped = 0;
    for (const QByteArray& payload : payloads) {
        // Once one payload is dropped, so is everything after it: the line gets a whole start.
        if (dropped == 0 && waitingRestBytes_ + payload.size() <= kMaxWaitingRestBytes) {
            waitingRests_.push_back(payload);
            waitingRestBytes_ += payload.size();
        } else {
            dropped += payload.size();
        }
    }
    if (dropped == 0) return;
    if (trace_) {
        trace_->recordEvent(QStringLiteral("rest dropped ") + peerText(peer) +
                            QStringLiteral(": %1 bytes").arg(dropped));
    }
    emit restDropped(peer, dropped);
}

bool CompanionToDevice::writeWaitingRests() {
    while (!waitingRests_.empty() && serialPort_.bytesToWrite() <= kMaxSerialBacklog) {
        const QByteArray payload = std::move(waitingRests_.front());
        waitingRests_.pop_front();
        waitingRestBytes_ -= payload.size();
        writeToSerialPort({payload});
    }
    return waitingRests_.empty();
}

void CompanionToDevice::takeRest(const Peer& peer, const QByteArray& rest) {
    if (trace_ && !rest.isEmpty()) trace_->recordBytes(TraceDirection::FromCompanion, rest);
    if (!rest.isEmpty())
        decode(rest, [&](const QList<QByteArray>& payloads) { keepRest(payloads, peer); });
    // The next connection's stream begins afresh.
    inbound_.clear();
    writeWaitingRests();
}

}  // namespace quillmere
