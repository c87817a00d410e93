#pragma once

#include <QObject>

#include "bridge/companion_to_device.h"
#include "bridge/device_to_companion.h"

namespace quillmere {

// What has passed the bridge since the program started, for its status report.
class TrafficCounters : public QObject {
    Q_OBJECT
  public:
    TrafficCounters(const DeviceToCompanion& toCompanion, const CompanionToDevice& toDevice);

    qint64 serialToNetworkBytes() const { return serialToNetworkBytes_; }  // sent to a companion
    qint64 networkToSerialBytes() const { return networkToSerialBytes_; }  // payload bytes written
    qint64 packetsWritten() const { return packetsWritten_; }
    qint64 badPackets() const { return badPackets_; }  // arrivals that held a bad packet

  private:
    qint64 serialToNetworkBytes_ = 0;
    qint64 networkToSerialBytes_ = 0;
    qint64 packetsWritten_ = 0;
    qint64 badPackets_ = 0;
};

}  // namespace quillmere
