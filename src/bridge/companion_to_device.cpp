#include "bridge/companion_to_device.h"

#include <utility>

#include "device/qt_serial_port.h"
#include "network/refusal.h"

namespace quillmere {

// What waits for the line never outgrows what the serial side keeps of the device's input.
static_assert(CompanionToDevice::kMaxWaitingRestBytes <= QtSerialPort::kBufferCap);

CompanionToDevice::CompanionToDevice(DataSocket& dataSocket, SerialPort& serialPort)
    : connection_(dataSocket), serialPort_(serialPort) {
    connect(&connection_, &DataSocket::dataReceived, this, &CompanionToDevice::readFromCompanion);
    connect(&serialPort_, &SerialPort::outputDrained, this, &CompanionToDevice::readFromCompanion);
}

void CompanionToDevice::forgetConnection() {
    inbound_.clear();
    opening_.clear();
    openingJudged_ = false;
    peer_.reset();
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
    if (!peer_) peer_ = connection_.peer();
    // The rests of ended connections go first; what is sent now waits in the socket until the
    // port has drained.
    if (!writeWaitingRests() || serialPort_.bytesToWrite() > kMaxSerialBacklog) return;
    const QByteArray received = connection_.takeReceived();
    const bool wasConnected = connection_.isConnected();
    const std::optional<QByteArray> arrival = judgedArrival(received);
    if (arrival)
        writeToSerialPort(decode(*arrival));
    else if (wasConnected && !connection_.isConnected())
        emit connectionEnded();  // refused for its opening
}

QList<QByteArray> CompanionToDevice::decode(const QByteArray& arrival) {
    DecodeResult result = inbound_.feed(arrival);
    if (result.badPacket) {
        if (trace_) trace_->recordEvent(QStringLiteral("bad packet"), result.badPacketText);
        emit badPacket(result.badPacketText);
    }
    return std::move(result.payloads);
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

void CompanionToDevice::dropConnection() {
    const Peer peer = connection_.peer().value_or(peer_.value_or(Peer{}));
    const QByteArray received = connection_.takeRemaining();
    const std::optional<QByteArray> remaining = judgedArrival(received);
    if (connection_.isConnected()) connection_.close();
    if (remaining) keepRest(decode(*remaining), peer);
    forgetConnection();
    writeWaitingRests();
}

}  // namespace quillmere
