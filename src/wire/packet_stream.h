#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include "wire/inbound_packets.h"

namespace quillmere {

// Decodes the companion's byte stream as it arrives. TCP cuts the stream anywhere, so frame
// headers and packet markers are found in the joined stream, wherever a cut falls, and the text
// after the last marker is kept to be completed by the next arrival: a companion that sends only
// packets and frame headers gets the same payloads however its stream is cut.
//
// Each arrival's pieces are judged as if the arrival had come alone, with one exception: the
// first piece that an arrival completes, where carried text stands in front of it and the marker
// ending it lies wholly in the arrival. There the carried text is the head of a cut packet when
// the joined piece is sound. Otherwise it was text between packets: it is dropped when the
// arrival's own part of the piece is a sound packet, or when that part is empty (the arrival
// began with the marker), as the arrival alone would give that much. A four-digit checksum of a
// sum above 0xFFFF does not see a few more bytes, so text between packets in front of a packet
// with such a sum is written with it, as it is when both come in one arrival.
//
// A bad packet ends the decoding of its arrival; nothing of it is carried to the next one.
class PacketStream {
  public:
    // No sound packet is this long; a peer that sends more without a marker loses what it sent.
    static constexpr qsizetype kMaxCarryOver = 4 * 1024 * 1024;

    DecodeResult feed(QByteArrayView arrival);
    // Forgets the carry-over (the connection changed).
    void clear();
    qsizetype carriedBytes() const { return text_.size() + headers_.heldBytes(); }

  private:
    // Drops the text up to `end`, and all of it past the bound.
    void keepFrom(qsizetype end);

    FrameHeaderFilter headers_;
    // The text since the last marker, frame headers taken out, and during feed the arrival after
    // it. Its memory is kept from arrival to arrival: a fresh block for every arrival costs more
    // in page faults than the decoding.
    QByteArray text_;
};

// Decodes one arrival by itself: what a fresh stream gives for it. Text after its last marker is
// not decoded.
DecodeResult decodePackets(QByteArrayView arrival);

}  // namespace quillmere
