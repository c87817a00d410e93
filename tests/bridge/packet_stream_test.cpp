#include "bridge/packet_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace quillmere {
namespace {

const QByteArray H = kFrameHeader.toByteArray();
const QByteArray M = kPacketMarker.toByteArray();

QByteArray packet(const QByteArray& payload)
{
    return payload + Module1::PAQ_CHECKSUM(payload) + M;
}

// Puts a frame header at a random point of `text` now and then; the decoder must ignore them all.
QByteArray sprinkleHeaders(const QByteArray& text, std::mt19937& rng)
{
    QByteArray out;
    for (char c : text) {
        if (rng() % 8 == 0)
            out += H;
        out += c;
    }
    return out;
}

struct Stream {
    QByteArray bytes;
    QList<QByteArray> payloads;
};

// Packets of random bytes (some empty pieces between them), headers sprinkled inside payloads,
// checksums and markers, ending with a packet that is still incomplete.
Stream makeStream(unsigned seed)
{
    std::mt19937 rng(seed);
    Stream s;
    for (int i = 0; i < 40; ++i) {
        QByteArray payload;
        const auto length = 1 + rng() % 40;
        for (std::uint_fast32_t j = 0; j < length; ++j)
            payload.append(static_cast<char>(rng() % 256));
        s.payloads.append(payload);
        s.bytes += sprinkleHeaders(packet(payload), rng);
        if (rng() % 6 == 0)
            s.bytes += M;  // an empty piece
    }
    s.bytes += sprinkleHeaders("unfinished", rng);
    s.bytes += H.left(4);
    return s;
}

QList<QByteArray> feedInPieces(const QByteArray& bytes, const std::vector<qsizetype>& cuts)
{
    PacketStream stream;
    QList<QByteArray> payloads;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        const DecodeResult r = stream.feed(QByteArrayView(bytes).sliced(from, cut - from));
        EXPECT_FALSE(r.bad_packet);
        payloads += r.payloads;
        from = cut;
    }
    payloads += stream.feed(QByteArrayView(bytes).sliced(from)).payloads;
    return payloads;
}

TEST(PacketStream, DecodesTheSameHoweverTheStreamIsCut)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const Stream s = makeStream(seed);
        // The generator itself must produce what the decoder reads from the stream in one piece.
        const DecodeResult whole = DECODE_PACKETS(s.bytes);
        ASSERT_FALSE(whole.bad_packet);
        ASSERT_EQ(whole.payloads, s.payloads);

        std::vector<qsizetype> everyByte;
        for (qsizetype i = 1; i < s.bytes.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(feedInPieces(s.bytes, everyByte), s.payloads) << "one byte at a time";

        // Every single cut: covers each header and marker cut at each of its bytes.
        for (qsizetype cut = 0; cut <= s.bytes.size(); ++cut)
            ASSERT_EQ(feedInPieces(s.bytes, {cut}), s.payloads) << "cut at " << cut;

        std::mt19937 rng(seed);
        for (int round = 0; round < 50; ++round) {
            std::vector<qsizetype> cuts;
            for (qsizetype at = 0;;) {
                at += 1 + static_cast<qsizetype>(rng() % 120);
                if (at >= s.bytes.size())
                    break;
                cuts.push_back(at);
            }
            ASSERT_EQ(feedInPieces(s.bytes, cuts), s.payloads) << "round " << round;
        }
    }
}

TEST(PacketStream, KeepsOnlyTheTextAfterTheLastMarker)
{
    PacketStream stream;
    EXPECT_EQ(stream.feed("abc0126" + M + "hel" + H.left(3)).payloads, QList<QByteArray>{"abc"});
    EXPECT_EQ(stream.carriedBytes(), 6);
    const DecodeResult r = stream.feed(H.mid(3) + "lo0214" + M);
    EXPECT_EQ(r.payloads, QList<QByteArray>{"hello"});
    EXPECT_EQ(stream.carriedBytes(), 0);
}

// Text after a marker that belongs to no packet is carried like the start of a cut packet; the
// packet of the next arrival must not pay for it. Each case is two arrivals; the second one by
// itself gives `payload`, and so must the stream.
TEST(PacketStream, NeverGivesLessThanTheArrivalAlone)
{
    const struct {
        const char* name;
        QByteArray first, second, payload;
    } cases[] = {
        {"line end", packet("one") + "\r\n", packet("two") + "\r\n", "two"},
        {"stray text", packet("one") + "x1", packet("two"), "two"},
        {"text without a marker", "no marker here", packet("two"), "two"},
        {"half a frame header", packet("one") + H.left(5), packet("two"), "two"},
        // The carried text and the arrival form a marker together, which would cut the arrival's
        // own packet short.
        {"half a marker", packet("one") + M.left(9), packet(M.mid(9) + "two"), M.mid(9) + "two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DECODE_PACKETS(c.second).payloads, QList<QByteArray>{c.payload});
        PacketStream stream;
        stream.feed(c.first);
        const DecodeResult r = stream.feed(c.second);
        EXPECT_FALSE(r.bad_packet);
        EXPECT_EQ(r.payloads, QList<QByteArray>{c.payload});
        // The stream goes on as before.
        EXPECT_EQ(stream.feed(packet("three")).payloads, QList<QByteArray>{"three"});
    }
}

TEST(PacketStream, CarriedTextStaysWhereItCompletesAPacket)
{
    // The arrival alone would give "abc" (its checksum also holds without the carried zero bytes);
    // the stream gives the packet as sent, as the whole text would.
    const QByteArray zeros(2, '\0');
    PacketStream stream;
    stream.feed(packet("one") + zeros);
    EXPECT_EQ(stream.feed("abc0126" + M).payloads, QList<QByteArray>{zeros + "abc"});

    // The carried text makes a bad packet only where the arrival alone has one too.
    stream.feed("ab");
    const DecodeResult r = stream.feed("c0126" + M);
    EXPECT_FALSE(r.bad_packet);
    EXPECT_EQ(r.payloads, QList<QByteArray>{"abc"});
}

TEST(PacketStream, WhereTheCarriedTextSpoilsTheFirstPacketTheArrivalsOwnPayloadsStand)
{
    // With the carried text in front the arrival's first packet fails and nothing is decoded; by
    // itself the arrival gives a payload before its own bad packet.
    PacketStream stream;
    stream.feed(packet("one") + "x1");
    const DecodeResult r = stream.feed(packet("two") + "bad!" + M);
    EXPECT_TRUE(r.bad_packet);
    EXPECT_EQ(r.payloads, QList<QByteArray>{"two"});
    EXPECT_EQ(stream.carriedBytes(), 0);
}

TEST(PacketStream, NothingIsCarriedOverABadPacket)
{
    PacketStream stream;
    stream.feed("abc01");
    const DecodeResult bad = stream.feed("2" + M + packet("later"));
    EXPECT_TRUE(bad.bad_packet);
    EXPECT_TRUE(bad.payloads.isEmpty());
    EXPECT_EQ(stream.carriedBytes(), 0);

    // Also when the arrival holds the whole bad packet and text behind it.
    EXPECT_TRUE(stream.feed("x" + M + "abc01").bad_packet);
    EXPECT_EQ(stream.carriedBytes(), 0);
    EXPECT_EQ(stream.feed(packet("next")).payloads, QList<QByteArray>{"next"});
}

TEST(PacketStream, DropsCarryOverPastTheBound)
{
    // With and without a '}' in the arrivals, which the stream may take different ways.
    for (char filler : {'x', '}'}) {
        SCOPED_TRACE(filler);
        PacketStream stream;
        const QByteArray half(PacketStream::kMaxCarryOver / 2, filler);
        stream.feed(half);
        stream.feed(half);
        EXPECT_EQ(stream.carriedBytes(), PacketStream::kMaxCarryOver);
        stream.feed(QByteArray(1, filler));
        EXPECT_EQ(stream.carriedBytes(), 0);

        // A single arrival over the bound behind a marker is not kept either.
        stream.feed("abc0126" + M + QByteArray(PacketStream::kMaxCarryOver + 1, filler));
        EXPECT_EQ(stream.carriedBytes(), 0);

        EXPECT_EQ(stream.feed(packet("fresh")).payloads, QList<QByteArray>{"fresh"});
    }
}

TEST(PacketStream, ClearForgetsTheCarryOver)
{
    PacketStream stream;
    stream.feed("abc01");
    stream.clear();
    EXPECT_EQ(stream.carriedBytes(), 0);
    // Without the start of the packet the rest is too short to be one.
    EXPECT_TRUE(stream.feed("26" + M).bad_packet);
}

}  // namespace
}  // namespace quillmere
