#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "wire/inbound_packets.h"
#include "wire/outbound_frames.h"
#include "wire/packet_stream.h"

// Readable failure messages: printable bytes as they are, the rest as \xNN.
void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"';
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\\') {
            *os << c;
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            *os << "\\x" << kHex[u >> 4] << kHex[u & 15];
        }
    }
    *os << '"';
}

namespace quillmere {
namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

// The frame header and the packet marker written out, not taken from the program: a wrong byte in
// the program's own constants must fail these tests.
const QByteArray H = bytes({0xDD, 0xFE, 0x51, 0x45, 0x4C, 0x53, 0x41, 0x01, 0xFE, 0xDE});
const QByteArray M = "{PAQ_Korvenstaler}";

TEST(NetworkFormat, FrameHeaderAndPacketMarker) {
    EXPECT_EQ(H,
              "\xDD\xFE"
              "QELSA"
              "\x01\xFE\xDE");
    EXPECT_EQ(kFrameHeader, H);
    EXPECT_EQ(kPacketMarker, M);
    EXPECT_EQ(encodeFrame(bytes({65, 66, 13})),
              bytes({0xDD, 0xFE, 'Q', 'E', 'L', 'S', 'A', 0x01, 0xFE, 0xDE, '[',
                     '6',  '5',  ']', '[', '6', '6', ']', '[',  '1',  '3',  ']'}));
}

TEST(PacketChecksum, WorkedValues) {
    struct Case {
        QByteArray payload;
        QByteArray checksum;
    };
    const Case cases[] = {
        {"", "0000"},
        {"A", "0041"},
        {"abc", "0126"},
        {"hello", "0214"},
        {QByteArray("AT\r"), "00A2"},
        {QByteArray(15, '\xFF'), "0EF1"},  // 3825: padded, upper case
        {QByteArray(16, '\xFF'), "0FF0"},
        {QByteArray(17, '\xFF'), "10EF"},    // 4335: four digits, no padding
        {QByteArray(257, '\xFF'), "FFFF"},   // 65535
        {QByteArray(258, '\xFF'), "100F"},   // 65790 = 0x100FE: leading four digits
        {QByteArray(4112, '\x01'), "1010"},  // 0x1010: exactly four
        {QByteArray(4113, '\x10'), "1011"},  // 0x10110: five digits cut to four
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.payload.left(20)) + " size " +
                     std::to_string(c.payload.size()));
        EXPECT_EQ(packetChecksum(c.payload), c.checksum);
    }
}

TEST(PacketChecksum, NoneOnceTheSumLeavesSigned32Bits) {
    // 8421504 * 255 = 2147483520 still fits; one byte more passes 2^31 - 1.
    QByteArray payload(8421504, '\xFF');
    EXPECT_EQ(packetChecksum(payload), "7FFF");
    payload.append('\xFF');
    EXPECT_TRUE(packetChecksum(payload).isEmpty());
}

TEST(EncodeFrame, HeaderThenOneGroupPerByte) {
    struct Case {
        QByteArray burst;
        QByteArray groups;
    };
    const Case cases[] = {
        {"", ""},
        {bytes({0}), "[0]"},
        {bytes({255}), "[255]"},
        {bytes({65, 66, 13}), "[65][66][13]"},
        {bytes({9, 10, 99, 100, 0, 200}), "[9][10][99][100][0][200]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.burst));
        EXPECT_EQ(encodeFrame(c.burst), H + c.groups);
    }
    EXPECT_EQ(encodeFrame(bytes({65, 66, 13})).size(), 22);
}

TEST(EncodeFrame, EveryByteValueReadsBackFromItsGroup) {
    QByteArray burst;
    for (int v = 0; v < 256; ++v) burst.append(static_cast<char>(v));
    burst += burst;  // twice, so a group that runs into the next one shows

    const QByteArray frame = encodeFrame(burst);
    ASSERT_TRUE(frame.startsWith(H));
    QByteArray decoded;
    qsizetype pos = H.size();
    while (pos < frame.size()) {
        ASSERT_EQ(frame[pos], '[') << "at " << pos;
        const qsizetype close = frame.indexOf(']', pos);
        ASSERT_GT(close, pos + 1);
        const QByteArray digits = frame.mid(pos + 1, close - pos - 1);
        ASSERT_TRUE(digits == "0" || !digits.startsWith('0')) << digits.constData();
        bool ok = false;
        const int value = digits.toInt(&ok);
        ASSERT_TRUE(ok && value >= 0 && value <= 255) << digits.constData();
        decoded.append(static_cast<char>(value));
        pos = close + 1;
    }
    EXPECT_EQ(decoded, burst);
}

TEST(EncodeFrame, PiecesJoinToTheWholeFrame) {
    QByteArray burst;
    for (int i = 0; i < 1000; ++i) burst.append(static_cast<char>(i * 37 % 256));
    for (const qsizetype length : {0, 1, 7, 8, 9, 1000}) {
        for (const qsizetype room :
             {FrameEncoder::kMinRoom, qsizetype{17}, qsizetype{64}, qsizetype{4096}}) {
            SCOPED_TRACE("burst " + std::to_string(length) + ", room " + std::to_string(room));
            const QByteArray whole = encodeFrame(burst.first(length));
            // The burst whole, and cut into blocks (an empty one among them) as a port holds it.
            for (const qsizetype blockSize : {qsizetype{0}, qsizetype{3}, qsizetype{256}}) {
                QList<QByteArray> blocks{burst.first(length)};
                if (blockSize > 0) {
                    blocks = {QByteArray()};
                    for (qsizetype at = 0; at < length; at += blockSize)
                        blocks.append(burst.sliced(at, std::min(blockSize, length - at)));
                }
                FrameEncoder encoder(blocks);
                EXPECT_EQ(encoder.size(), whole.size());
                QByteArray joined;
                QByteArray piece(room, Qt::Uninitialized);
                while (const qsizetype n = encoder.encodeInto(piece.data(), room)) {
                    ASSERT_LE(n, room);
                    joined += piece.first(n);
                }
                EXPECT_EQ(joined, whole) << "blocks of " << blockSize;
                EXPECT_EQ(encoder.encodeInto(piece.data(), room), 0) << "stays complete";
            }
        }
    }
}

struct DecodeCase {
    const char* name;
    QByteArray arrival;
    QList<QByteArray> payloads;
    bool bad;
    qsizetype carried;  // bytes a stream keeps for the next arrival, headers taken out
};

TEST(DecodePackets, Table) {
    const QByteArray abc = "abc0126" + M;  // 25 bytes

    const DecodeCase cases[] = {
        {"one packet", abc, {"abc"}, false, 0},
        {"text after the marker is left", abc + "xyz", {"abc"}, false, 3},
        {"no marker", "abc0126", {}, false, 7},
        {"empty", "", {}, false, 0},
        {"empty pieces are skipped", M + abc + M, {"abc"}, false, 0},
        {"two packets", abc + "hello0214" + M, {"abc", "hello"}, false, 0},
        {"piece of four bytes", "0000" + M, {}, true, 0},
        {"piece of two bytes", "ab" + M, {}, true, 0},
        {"piece of one byte", "a" + M + abc, {}, true, 0},
        {"stops at the bad packet", abc + "x1" + M + abc, {"abc"}, true, 0},
        {"wrong checksum", "abc0127" + M + abc, {}, true, 0},
        {"checksum is case-sensitive", "AT\r00a2" + M, {}, true, 0},
        {"upper-case checksum", "AT\r00A2" + M, {QByteArray("AT\r")}, false, 0},
        {"header inside the payload", "ab" + H + "c0126" + M, {"abc"}, false, 0},
        {"header inside the checksum", "abc01" + H + "26" + M, {"abc"}, false, 0},
        {"header inside the marker", "abc0126{PAQ_Korv" + H + "enstaler}", {"abc"}, false, 0},
        {"headers only", H + H, {}, false, 0},
        {"leading header counts", H + abc + "zz", {"abc"}, false, 2},
        {"a header right after the marker", abc + H, {"abc"}, false, 0},
        {"header after the marker, then more text", abc + H + "ab", {"abc"}, false, 2},
        {"marker split by the removal of a header",
         "abc0126{PAQ_Korv" + H + "enstaler}hello0214{PAQ_" + H + H + "Korvenstaler}",
         {"abc", "hello"},
         false,
         0},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeResult r = decodePackets(c.arrival);
        EXPECT_EQ(r.payloads, c.payloads);
        EXPECT_EQ(r.badPacket, c.bad);
        PacketStream stream;
        stream.feed(c.arrival);
        EXPECT_EQ(stream.carriedBytes(), c.carried);
    }
}

TEST(DecodePackets, TellsASoundPacket) {
    const struct {
        QByteArray piece;
        bool sound;
    } cases[] = {
        {"abc0126", true},
        {"abc0127", false},
        {"abc012", false},
        {"0000", false},  // the empty payload's checksum, but no payload
        {"AT\r00a2", false},
        {"AT\r00A2", true},
        {QByteArray(258, '\xFF') + "100F", true},
        {QByteArray(258, '\xFF') + "00FE", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSoundPacket(c.piece), c.sound) << c.piece.left(8).toHex(' ').constData();
}

TEST(DecodePackets, RemovalIsOnePass) {
    // Taking the middle header out joins its neighbours into a header that must stay.
    const QByteArray twoHalves = H.left(5) + H + H.right(5);
    const QByteArray arrival = twoHalves + "052E" + M;  // the header's bytes add up to 1326
    const DecodeResult kept = decodePackets(arrival);
    EXPECT_FALSE(kept.badPacket);
    EXPECT_EQ(kept.payloads, QList<QByteArray>{H});

    // The same ten bytes arriving whole are removed, leaving a piece too short to be a packet.
    const DecodeResult removed = decodePackets(H + "052E" + M);
    EXPECT_TRUE(removed.badPacket);
    EXPECT_TRUE(removed.payloads.isEmpty());
}

TEST(DecodePackets, EveryByteValueSurvivesAPacket) {
    QByteArray payload;
    for (int v = 0; v < 256; ++v) payload.append(static_cast<char>(v));
    for (int v = 255; v >= 0; --v) payload.append(static_cast<char>(v));
    ASSERT_FALSE(payload.contains(H));
    ASSERT_FALSE(payload.contains(M));

    const QByteArray arrival = payload + "FF00" + M;  // 2 * (0 + 1 + ... + 255) = 65280
    const DecodeResult r = decodePackets(arrival);
    EXPECT_FALSE(r.badPacket);
    EXPECT_EQ(r.payloads, QList<QByteArray>{payload});
}

TEST(DecodePackets, FindsMarkersAndHeadersWhereverTheyStand) {
    // Filler full of near misses: the first and last byte of the marker and of the header, and a
    // marker with one byte wrong in the middle.
    const QByteArray nearMiss = "{PAQ_KorvenXtaler}";
    const QByteArray filler = "{}\xDD\xDE" + nearMiss + "}{";
    for (qsizetype at = 0; at < 40; ++at) {
        SCOPED_TRACE("at " + std::to_string(at));
        const QByteArray lead = filler.repeated(3).left(at);
        // The piece in front of the marker is the lead too: a packet whose checksum is right.
        const QByteArray packet = lead + "abc" + packetChecksum(lead + "abc") + M;
        DecodeResult r = decodePackets(packet + filler);
        EXPECT_FALSE(r.badPacket);
        EXPECT_EQ(r.payloads, QList<QByteArray>{lead + "abc"});

        // A header standing anywhere in the packet is taken out before the checks.
        QByteArray withHeader = packet;
        r = decodePackets(withHeader.insert(at, H));
        EXPECT_EQ(r.payloads, QList<QByteArray>{lead + "abc"});
    }
}

}  // namespace
}  // namespace quillmere
