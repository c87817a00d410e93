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

TEST(PacketStream, TextAfterAPacketThatStartsNoPacketSpoilsNothing)
{
    PacketStream stream;
    EXPECT_EQ(stream.feed(packet("AT\r") + "\r\n").payloads, QList<QByteArray>{"AT\r"});
    EXPECT_EQ(stream.carriedBytes(), 2);
    const DecodeResult next = stream.feed(packet("hello") + packet("world") + "wor");
    EXPECT_FALSE(next.bad_packet);
    EXPECT_EQ(next.payloads, (QList<QByteArray>{"hello", "world"}));
    EXPECT_EQ(stream.carriedBytes(), 3);  // the start of a packet cut in two is kept again

    // A bad packet in the arrival itself is still one.
    stream.clear();
    stream.feed(packet("ok") + "\r\n");
    const DecodeResult bad = stream.feed("x1" + M + packet("later"));
    EXPECT_TRUE(bad.bad_packet);
    EXPECT_TRUE(bad.payloads.isEmpty());
    EXPECT_EQ(stream.carriedBytes(), 0);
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
