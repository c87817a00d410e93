#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <algorithm>

#include "wire/wire_format.h"

// Outbound: the frame sent to the companion for each burst of serial bytes.

namespace quillmere {

// The longest group, "[255]".
inline constexpr qsizetype kLongestGroup = 5;

// The size of the longest frame a burst of this many bytes can make.
constexpr qint64 longestFrameSize(qint64 burstBytes) {
    return kFrameHeader.size() + kLongestGroup * burstBytes;
}

// The frame sent for one burst of serial bytes.
QByteArray encodeFrame(QByteArrayView burst);

// The same frame made piece by piece, so that the frame of a long burst (up to five times its
// size) is never held whole: each piece can leave before the next is made. The burst may come in
// blocks; each block's memory goes as soon as its groups are made.
class FrameEncoder {
  public:
    // Bytes past the last group that encoding may overwrite: a group of three stored as eight.
    static constexpr qsizetype kGroupSlack = 5;
    // Room that encodeInto needs at the least: the header, or one group and its slack.
    static constexpr qsizetype kMinRoom =
        std::max(kFrameHeader.size(), kLongestGroup + kGroupSlack);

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

}  // namespace quillmere
