#pragma once

#include <QString>

#include "bridge/network_link.h"
#include "bridge/serial_link.h"
#include "bridge/traffic_counters.h"
#include "device/serial_port.h"
#include "network/tcp_socket.h"

namespace quillmere {

// The program's state as `quillmere --status` prints it, one item a line: the two status words,
// the companion, the port and its settings, the listening address, what passed each way since
// start, the last error line (`lastError`, empty for none) and where the traffic is recorded.
QString statusReport(const SerialLink& serial, const NetworkLink& network,
                     const SerialPort& serialPort, const ListenSocket& listenSocket,
                     const DataSocket& dataSocket, const TrafficCounters& traffic,
                     const QString& lastError, const TrafficTrace& trace);

}  // namespace quillmere
