/*
 * Checks the trace formatter's output against a dump built independently in this file. A record
 * becomes a header line (local time to the millisecond, direction, byte count), followed by rows
 * of sixteen bytes with a hex offset, lower-case hex pairs and a printable-character column. The
 * cases cover every byte value, row edges, bursts cut into blocks anywhere, frames, events whose
 * text holds control characters, left-out counts, and times around second and epoch boundaries.
 * The suite pins the zone to UTC; one test switches it briefly and restores it.
 */
#include "trace/trace_format.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace quillmere {
namespace {

// 2026-12-13 22:01:02.345 UTC.
constexpr qint64 kTime = 1797199262345;

// The dump as the header of trace_format.h describes it, written plainly and apart from the
// formatter's own code.
std::string expectedDump(const QByteArray& bytes) {
    // Each row is two spaces, an eight-digit hex offset, two spaces, the hex column, two spaces
    // and the text column; empty input yields no rows at all.
    std::string out;
    for (qsizetype offset = 0; offset < bytes.size(); offset += 16) {
        std::string hex;
        std::string text;
        for (qsizetype i = offset; i < bytes.size() && i < offset + 16; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", c);
            if (!hex.empty()) hex += ' ';
            hex += pair;
            // Only 32..126 show as themselves; 0x7f and every byte from 0x80 up become '.'.
            text += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
        }
        // 47 columns is 16 pairs of 2 plus 15 separators; a one-byte row gets 45 spaces after its
        // pair, so the text column always starts at the same place.
        hex.resize(47, ' ');
        char at[24];
        std::snprintf(at, sizeof at, "%08llx", static_cast<unsigned long long>(offset));
        out += std::string("  ") + at + "  " + hex + "  " + text + "\n";
    }
    return out;
}

QByteArray allByteValues() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
    return bytes;
}

class TraceFormatTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The local time of the records is UTC here, so that the expected times are plain.
        setenv("TZ", "UTC", 1);
        // tzset makes the C library reread TZ for the local-time conversions that follow.
        tzset();
    }

    // A fresh buffer per call, so each check sees only that record's text.
    std::string format(const TraceRecord& record) {
        QByteArray out;
        formatter_.append(out, record);
        return out.toStdString();
    }

    TraceFormatter formatter_;
};

TEST_F(TraceFormatTest, TheDocumentedExample) {
    TraceRecord record;
    record.msecsSinceEpoch = kTime;
    // The length is given because the literal holds a NUL; the 17th byte, 0xff, sits alone in a
    // second row at offset 10 hex.
    record.bytes = QByteArray("Hello\r\n\0\1\2\3\4\5\6\7\x08\xff", 17);
    EXPECT_EQ(format(record),
              "2026-12-13 22:01:02.345 device -> quillmere 17 bytes\n"
              "  00000000  48 65 6c 6c 6f 0d 0a 00 01 02 03 04 05 06 07 08  Hello...........\n"
              "  00000010  ff                                               .\n");
}

TEST_F(TraceFormatTest, DumpsAsDescribed) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const QByteArray all = allByteValues();
    // Sizes around the 16-byte row: no rows, one short row, exactly one full row, one full row
    // plus one byte, and many rows; 65 KiB plus 3 ends with a 3-byte row at offset 00010400.
    const Case cases[] = {
        {"empty", {}},
        {"one byte", QByteArray("A")},
        {"one unprintable byte", QByteArray(1, '\x7f')},
        {"sixteen", all.mid(0x20, 16)},
        {"seventeen", all.mid(0x70, 17)},
        {"every byte value", all},
        {"every byte value backwards",
         [&] {
             QByteArray b = all;
             // Reversed, 0xff leads, so the first row is all unprintable.
             std::reverse(b.begin(), b.end());
             return b;
         }()},
        {"past 64 KiB", QByteArray(65 * 1024 + 3, '~')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (TraceDirection direction :
             {TraceDirection::FromDevice, TraceDirection::ToDevice, TraceDirection::FromCompanion,
              TraceDirection::ToCompanion}) {
            TraceRecord record;
            record.msecsSinceEpoch = kTime;
            record.direction = direction;
            record.bytes = c.bytes;
            // Only the direction text differs between directions; the count is the plain byte
            // total, so the empty case reads 0 bytes.
            const std::string header = "2026-12-13 22:01:02.345 " +
                                       traceDirectionText(direction).toByteArray().toStdString() +
                                       " " + std::to_string(c.bytes.size()) + " bytes\n";
            EXPECT_EQ(format(record), header + expectedDump(c.bytes));
        }
    }
}

TEST_F(TraceFormatTest, DirectionsNameBothEnds) {
    EXPECT_EQ(traceDirectionText(TraceDirection::FromDevice), "device -> quillmere");
    EXPECT_EQ(traceDirectionText(TraceDirection::ToDevice), "quillmere -> device");
    EXPECT_EQ(traceDirectionText(TraceDirection::FromCompanion), "companion -> quillmere");
    EXPECT_EQ(traceDirectionText(TraceDirection::ToCompanion), "quillmere -> companion");
}

// A burst kept in blocks reads as the same bytes in one, wherever the blocks are cut.
TEST_F(TraceFormatTest, BlocksReadAsOne) {
    const QByteArray all = allByteValues();
    // Cuts fall at and around the row edge, with empty blocks at either end and in the middle;
    // every list sums to 256.
    const QList<QList<int>> cuts = {
        {256},          {1, 255},    {15, 241},      {16, 240},
        {17, 239},      {0, 256, 0}, {7, 0, 9, 240}, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 226},
        {100, 100, 56},
    };
    for (const QList<int>& sizes : cuts) {
        QList<QByteArray> blocks;
        qsizetype at = 0;
        for (int size : sizes) {
            blocks.append(all.mid(at, size));
            at += size;
        }
        ASSERT_EQ(at, all.size());
        TraceRecord record;
        record.msecsSinceEpoch = kTime;
        // Only blocks is set; the header count of 256 comes from them alone.
        record.blocks = blocks;
        EXPECT_EQ(format(record),
                  "2026-12-13 22:01:02.345 device -> quillmere 256 bytes\n" + expectedDump(all))
            << "blocks of " << QByteArray::number(sizes.size()).toStdString();
    }
}

TEST_F(TraceFormatTest, FramesEventsAndLeftOut) {
    TraceRecord frame;
    frame.kind = TraceRecord::Kind::Frame;
    // 345 + 102 gives .447.
    frame.msecsSinceEpoch = kTime + 102;
    frame.frameBytes = 85;
    frame.serialBytes = 17;
    EXPECT_EQ(format(frame),
              "2026-12-13 22:01:02.447 quillmere -> companion frame of 85 bytes carrying 17 serial "
              "bytes\n");

    // Frames print both sizes and no dump.
    TraceRecord event;
    event.kind = TraceRecord::Kind::Event;
    // 345 + 655 = 1000, so the time carries into the next second at .000.
    event.msecsSinceEpoch = kTime + 655;
    event.text = QStringLiteral("companion 127.0.0.1:40312 connected");
    EXPECT_EQ(format(event), "2026-12-13 22:01:03.000 companion 127.0.0.1:40312 connected\n");

    // A text cannot break the layout: one header line, whatever it holds.
    event.text = QStringLiteral("bad packet\nfrom\tcompanion\r");
    event.bytes = QByteArray("GET /\r\n\0\xfe", 9);
    EXPECT_EQ(format(event), "2026-12-13 22:01:03.000 bad packet from companion  9 bytes\n" +
                                 expectedDump(event.bytes));

    TraceRecord after;
    after.msecsSinceEpoch = kTime + 1655;
    after.bytes = "x";
    // The left-out line comes before the record itself and carries the same time; 345 + 1655
    // carries two seconds to .000.
    after.leftOutRecords = 3;
    after.leftOutBytes = 12345;
    EXPECT_EQ(format(after),
              "2026-12-13 22:01:04.000 left out 3 records, 12345 bytes\n"
              "2026-12-13 22:01:04.000 device -> quillmere 1 bytes\n" +
                  expectedDump("x"));
}

// The time is the local one, each record's own, across seconds and before the epoch's second.
TEST_F(TraceFormatTest, TimesToTheMillisecond) {
    // +654 reaches .999 and +655 carries; -345 lands on .000 and -346 borrows; -1 must round down
    // into the second before the epoch, not toward zero.
    const struct {
        qint64 msecs;
        const char* text;
    } cases[] = {
        {kTime, "2026-12-13 22:01:02.345"},       {kTime + 654, "2026-12-13 22:01:02.999"},
        {kTime + 655, "2026-12-13 22:01:03.000"}, {kTime - 345, "2026-12-13 22:01:02.000"},
        {kTime - 346, "2026-12-13 22:01:01.999"}, {0, "1970-01-01 00:00:00.000"},
        {-1, "1969-12-31 23:59:59.999"},
    };
    for (const auto& c : cases) {
        TraceRecord event;
        event.kind = TraceRecord::Kind::Event;
        event.msecsSinceEpoch = c.msecs;
        event.text = "x";
        EXPECT_EQ(format(event), std::string(c.text) + " x\n") << c.msecs;
    }
    // Another zone: the same instant in local time.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    TraceFormatter other;
    QByteArray out;
    other.appendHeader(out, kTime, "x");
    EXPECT_EQ(out, "2026-12-13 17:01:02.345 x\n");
    // Restored even if the check above failed, since EXPECT does not return, so later tests keep
    // UTC.
    setenv("TZ", "UTC", 1);
    tzset();
}

}  // namespace
}  // namespace quillmere
