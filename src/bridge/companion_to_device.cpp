#include "bridge/companion_to_device.h"

#include <utility>

#include "network/refusal.h"

namespace quillmere {

CompanionToDevice::CompanionToDevice(DataSocket& dataSocket, SerialPort& serialPort)
    : connection_(dataSocket), serialPort_(serialPort) {
    connect(&connection_, &DataSocket::dataReceived, this, &CompanionToDevice::readFromCompanion);
    connect(&serialPort_, &SerialPort::outputDrained, this, &CompanionToDevice::readFromCompanion);
}

void CompanionToDevice::forgetConnection() {
    inbound_.clear();
    opening_.clear();
    openingJudged_ = false;
}

std::optional<QByteArray> CompanionToDevice::judgedArrival(QByteArray arrival) {
    if (trace_ && !arrival.isEmpty()) trace_->recordBytes(TraceDirection::FromCompanion, arrival);
    if (openingJudged_) return arrival;
    opening_ += arrival;
    const Opening opening = judgeOpening(opening_);
    if (opening == Opening::NeedMore) return std::nullopt;
    if (const std::optional<Refusal> refusal = openingRefusal(opening)) {
        const Peer peer = connection_.peer().value_or(Peer{});
        connection_.close();
        forgetConnection();
        emit refused(peer, refusalText(*refusal));
        emit companionRefused();
        return std::nullopt;
    }
    openingJudged_ = true;
    return std::exchange(opening_, {});
}

void CompanionToDevice::readFromCompanion() {
    // The rest waits in the socket until the port has drained.
    if (serialPort_.bytesToWrite() > kMaxSerialBacklog) return;
    const QByteArray received = connection_.takeReceived();
    const bool wasConnected = connection_.isConnected();
    const std::optional<QByteArray> arrival = judgedArrival(received);
    if (arrival)
        decode(*arrival);
    else if (wasConnected && !connection_.isConnected())
        emit connectionEnded();  // refused for its opening
}

void CompanionToDevice::decode(const QByteArray& arrival) {
    const DecodeResult result = inbound_.feed(arrival);
    writeToSerialPort(result.payloads);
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

void CompanionToDevice::dropConnection() {
    const QByteArray received = connection_.takeRemaining();
    const std::optional<QByteArray> remaining = judgedArrival(received);
    if (connection_.isConnected()) connection_.close();
    if (remaining) decode(*remaining);
    forgetConnection();
}

}  // namespace quillmere
