#include "app/real_parts.h"

#include <memory>

#include "device/qt_serial_port.h"
#include "host/journal.h"
#include "network/qt_data_socket.h"
#include "network/qt_listen_socket.h"
#include "wire/outbound_frames.h"

namespace quillmere {

// The device-to-companion path lets the frame of the longest burst wait to be sent while it makes
// the next; the data socket must not take that for a companion that stopped reading.
static_assert(QtDataSocket::kMaxUnsentBytes > longestFrameSize(QtSerialPort::kBufferCap));

BridgeParts realBridgeParts(const Environment& environment) {
    BridgeParts parts;
    parts.serialPort = std::make_unique<QtSerialPort>(environment.lineControl);
    auto listener = std::make_unique<QtListenSocket>(environment.listening);
    parts.connection = std::make_unique<QtDataSocket>(*listener);
    parts.waitingRoom = listener.get();
    parts.listener = std::move(listener);
    parts.statusLines = writeStandardErrorLine;
    return parts;
}

}  // namespace quillmere
