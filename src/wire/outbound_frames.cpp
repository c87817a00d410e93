#include "wire/outbound_frames.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere {

namespace {

static_assert(std::endian::native == std::endian::little,
              "groups are stored as little-endian words");

// "[n]" for every byte value as one eight-byte word: the group's text in the low bytes, its length
// in the top byte. Encoding stores the whole word per serial byte; the next group overwrites what
// lies past the end of this one.
struct GroupTable {
    std::array<std::uint64_t, 256> word{};

    constexpr GroupTable() {
        for (int value = 0; value < 256; ++value) {
            char text[5] = {'['};
            int n = 1;
            if (value >= 100) text[n++] = static_cast<char>('0' + value / 100);
            if (value >= 10) text[n++] = static_cast<char>('0' + value / 10 % 10);
            text[n++] = static_cast<char>('0' + value % 10);
            text[n++] = ']';
            std::uint64_t w = static_cast<std::uint64_t>(n) << 56;
            for (int i = 0; i < n; ++i)
                w |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
            word[static_cast<std::size_t>(value)] = w;
        }
    }
};

constexpr GroupTable kGroups;

constexpr qsizetype kGroupSlack = FrameEncoder::kGroupSlack;
static_assert(sizeof(std::uint64_t) - 3 == kGroupSlack, "a group of three is stored as one word");

char* putGroup(char* out, unsigned value) {
    const std::uint64_t word = kGroups.word[value];
    std::memcpy(out, &word, sizeof word);
    return out + (word >> 56);
}

// Writes the groups of [in, end) to `out`, which has room for kLongestGroup bytes per input byte
// plus kGroupSlack; returns the end of what was written. The input is read eight bytes at a time,
// and each group costs one table load and one store.
char* encodeGroups(const unsigned char* in, const unsigned char* end, char* out) {
    for (; end - in >= 8; in += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, in, sizeof eight);
        for (int i = 0; i < 8; ++i, eight >>= 8)
            out = putGroup(out, static_cast<unsigned>(eight & 0xFF));
    }
    for (; in != end; ++in) out = putGroup(out, *in);
    return out;
}

qint64 frameSize(QByteArrayView burst) {
    // Three bytes per group, one more from 10 and another from 100 on.
    std::uint64_t longer = 0;
    const char* at = burst.data();
    const char* const end = at + burst.size();
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i ninetyNine = _mm_set1_epi8(99);
    __m128i sums = zero;
    for (; end - at >= 16; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // 0xFF where the byte is at most 9 (99): its saturated difference is zero.
        const __m128i small = _mm_cmpeq_epi8(_mm_subs_epu8(block, nine), zero);
        const __m128i medium = _mm_cmpeq_epi8(_mm_subs_epu8(block, ninetyNine), zero);
        // 2 minus the two flags, as 0, 1 or 2 per byte, added up eight bytes at a time.
        const __m128i extra = _mm_add_epi8(_mm_add_epi8(_mm_set1_epi8(2), small), medium);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(extra, zero));
    }
    longer = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; at != end; ++at) {
        const auto value = static_cast<unsigned char>(*at);
        longer += (value >= 10) + (value >= 100);
    }
    return kFrameHeader.size() + 3 * burst.size() + static_cast<qint64>(longer);
}

}  // namespace

QByteArray encodeFrame(QByteArrayView burst) {
    const qint64 size = frameSize(burst);
    QByteArray frame(size + kGroupSlack, Qt::Uninitialized);
    char* out = frame.data();
    std::memcpy(out, kFrameHeader.data(), static_cast<std::size_t>(kFrameHeader.size()));
    const auto* in = reinterpret_cast<const unsigned char*>(burst.data());
    encodeGroups(in, in + burst.size(), out + kFrameHeader.size());
    frame.resize(size);
    return frame;
}

FrameEncoder::FrameEncoder(QList<QByteArray> burstBlocks)
    : blocks_(std::move(burstBlocks)), size_(kFrameHeader.size()) {
    for (const QByteArray& block : std::as_const(blocks_))
        size_ += frameSize(block) - kFrameHeader.size();
}

qsizetype FrameEncoder::encodeInto(char* out, qsizetype room) {
    Q_ASSERT(room >= kMinRoom);
    if (next_ < 0) {
        next_ = 0;
        std::memcpy(out, kFrameHeader.data(), static_cast<std::size_t>(kFrameHeader.size()));
        return kFrameHeader.size();
    }
    char* at = out;
    while (block_ < blocks_.size()) {
        const QByteArray& block = blocks_[block_];
        const qsizetype count =
            std::min(block.size() - next_, (room - (at - out) - kGroupSlack) / kLongestGroup);
        if (count > 0) {
            const auto* in = reinterpret_cast<const unsigned char*>(block.constData()) + next_;
            at = encodeGroups(in, in + count, at);
            next_ += count;
        }
        if (next_ < block.size()) break;  // no more room
        blocks_[block_++] =
            QByteArray();  // its groups are made: the memory goes now, not when sent
        next_ = 0;
    }
    return at - out;
}

}  // namespace quillmere
