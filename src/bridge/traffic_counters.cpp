/*
 * Keeps running totals of bridge traffic by adding up what the two direction objects report in
 * their signals.
 */
#include "bridge/traffic_counters.h"

namespace quillmere {

TrafficCounters::TrafficCounters(const DeviceToCompanion& toCompanion,
                                 const CompanionToDevice& toDevice) {
    connect(&toCompanion, &DeviceToCompanion::burstSent, this,
            [this](qint64 bytes) { serialToNetworkBytes_ += bytes; });
    // One signal adds the payload bytes and counts one packet, so both totals move together.
    connect(&toDevice, &CompanionToDevice::payloadWritten, this, [this](qint64 bytes) {
        networkToSerialBytes_ += bytes;
        ++packetsWritten_;
    });
    connect(&toDevice, &CompanionToDevice::badPacket, this, [this] { ++badPackets_; });
}

}  // namespace quillmere
