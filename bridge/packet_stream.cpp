#include "bridge/packet_stream.h"

#include <utility>

namespace quillmere {

namespace {

// The carry-over never holds a packet marker (the decoder looked for one and found none), and a
// marker's closing brace is not a frame header byte. So without a '}' in the arrival no marker can
// complete: skipping the decode keeps a long stream without markers from being rescanned on every
// arrival.
bool mayCompleteMarker(QByteArrayView arrival)
{
    return arrival.contains(kPacketMarker.back());
}

// Whether decoding with the carried text in front gives all that the arrival gives by itself: the
// payload bytes of the arrival alone end its payload bytes (the carried text may only add to the
// front), and it meets a bad packet only if the arrival alone does too.
bool holdsAllOf(const DecodeResult& withCarry, const DecodeResult& alone)
{
    if (withCarry.bad_packet && !alone.bad_packet)
        return false;
    return alone.payloads.isEmpty() || withCarry.payloads.join().endsWith(alone.payloads.join());
}

}  // namespace

DecodeResult PacketStream::feed(QByteArrayView arrival)
{
    if (!mayCompleteMarker(arrival)) {
        if (carry_.size() + arrival.size() > kMaxCarryOver)
            carry_.clear();
        else
            carry_.append(arrival);
        return {};
    }

    DecodeResult alone = DECODE_PACKETS(arrival);
    if (carry_.isEmpty())
        return carryRest(arrival, std::move(alone));

    QByteArray joined = std::exchange(carry_, {});
    joined.append(arrival);
    DecodeResult withCarry = DECODE_PACKETS(joined);
    if (holdsAllOf(withCarry, alone))
        return carryRest(joined, std::move(withCarry));
    return carryRest(arrival, std::move(alone));
}

DecodeResult PacketStream::carryRest(QByteArrayView text, DecodeResult result)
{
    const qsizetype rest = text.size() - result.consumed;
    if (result.bad_packet || rest > kMaxCarryOver)
        carry_.clear();
    else
        carry_ = text.sliced(result.consumed).toByteArray();
    return result;
}

}  // namespace quillmere
