#include "bridge/packet_stream.h"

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

    DecodeResult result;
    if (carry_.isEmpty()) {
        result = DECODE_PACKETS(arrival);
        const qsizetype rest = arrival.size() - result.consumed;
        if (!result.bad_packet && rest <= kMaxCarryOver)
            carry_ = arrival.sliced(result.consumed).toByteArray();
        return result;
    }

    carry_.append(arrival);
    result = DECODE_PACKETS(carry_);
    if (result.bad_packet || carry_.size() - result.consumed > kMaxCarryOver)
        carry_.clear();
    else
        carry_.remove(0, result.consumed);
    return result;
}

}  // namespace quillmere
