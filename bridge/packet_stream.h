#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include "bridge/frame_codec.h"

namespace quillmere {

// Decodes the companion's byte stream arrival by arrival. TCP cuts the stream anywhere, so the text
// after the last packet marker of an arrival (a packet or a frame header cut in two) is kept and put
// in front of the next arrival: a stream decodes to the same payloads however it is cut.
class PacketStream {
public:
    // No sound packet is this long; a peer that sends more without a marker loses what it sent.
    static constexpr qsizetype kMaxCarryOver = 4 * 1024 * 1024;

    // Decodes carry-over + arrival; when that fails at its first packet, the arrival alone if it
    // decodes soundly. After a bad packet nothing is carried over.
    DecodeResult feed(QByteArrayView arrival);
    // Forgets the carry-over (the connection changed).
    void clear() { carry_.clear(); }
    qsizetype carriedBytes() const { return carry_.size(); }

private:
    QByteArray carry_;
};

}  // namespace quillmere
