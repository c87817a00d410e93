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

    if (!carry_.isEmpty()) {
        carry_.append(arrival);
        const DecodeResult result = DECODE_PACKETS(carry_);
        // The carried text may be no packet's beginning at all, such as a CR LF sent after a
        // packet. When the first packet fails with it, the arrival is judged by itself, as
        // without carry-over; the carried text is dropped if that decodes soundly.
        const bool firstPacketBad = result.bad_packet && result.payloads.isEmpty();
        if (!firstPacketBad || DECODE_PACKETS(arrival).bad_packet) {
            if (result.bad_packet || carry_.size() - result.consumed > kMaxCarryOver)
                carry_.clear();
            else
                carry_.remove(0, result.consumed);
            return result;
        }
        carry_.clear();
    }

    const DecodeResult result = DECODE_PACKETS(arrival);
    const qsizetype rest = arrival.size() - result.consumed;
    if (!result.bad_packet && rest <= kMaxCarryOver)
        carry_ = arrival.sliced(result.consumed).toByteArray();
    return result;
}

}  // namespace quillmere
