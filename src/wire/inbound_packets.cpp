#include "wire/inbound_packets.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere {

namespace {

// Offset of the first `needle` (two bytes or longer) in `text` at or after `from`, or -1. Random
// data is passed over sixteen places at a time by testing only the needle's first and last byte;
// the whole needle is compared where both match.
qsizetype find(QByteArrayView text, QByteArrayView needle, qsizetype from) {
    const qsizetype n = needle.size();
    const qsizetype lastStart = text.size() - n;
    const char* base = text.data();
    qsizetype at = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    for (; at + 15 <= lastStart; at += 16) {
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
        const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + n - 1));
        auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
        while (candidates != 0) {
            const qsizetype start = at + std::countr_zero(candidates);
            if (std::memcmp(base + start + 1, needle.data() + 1, static_cast<std::size_t>(n - 2)) ==
                0)
                return start;
            candidates &= candidates - 1;
        }
    }
#endif
    for (; at <= lastStart; ++at) {
        if (base[at] == needle.front() &&
            std::memcmp(base + at, needle.data(), static_cast<std::size_t>(n)) == 0)
            return at;
    }
    return -1;
}

// Sum of the byte values.
std::uint64_t byteSum(QByteArrayView bytes) {
    std::uint64_t sum = 0;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (; end - at >= 16; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(block, zero));
    }
    sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
          static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; at != end; ++at) sum += static_cast<unsigned char>(*at);
    return sum;
}

// The four checksum characters of a byte sum: its upper-case hex digits zero-padded to four, or
// the first four of a longer text. False when the companion's signed 32-bit sum would overflow.
bool checksumText(std::uint64_t sum, char* out) {
    if (sum > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
    const int digits = std::max(1, static_cast<int>(std::bit_width(sum) + 3) / 4);
    const std::uint64_t kept = sum >> (4 * std::max(0, digits - 4));
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) out[i] = kHex[(kept >> (4 * (3 - i))) & 0xF];
    return true;
}

}  // namespace

QByteArray packetChecksum(QByteArrayView payload) {
    char text[4];
    if (!checksumText(byteSum(payload), text)) return {};
    return QByteArray(text, 4);
}

qsizetype FrameHeaderFilter::append(QByteArrayView piece, QByteArray& out) {
    const qsizetype start = out.size();
    out.append(held_, heldSize_);
    out.append(piece);
    // The held bytes begin a header, and no other header can begin among them: they went out
    // unless a header begins right at them.
    qsizetype released = heldSize_;
    heldSize_ = 0;
    // Headers are taken out in place: the text from `from` on is still as it came, and what is
    // kept moves down to `kept`.
    char* const data = out.data();
    const QByteArrayView text(data, out.size());
    qsizetype kept = start;
    qsizetype from = start;
    qsizetype joinedAt = start;  // where the text after the last header removed begins
    for (qsizetype at = find(text, kFrameHeader, from); at >= 0;
         at = find(text, kFrameHeader, from)) {
        if (at == start) released = 0;
        std::memmove(data + kept, data + from, static_cast<std::size_t>(at - from));
        kept += at - from;
        joinedAt = kept;
        from = at + kFrameHeader.size();
    }
    std::memmove(data + kept, data + from, static_cast<std::size_t>(text.size() - from));
    kept += text.size() - from;
    // Only bytes that came after the last header removed can begin the next one.
    for (qsizetype n = std::min(kFrameHeaderBytesHeld, kept - joinedAt); n > 0; --n) {
        if (std::memcmp(data + kept - n, kFrameHeader.data(), static_cast<std::size_t>(n)) == 0) {
            std::memcpy(held_, data + kept - n, static_cast<std::size_t>(n));
            heldSize_ = n;
            break;
        }
    }
    out.resize(kept - heldSize_);
    return released;
}

qsizetype findPacketMarker(QByteArrayView text, qsizetype from) {
    return find(text, kPacketMarker, from);
}

bool isSoundPacket(QByteArrayView piece) {
    if (piece.size() < 5) return false;
    char expected[4];
    return checksumText(byteSum(piece.chopped(4)), expected) &&
           std::memcmp(piece.last(4).data(), expected, 4) == 0;
}

}  // namespace quillmere
