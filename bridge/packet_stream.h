#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include "bridge/frame_codec.h"

namespace quillmere {

// Decodes the companion's byte stream arrival by arrival. TCP cuts the stream anywhere, so the text
// after the last packet marker of an arrival (a packet or a frame header cut in two) is kept and put
// in front of the next arrival, to complete a packet that the arrival by itself cannot.
//
// The carried text may also be stray text after a marker (a line end, say) that belongs to no
// packet, and above a byte sum of 0xFFFF the checksum keeps only its four high digits, blind to
// a few bytes more. So the carried text joins the arrival only where the arrival's first piece
// (what stands in front of its first marker) is not a sound packet by itself; where it is, that
// packet is taken as the arrival gives it and the carried text is dropped. And the stream never
// gives less than the arrival decoded by itself: when the decoding with the carried text in front
// does not hold all of that, the carried text is dropped quietly and the arrival decoded alone.
class PacketStream {
public:
    // No sound packet is this long; a peer that sends more without a marker loses what it sent.
    static constexpr qsizetype kMaxCarryOver = 4 * 1024 * 1024;

    // Decodes carry-over + arrival, or the arrival alone (see above). After a bad packet nothing is
    // carried over.
    DecodeResult feed(QByteArrayView arrival);
    // Forgets the carry-over (the connection changed).
    void clear();
    qsizetype carriedBytes() const { return text_.size(); }

private:
    // Keeps what follows the decoded part of the text from `start` on for the next arrival.
    DecodeResult carryRest(qsizetype start, DecodeResult result);

    // The carry-over, and during feed the arrival after it. Its memory is kept from arrival to
    // arrival: a fresh block for every arrival costs more in page faults than the decoding.
    QByteArray text_;
};

}  // namespace quillmere
