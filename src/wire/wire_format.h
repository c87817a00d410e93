#pragma once

#include <QByteArrayView>

// The two formats on the TCP connection with the companion. Outbound, each burst of serial bytes
// becomes one frame: the frame header, then "[n]" for every byte n (outbound_frames.h). Inbound,
// packets are payload + four-digit checksum + packet marker; frame headers anywhere in an arrival
// are ignored (inbound_packets.h).

namespace quillmere {

inline constexpr char kFrameHeaderBytes[] =
    "\xDD\xFE"
    "QELSA"
    "\x01\xFE\xDE";
inline constexpr QByteArrayView kFrameHeader{kFrameHeaderBytes, 10};
inline constexpr QByteArrayView kPacketMarker{"{PAQ_Korvenstaler}"};

}  // namespace quillmere
