#pragma once

#include <QString>

#include "links/network_link.h"
#include "links/serial_link.h"
#include "links/traffic_counters.h"
#include "serial/serial_port.h"
#include "sockets/tcp_socket.h"

namespace quillmere {

// The program's state as `quillmere --status` prints it, one item a line: the two status words,
// the companion, the port and its settings, the listening address, what passed each way since
// start, the last error line (`lastError`, empty for none) and where the traffic is recorded.
QString statusReport(const SerialLink& serial, const NetworkLink& network,
                     const SerialPort& serialPort, const ListenSocket& listenSocket,
                     const DataSocket& dataSocket, const TrafficCounters& traffic,
                     const QString& lastError, const TrafficTrace& trace);

}  // namespace quillmere
