#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include "wire/wire_format.h"

// Inbound: the packets the companion sends, and the frame headers to ignore among them.

namespace quillmere {

// A header cut in two leaves at most this much of it in the first piece.
inline constexpr qsizetype kFrameHeaderBytesHeld = kFrameHeader.size() - 1;

struct DecodeResult {
    QList<QByteArray> payloads;  // in arrival order, each verified by its checksum
    bool badPacket = false;      // decoding stopped at a packet that failed the check
    QByteArray badPacketText;    // that packet, its marker included
};

// Takes the frame headers out of a text that comes in pieces, in one left-to-right pass over the
// pieces as if they were one text: a header cut in two is taken out whole, while one that only
// forms where the text around a removed header joins stays.
class FrameHeaderFilter {
  public:
    // Appends `piece` to `out` without its frame headers. Its last bytes, while they may still
    // begin a header, are held back for the next piece. Returns how many bytes held back from
    // earlier pieces went out in front of it.
    qsizetype append(QByteArrayView piece, QByteArray& out);
    qsizetype heldBytes() const { return heldSize_; }
    void clear() { heldSize_ = 0; }

  private:
    char held_[kFrameHeaderBytesHeld];
    qsizetype heldSize_ = 0;
};

// Offset of the first packet marker in `text` at or after `from`, or -1.
qsizetype findPacketMarker(QByteArrayView text, qsizetype from);

// Whether the text in front of a packet marker is a sound packet: a payload of one byte or more,
// then the four characters of its checksum.
bool isSoundPacket(QByteArrayView piece);

// Four upper-case hex digits of the byte sum: zero-padded below 0x1000, the four high-order
// digits above 0xFFFF ("100F" for 65790). Empty when the sum leaves the signed 32-bit range.
QByteArray packetChecksum(QByteArrayView payload);

}  // namespace quillmere
