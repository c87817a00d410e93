#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <algorithm>

// The two formats on the TCP connection with the companion. Outbound, each burst of serial bytes
// becomes one frame: the frame header, then "[n]" for every byte n. Inbound, packets are
// payload + four-digit checksum + packet marker; frame headers anywhere in an arrival are ignored.

namespace quillmere {

inline constexpr char kFrameHeaderBytes[] = "\xDD\xFE" "QELSA" "\x01\xFE\xDE";
inline constexpr QByteArrayView kFrameHeader{kFrameHeaderBytes, 10};
inline constexpr QByteArrayView kPacketMarker{"{PAQ_Korvenstaler}"};
// A header cut in two leaves at most this much of it in the first piece.
inline constexpr qsizetype kFrameHeaderBytesHeld = kFrameHeader.size() - 1;

struct DecodeResult {
    QList<QByteArray> payloads;  // in arrival order, each verified by its checksum
    bool bad_packet = false;     // decoding stopped at a packet that failed the check
};

// The longest group, "[255]".
inline constexpr qsizetype kLongestGroup = 5;

// The size of the longest frame a burst of this many bytes can make.
constexpr qint64 longestFrameSize(qint64 burstBytes)
{
    return kFrameHeader.size() + kLongestGroup * burstBytes;
}

// The frame sent for one burst of serial bytes.
QByteArray ENCODE_FRAME(QByteArrayView burst);

// The same frame made piece by piece, so that the frame of a long burst (up to five times its
// size) is never held whole: each piece can leave before the next is made. The burst may come in
// blocks; each block's memory goes as soon as its groups are made.
class FrameEncoder {
public:
    // Bytes past the last group that encoding may overwrite: a group of three stored as eight.
    static constexpr qsizetype kGroupSlack = 5;
    // Room that encodeInto needs at the least: the header, or one group and its slack.
    static constexpr qsizetype kMinRoom = std::max(kFrameHeader.size(), kLongestGroup + kGroupSlack);

    explicit FrameEncoder(QList<QByteArray> burstBlocks);
    explicit FrameEncoder(QByteArray burst) : FrameEncoder(QList<QByteArray>{std::move(burst)}) {}
    // Length of the whole frame.
    qint64 size() const { return size_; }
    // Writes the next part of the frame into `out` (whole groups, at most `room` bytes) and
    // returns its length. Given at least kMinRoom it always makes progress, so it returns 0 only
    // once the frame is complete.
    qsizetype encodeInto(char* out, qsizetype room);

private:
    QList<QByteArray> blocks_;
    qint64 size_;
    qsizetype block_ = 0;  // the block being encoded
    qsizetype next_ = -1;  // its next byte to encode; -1 while the header is still due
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

namespace Module1 {
// Four upper-case hex digits of the byte sum: zero-padded below 0x1000, the four high-order
// digits above 0xFFFF ("100F" for 65790). Empty when the sum leaves the signed 32-bit range.
QByteArray PAQ_CHECKSUM(QByteArrayView payload);
}  // namespace Module1

}  // namespace quillmere
