#include "bridge/packet_stream.h"

#include "platform/data_blocks.h"

#include <algorithm>
#include <cstring>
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

// Whether the payload bytes of `tail` end the payload bytes of `whole`, as if each list were
// joined into one text.
bool payloadsEndWith(const QList<QByteArray>& whole, const QList<QByteArray>& tail)
{
    auto next = whole.crbegin();  // the next payload of `whole` to compare, from the back
    const char* wholeData = nullptr;
    qsizetype wholeLeft = 0;  // bytes of the payload taken last not compared yet
    for (auto t = tail.crbegin(); t != tail.crend(); ++t) {
        qsizetype tailLeft = t->size();
        while (tailLeft > 0) {
            while (wholeLeft == 0) {
                if (next == whole.crend())
                    return false;
                wholeData = next->constData();
                wholeLeft = next->size();
                ++next;
            }
            const qsizetype n = std::min(tailLeft, wholeLeft);
            if (std::memcmp(t->constData() + tailLeft - n, wholeData + wholeLeft - n,
                            static_cast<std::size_t>(n)) != 0)
                return false;
            tailLeft -= n;
            wholeLeft -= n;
        }
    }
    return true;
}

// Whether decoding with the carried text in front gives all that the arrival gives by itself: the
// payload bytes of the arrival alone end its payload bytes (the carried text may only add to the
// front), and it meets a bad packet only if the arrival alone does too.
bool holdsAllOf(const DecodeResult& withCarry, const DecodeResult& alone)
{
    if (withCarry.bad_packet && !alone.bad_packet)
        return false;
    return payloadsEndWith(withCarry.payloads, alone.payloads);
}

// Memory the text keeps between arrivals: room for a full socket read and a packet cut in two.
// After a longer text without a marker the block is given back.
constexpr qsizetype kKeptCapacity = 2 * kDataBlockBytes;
static_assert(kKeptCapacity < kLargestHeapBlock, "kept for reuse, so it must come from the heap");

}  // namespace

DecodeResult PacketStream::feed(QByteArrayView arrival)
{
    if (!mayCompleteMarker(arrival)) {
        if (text_.size() + arrival.size() > kMaxCarryOver)
            clear();
        else
            text_.append(arrival);
        return {};
    }

    const qsizetype carried = text_.size();
    text_.append(arrival);
    if (carried == 0)
        return carryRest(0, DECODE_PACKETS(text_));
    DecodeResult alone = DECODE_PACKETS(QByteArrayView(text_).sliced(carried));
    // The arrival's own sound first packet wins over carried text that its checksum may not see.
    if (alone.starts_with_packet)
        return carryRest(carried, std::move(alone));
    DecodeResult joined = DECODE_PACKETS(text_);
    if (!holdsAllOf(joined, alone))
        return carryRest(carried, std::move(alone));
    return carryRest(0, std::move(joined));
}

void PacketStream::clear()
{
    text_.resize(0);  // keeps the block
    if (text_.capacity() > kKeptCapacity)
        text_.squeeze();
}

DecodeResult PacketStream::carryRest(qsizetype start, DecodeResult result)
{
    const qsizetype rest = text_.size() - start - result.consumed;
    if (result.bad_packet || rest > kMaxCarryOver)
        clear();
    else
        text_.remove(0, start + result.consumed);
    return result;
}

}  // namespace quillmere
