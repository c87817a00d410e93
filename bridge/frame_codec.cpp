#include "bridge/frame_codec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace quillmere {

namespace {

// "[n]" for every byte value, so encoding is one table copy per byte.
struct GroupTable {
    std::array<std::array<char, 5>, 256> text{};
    std::array<std::uint8_t, 256> length{};

    constexpr GroupTable()
    {
        for (int value = 0; value < 256; ++value) {
            auto& group = text[static_cast<std::size_t>(value)];
            std::size_t n = 0;
            group[n++] = '[';
            if (value >= 100)
                group[n++] = static_cast<char>('0' + value / 100);
            if (value >= 10)
                group[n++] = static_cast<char>('0' + value / 10 % 10);
            group[n++] = static_cast<char>('0' + value % 10);
            group[n++] = ']';
            length[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(n);
        }
    }
};

constexpr GroupTable kGroups;

// The arrival with every frame header taken out in one left-to-right pass. Pieces are joined
// without looking again, so a header formed only by the joining stays. `removedAt` receives, for
// each removed header, its offset in the returned text.
QByteArray withoutFrameHeaders(QByteArrayView arrival, qsizetype firstHeader,
                               std::vector<qsizetype>& removedAt)
{
    QByteArray out;
    out.reserve(arrival.size() - kFrameHeader.size());
    qsizetype from = 0;
    qsizetype at = firstHeader;
    while (at >= 0) {
        out.append(arrival.sliced(from, at - from));
        removedAt.push_back(out.size());
        from = at + kFrameHeader.size();
        at = arrival.indexOf(kFrameHeader, from);
    }
    out.append(arrival.sliced(from));
    return out;
}

}  // namespace

QByteArray ENCODE_FRAME(QByteArrayView burst)
{
    qsizetype size = kFrameHeader.size();
    for (char byte : burst)
        size += kGroups.length[static_cast<unsigned char>(byte)];

    // Each group is copied as a fixed five bytes (one store instead of a sized copy); the slack
    // at the end lets the last group do the same, and is cut off afterwards.
    QByteArray frame(size + 4, Qt::Uninitialized);
    char* out = frame.data();
    std::memcpy(out, kFrameHeader.data(), static_cast<std::size_t>(kFrameHeader.size()));
    out += kFrameHeader.size();
    for (char byte : burst) {
        const auto value = static_cast<unsigned char>(byte);
        std::memcpy(out, kGroups.text[value].data(), 5);
        out += kGroups.length[value];
    }
    frame.resize(size);
    return frame;
}

namespace Module1 {

QByteArray PAQ_CHECKSUM(QByteArrayView payload)
{
    // The companion adds up in a signed 32-bit integer; past its range it forms no checksum. The
    // sum only grows, so checking once at the end is the same as checking every step.
    std::int64_t sum = 0;
    for (char byte : payload)
        sum += static_cast<unsigned char>(byte);
    if (sum > std::numeric_limits<std::int32_t>::max())
        return {};

    QByteArray hex = QByteArray::number(static_cast<qlonglong>(sum), 16).toUpper();
    if (hex.size() < 4)
        hex.prepend(4 - hex.size(), '0');
    hex.truncate(4);
    return hex;
}

}  // namespace Module1

DecodeResult DECODE_PACKETS(QByteArrayView arrival)
{
    DecodeResult result;

    // Most arrivals carry no frame header: decode them in place without a copy.
    std::vector<qsizetype> removedAt;
    QByteArray stripped;
    QByteArrayView text = arrival;
    if (const qsizetype first = arrival.indexOf(kFrameHeader); first >= 0) {
        stripped = withoutFrameHeaders(arrival, first, removedAt);
        text = stripped;
    }

    qsizetype searchFrom = 0;
    qsizetype examinedEnd = 0;  // in `text`, just past the last marker looked at
    while (true) {
        const qsizetype marker = text.indexOf(kPacketMarker, searchFrom);
        if (marker < 0)
            break;
        examinedEnd = marker + kPacketMarker.size();
        const QByteArrayView piece = text.sliced(searchFrom, marker - searchFrom);
        searchFrom = examinedEnd;
        if (piece.isEmpty())
            continue;
        if (piece.size() < 5) {
            result.bad_packet = true;
            break;
        }
        const QByteArrayView payload = piece.chopped(4);
        const QByteArray expected = Module1::PAQ_CHECKSUM(payload);
        if (expected.isEmpty() || piece.last(4) != QByteArrayView(expected)) {
            result.bad_packet = true;
            break;
        }
        result.payloads.append(payload.toByteArray());
    }

    // Back to offsets of the arrival: every header removed in front of the end point counts, one
    // removed right at it (directly after the marker) does not.
    const auto removedBefore =
        std::lower_bound(removedAt.begin(), removedAt.end(), examinedEnd) - removedAt.begin();
    result.consumed = examinedEnd + static_cast<qsizetype>(removedBefore) * kFrameHeader.size();
    return result;
}

}  // namespace quillmere
