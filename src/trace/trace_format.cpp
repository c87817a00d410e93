/*
 * Formats trace records as text: a header line with the local time to the millisecond, then a hex
 * and character dump of the record's bytes. Each dump is sized in advance by dumpLength, out is
 * resized once, and writeDumpLine fills the lines in place. The block overload gathers a line that
 * spans block boundaries, so its output equals that of one contiguous buffer. The formatter caches
 * the formatted local time of the last second, so that records within one second skip localtime
 * and strftime.
 */
#include "trace/trace_format.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace quillmere {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr int kBytesPerLine = 16;
// Each of the 16 bytes takes "xx " minus the last space: 47 characters. A full line is
// 2+8+2+47+2+16+1 = 78, matching kDumpLineLength.
constexpr qsizetype kHexWidth = kBytesPerLine * 3 - 1;

// Writes one dump line of `n` (1..16) bytes at `dst`; returns the characters written.
qsizetype writeDumpLine(char* dst, const unsigned char* bytes, int n, qint64 offset) {
    char* d = dst;
    *d++ = ' ';
    *d++ = ' ';
    // Writes the offset's low 32 bits as 8 hex digits, high nibble first; offset 0x10 gives
    // "00000010".
    for (int shift = 28; shift >= 0; shift -= 4) *d++ = kHexDigits[(offset >> shift) & 0xF];
    *d++ = ' ';
    *d++ = ' ';
    char* hex = d;
    // Blank-filled first, so a short line's hex column stays 47 wide and the separators between
    // pairs are already spaces.
    std::memset(hex, ' ', kHexWidth);
    for (int i = 0; i < n; ++i) {
        hex[i * 3] = kHexDigits[bytes[i] >> 4];
        hex[i * 3 + 1] = kHexDigits[bytes[i] & 0xF];
    }
    d += kHexWidth;
    *d++ = ' ';
    *d++ = ' ';
    for (int i = 0; i < n; ++i) {
        const unsigned char c = bytes[i];
        *d++ = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    *d++ = '\n';
    // For n bytes, 62+n characters: 78 for a full line, 63 for a single byte.
    return d - dst;
}

}  // namespace

qsizetype TraceFormatter::dumpLength(qint64 size) {
    // Example: 17 bytes gives one full line (78) and a line of 1 byte (78-16+1 = 63), 141 in all;
    // 0 bytes gives 0.
    const qint64 fullLines = size / kBytesPerLine;
    const qint64 rest = size % kBytesPerLine;
    return static_cast<qsizetype>(
        fullLines * TraceFormatter::kDumpLineLength +
        (rest ? TraceFormatter::kDumpLineLength - kBytesPerLine + rest : 0));
}

namespace {

void appendNumber(QByteArray& out, qint64 value) {
    out.append(QByteArray::number(value));
}

}  // namespace

qint64 TraceRecord::size() const {
    qint64 total = bytes.size();
    for (const QByteArray& block : blocks) total += block.size();
    return total;
}

QByteArrayView traceDirectionText(TraceDirection direction) {
    switch (direction) {
        case TraceDirection::FromDevice:
            return "device -> quillmere";
        case TraceDirection::ToDevice:
            return "quillmere -> device";
        case TraceDirection::FromCompanion:
            return "companion -> quillmere";
        case TraceDirection::ToCompanion:
            return "quillmere -> companion";
    }
    return "?";
}

void TraceFormatter::appendTime(QByteArray& out, qint64 msecsSinceEpoch) {
    qint64 second = msecsSinceEpoch / 1000;
    qint64 millisecond = msecsSinceEpoch % 1000;
    // C++ division truncates toward zero, so -1 ms yields second 0 and -1 ms; the fix gives second
    // -1 and 999 ms.
    if (millisecond < 0) {
        millisecond += 1000;
        --second;
    }
    if (second != cachedSecond_) {
        const std::time_t t = static_cast<std::time_t>(second);
        std::tm local{};
        // On failure, or a length other than 19 (a year beyond four digits), the zero placeholder
        // keeps the header 23 characters wide.
        if (!localtime_r(&t, &local) ||
            std::strftime(cachedTime_, sizeof cachedTime_, "%Y-%m-%d %H:%M:%S", &local) != 19) {
            std::memcpy(cachedTime_, "0000-00-00 00:00:00", 19);
        }
        cachedSecond_ = second;
    }
    out.append(cachedTime_, 19);
    // millisecond is 0..999 here, so 45 gives ".045".
    const char fraction[4] = {'.', static_cast<char>('0' + millisecond / 100),
                              static_cast<char>('0' + millisecond / 10 % 10),
                              static_cast<char>('0' + millisecond % 10)};
    out.append(fraction, 4);
}

void TraceFormatter::appendHeader(QByteArray& out, qint64 msecsSinceEpoch, QByteArrayView text) {
    appendTime(out, msecsSinceEpoch);
    out.append(' ');
    out.append(text);
    out.append('\n');
}

void TraceFormatter::appendDump(QByteArray& out, const QByteArray& bytes, qint64 firstOffset) {
    const qsizetype at = out.size();
    out.resize(at + dumpLength(bytes.size()));
    char* d = out.data() + at;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    // The last line may hold fewer than 16 bytes.
    for (qsizetype offset = 0; offset < bytes.size(); offset += kBytesPerLine) {
        const int n = static_cast<int>(qMin<qsizetype>(kBytesPerLine, bytes.size() - offset));
        d += writeDumpLine(d, p + offset, n, firstOffset + offset);
    }
}

void TraceFormatter::appendDump(QByteArray& out, const QList<QByteArray>& blocks,
                                qint64 firstOffset) {
    // The total across blocks gives the same length as one buffer of those bytes.
    qint64 total = 0;
    for (const QByteArray& block : blocks) total += block.size();
    const qsizetype at = out.size();
    out.resize(at + dumpLength(total));
    char* d = out.data() + at;
    // A line that spans blocks is gathered here first.
    unsigned char line[kBytesPerLine];
    int inLine = 0;
    qint64 offset = firstOffset;
    for (const QByteArray& block : blocks) {
        const auto* p = reinterpret_cast<const unsigned char*>(block.constData());
        qsizetype i = 0;
        const qsizetype size = block.size();
        // Example: blocks of 10 and 20 bytes. The first leaves 10 in line; the second adds 6 and
        // writes the line at offset 0, then keeps 14, written at offset 16 at the end. That is 154
        // characters, equal to dumpLength(30).
        if (inLine > 0) {
            // Completes the line begun in the blocks before, as far as this one reaches.
            const qsizetype take = std::min<qsizetype>(kBytesPerLine - inLine, size);
            std::memcpy(line + inLine, p, static_cast<size_t>(take));
            inLine += static_cast<int>(take);
            i = take;
            // This block was too short to complete the line and has been consumed whole, so the
            // next block continues it.
            if (inLine < kBytesPerLine) continue;
            d += writeDumpLine(d, line, kBytesPerLine, offset);
            offset += kBytesPerLine;
            inLine = 0;
        }
        for (; size - i >= kBytesPerLine; i += kBytesPerLine) {
            d += writeDumpLine(d, p + i, kBytesPerLine, offset);
            offset += kBytesPerLine;
        }
        // Less than a line is left: kept for the next block or the end.
        const qsizetype rest = std::min<qsizetype>(size - i, kBytesPerLine);
        std::memcpy(line, p + i, static_cast<size_t>(rest));
        inLine = static_cast<int>(rest);
    }
    if (inLine > 0) d += writeDumpLine(d, line, inLine, offset);
    // Checks that the lines written fill exactly the dumpLength reserved.
    Q_ASSERT(d == out.data() + out.size());
}

void TraceFormatter::append(QByteArray& out, const TraceRecord& record) {
    appendHeaders(out, record);
    // Blocks, when there are any, take the place of bytes.
    if (record.blocks.isEmpty()) {
        appendDump(out, record.bytes);
    } else {
        appendDump(out, record.blocks);
    }
}

void TraceFormatter::appendHeaders(QByteArray& out, const TraceRecord& record) {
    // The left-out line comes before the record's own header, with the same time.
    if (record.leftOutRecords > 0 || record.leftOutBytes > 0) {
        QByteArray text = "left out ";
        appendNumber(text, record.leftOutRecords);
        text.append(" records, ");
        appendNumber(text, record.leftOutBytes);
        text.append(" bytes");
        appendHeader(out, record.msecsSinceEpoch, text);
    }
    QByteArray text;
    switch (record.kind) {
        case TraceRecord::Kind::Bytes:
            text.append(traceDirectionText(record.direction));
            text.append(' ');
            appendNumber(text, record.size());
            text.append(" bytes");
            break;
        case TraceRecord::Kind::Frame:
            // A frame is always written as going to the companion, whatever record.direction
            // holds.
            text.append(traceDirectionText(TraceDirection::ToCompanion));
            text.append(" frame of ");
            appendNumber(text, record.frameBytes);
            text.append(" bytes carrying ");
            appendNumber(text, record.serialBytes);
            text.append(" serial bytes");
            break;
        case TraceRecord::Kind::Event:
            text = record.text.toUtf8();
            // One record, one header line, whatever the text holds.
            for (char& c : text) {
                // Control bytes and DEL become spaces so the text cannot break the line; UTF-8
                // bytes of 0x80 and above are kept.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
            }
            // size() counts both bytes and blocks, so an event about blocked bytes still gives its
            // count.
            if (record.size() > 0) {
                text.append(' ');
                appendNumber(text, record.size());
                text.append(" bytes");
            }
            break;
    }
    appendHeader(out, record.msecsSinceEpoch, text);
}

}  // namespace quillmere
