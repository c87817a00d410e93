#include "bridge/traffic_counters.h"

namespace quillmere {

TrafficCounters::TrafficCounters(const DeviceToCompanion& toCompanion, const NetworkLink& network) {
    connect(&toCompanion, &DeviceToCompanion::burstSent, this,
            [this](qint64 bytes) { serialToNetworkBytes_ += bytes; });
    connect(&network, &NetworkLink::payloadWritten, this, [this](qint64 bytes) {
        networkToSerialBytes_ += bytes;
        ++packetsWritten_;
    });
    connect(&network, &NetworkLink::badPacket, this, [this] { ++badPackets_; });
}

}  // namespace quillmere
