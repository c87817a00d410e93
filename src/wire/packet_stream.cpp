#include "wire/packet_stream.h"

#include <algorithm>

#include "wire/data_blocks.h"

namespace quillmere {

namespace {

// Memory the text keeps between arrivals: room for a full socket read and a packet cut in two.
// After a longer text without a marker the block is given back.
constexpr qsizetype kKeptCapacity = 2 * kDataBlockBytes;
static_assert(kKeptCapacity < kLargestHeapBlock, "kept for reuse, so it must come from the heap");

}  // namespace

DecodeResult PacketStream::feed(QByteArrayView arrival) {
    qsizetype carried = text_.size();
    carried += headers_.append(arrival, text_);

    DecodeResult result;
    // The carried text holds no whole marker, but may end with the start of one.
    qsizetype searchFrom = std::max<qsizetype>(0, carried - (kPacketMarker.size() - 1));
    qsizetype pieceStart = 0;
    for (qsizetype marker; (marker = findPacketMarker(text_, searchFrom)) >= 0;) {
        const QByteArrayView piece = QByteArrayView(text_).sliced(pieceStart, marker - pieceStart);
        const qsizetype ownStart = carried - pieceStart;  // where the arrival's part of it begins
        pieceStart = searchFrom = marker + kPacketMarker.size();
        if (piece.isEmpty()) continue;
        if (isSoundPacket(piece)) {
            result.payloads.append(piece.chopped(4).toByteArray());
            continue;
        }
        if (ownStart > 0 && ownStart <= piece.size()) {
            // Carried text in front of the arrival's first piece, which the checksum rejects with
            // it.
            const QByteArrayView own = piece.sliced(ownStart);
            if (own.isEmpty()) continue;
            if (isSoundPacket(own)) {
                result.payloads.append(own.chopped(4).toByteArray());
                continue;
            }
        }
        result.badPacket = true;
        result.badPacketText = piece.toByteArray() + kPacketMarker.toByteArray();
        clear();
        return result;
    }
    keepFrom(pieceStart);
    return result;
}

void PacketStream::clear() {
    headers_.clear();
    text_.resize(0);  // keeps the block
    if (text_.capacity() > kKeptCapacity) text_.squeeze();
}

void PacketStream::keepFrom(qsizetype end) {
    if (text_.size() - end + headers_.heldBytes() > kMaxCarryOver)
        clear();
    else
        text_.remove(0, end);
}

DecodeResult decodePackets(QByteArrayView arrival) {
    return PacketStream().feed(arrival);
}

}  // namespace quillmere
