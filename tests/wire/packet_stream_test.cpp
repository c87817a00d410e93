#include "wire/packet_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/packet_streams.h"

namespace quillmere {
namespace {

const QByteArray H = kFrameHeader.toByteArray();
const QByteArray M = kPacketMarker.toByteArray();

QByteArray packet(const QByteArray& payload) {
    return payload + packetChecksum(payload) + M;
}

// Puts a frame header at a random point of `text` now and then; the decoder must ignore them all.
QByteArray sprinkleHeaders(const QByteArray& text, std::mt19937& rng) {
    QByteArray out;
    for (char c : text) {
        if (rng() % 8 == 0) out += H;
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
Stream makeStream(unsigned seed) {
    std::mt19937 rng(seed);
    Stream s;
    for (int i = 0; i < 40; ++i) {
        QByteArray payload(1, static_cast<char>(rng() % 256));
        const auto length = rng() % 40;
        for (std::uint_fast32_t j = 0; j < length; ++j)
            payload.append(static_cast<char>(rng() % 256));
        s.payloads.append(payload);
        s.bytes += sprinkleHeaders(packet(payload), rng);
        if (rng() % 6 == 0) s.bytes += M;  // an empty piece
    }
    s.bytes += sprinkleHeaders("unfinished", rng);
    s.bytes += H.left(4);
    return s;
}

QList<QByteArray> feedInPieces(const QByteArray& bytes, const std::vector<qsizetype>& cuts) {
    PacketStream stream;
    QList<QByteArray> payloads;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        const DecodeResult r = stream.feed(QByteArrayView(bytes).sliced(from, cut - from));
        EXPECT_FALSE(r.badPacket);
        payloads += r.payloads;
        from = cut;
    }
    payloads += stream.feed(QByteArrayView(bytes).sliced(from)).payloads;
    return payloads;
}

TEST(PacketStream, DecodesTheSameHoweverTheStreamIsCut) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const Stream s = makeStream(seed);
        // The generator itself must produce what the decoder reads from the stream in one piece.
        const DecodeResult whole = decodePackets(s.bytes);
        ASSERT_FALSE(whole.badPacket);
        ASSERT_EQ(whole.payloads, s.payloads);

        std::vector<qsizetype> everyByte;
        for (qsizetype i = 1; i < s.bytes.size(); ++i) everyByte.push_back(i);
        EXPECT_EQ(feedInPieces(s.bytes, everyByte), s.payloads) << "one byte at a time";

        // Every single cut: covers each header and marker cut at each of its bytes.
        for (qsizetype cut = 0; cut <= s.bytes.size(); ++cut)
            ASSERT_EQ(feedInPieces(s.bytes, {cut}), s.payloads) << "cut at " << cut;

        std::mt19937 rng(seed);
        for (int round = 0; round < 50; ++round) {
            std::vector<qsizetype> cuts;
            for (qsizetype at = 0;;) {
                at += 1 + static_cast<qsizetype>(rng() % 120);
                if (at >= s.bytes.size()) break;
                cuts.push_back(at);
            }
            ASSERT_EQ(feedInPieces(s.bytes, cuts), s.payloads) << "round " << round;
        }
    }
}

TEST(PacketStream, KeepsOnlyTheTextAfterTheLastMarker) {
    PacketStream stream;
    EXPECT_EQ(stream.feed("abc0126" + M + "hel" + H.left(3)).payloads, QList<QByteArray>{"abc"});
    EXPECT_EQ(stream.carriedBytes(), 6);
    const DecodeResult r = stream.feed(H.mid(3) + "lo0214" + M);
    EXPECT_EQ(r.payloads, QList<QByteArray>{"hello"});
    EXPECT_EQ(stream.carriedBytes(), 0);
}

struct TwoArrivals {
    const char* name;
    QByteArray first, second;
    QList<QByteArray> payloads;  // what the stream gives for the second arrival
    bool bad;
};

void expectSecondArrivalGives(const TwoArrivals& c) {
    SCOPED_TRACE(c.name);
    PacketStream stream;
    ASSERT_FALSE(stream.feed(c.first).badPacket);
    ASSERT_GT(stream.carriedBytes(), 0);
    const DecodeResult r = stream.feed(c.second);
    EXPECT_EQ(r.badPacket, c.bad);
    EXPECT_TRUE(r.payloads == c.payloads) << r.payloads.size() << " payloads, the first "
                                          << r.payloads.value(0).left(8).toHex(' ').constData();
    EXPECT_EQ(stream.feed(packet("three")).payloads, QList<QByteArray>{"three"});
}

const QByteArray kAts1024(1024, '@');       // sum 0x10000: checksum "1000"
const QByteArray kAts16384(16384, '@');     // sum 0x100000: checksum "1000"
const QByteArray kFFs65794(65794, '\xFF');  // sum 0x10000FE: checksum "1000"

// 4400 bytes adding up to 0x111E00: the checksum, "111E", does not see up to 0xFF more.
QByteArray blindToAByteMore() {
    QByteArray payload(4400, '\xFF');
    payload.back() = static_cast<char>(0xFF - 0x50);
    return payload;
}

// However the stream is cut, it gives what it gives read in one piece: the carried text is the
// head of a cut packet whenever the joined piece is sound, and markers and frame headers cut in
// two are still whole.
TEST(PacketStream, GivesWhatTheStreamReadInOnePieceGives) {
    const QByteArray blind = blindToAByteMore();
    const TwoArrivals cases[] = {
        {"empty: the marker was cut off", "abc0126", M + packet("next"), {"abc", "next"}, false},
        {"too short", "abc01", "26" + M, {"abc"}, false},
        {"fails its checksum", packet("one") + "ab", "c0126" + M, {"abc"}, false},
        {"no marker of its own", packet("one") + "abc0126{PAQ_", "Korvenstaler}", {"abc"}, false},
        {"a frame header cut in two", "ab" + H.left(4), H.mid(4) + "c0126" + M, {"abc"}, false},
        {"large sum", kAts1024.left(100), kAts1024.mid(100) + "1000" + M, {kAts1024}, false},
        // The arrival's own part would pass the checksum by itself, without the head.
        {"a small head of a large packet",
         packet("one") + "AT",
         kAts16384 + "1000" + M,
         {"AT" + kAts16384},
         false},
        {"a head that adds up to nothing",
         packet("one") + QByteArray(2, '\0'),
         "abc0126" + M,
         {QByteArray(2, '\0') + "abc"},
         false},
        // "}" and the next payload would pass the checksum by themselves.
        {"cut before the marker's last byte",
         packet(blind) + packet(kAts1024).chopped(1),
         "}" + packet(blind),
         {kAts1024, blind},
         false},
        {"a frame header cut in front of a packet",
         packet("one") + H.left(6),
         H.mid(6) + packet(kFFs65794),
         {kFFs65794},
         false},
        {"a frame header cut inside a marker",
         packet("one") + "abc0126{PAQ" + H.left(3),
         H.mid(3) + "_Korvenstaler}",
         {"abc"},
         false},
        // The checksum cannot tell text between packets from a head it does not see; read in one
        // piece the stream holds the same packet.
        {"a line feed, then a large sum",
         packet("one") + "\n",
         packet(kAts1024),
         {"\n" + kAts1024},
         false},
        {"CR LF, then 16384 '@'",
         packet("one") + "\r\n",
         packet(kAts16384),
         {"\r\n" + kAts16384},
         false},
        {"sixteen bytes of text, then a sum of 0x10000FE",
         packet("one") + "sixteen bytes!\r\n",
         packet(kFFs65794),
         {"sixteen bytes!\r\n" + kFFs65794},
         false},
        {"a frame header in front of the packet",
         packet("one") + "\n",
         H + packet(kAts1024),
         {"\n" + kAts1024},
         false},
        // ...and where it can, the packet is bad, as in one piece.
        {"cut after a line feed, small sum", packet("one") + "\nhel", "lo0214" + M, {}, true},
        {"a marker cut in two in front of text",
         packet("one") + M.left(9),
         packet(M.mid(9) + "two"),
         {},
         true},
    };
    for (const TwoArrivals& c : cases) {
        expectSecondArrivalGives(c);
        const DecodeResult whole = decodePackets(c.first + c.second);
        EXPECT_EQ(whole.badPacket, c.bad) << c.name;
        EXPECT_TRUE(whole.payloads.mid(whole.payloads.size() - c.payloads.size()) == c.payloads)
            << c.name;
    }
}

// Text after a marker that belongs to no packet is carried like the head of a cut packet. Where
// the checksum rejects it with the arrival's first piece, the arrival gives what it gives alone.
TEST(PacketStream, DropsStrayTextThatTheChecksumSees) {
    const TwoArrivals cases[] = {
        {"line end", packet("one") + "\r\n", packet("two") + "\r\n", {"two"}, false},
        {"stray text", packet("one") + "x1", packet("two"), {"two"}, false},
        {"text without a marker", "no marker here", packet("two"), {"two"}, false},
        {"half a frame header", packet("one") + H.left(5), packet("two"), {"two"}, false},
        // Joined, the text would be a piece of its own, too short for a packet.
        {"stray text, then an empty piece",
         packet("one") + "\n",
         M + packet("two"),
         {"two"},
         false},
        {"a bad packet of the arrival's own behind it",
         packet("one") + "x1",
         packet("two") + "bad!" + M,
         {"two"},
         true},
        {"neither sound", packet("one") + "x1", "two0000" + M + packet("four"), {}, true},
    };
    for (const TwoArrivals& c : cases) {
        expectSecondArrivalGives(c);
        EXPECT_EQ(decodePackets(c.second).payloads, c.payloads) << c.name;
    }
}

// Korvenstaler's streams, cut where TCP cuts, give exactly their payloads (a property test: see
// support/packet_streams.h for the streams). `decoder` makes the decoder under test.
std::optional<std::string> firstFault(unsigned streams,
                                      const std::function<test::Feed()>& decoder) {
    std::mt19937 rng(20261213);
    for (unsigned i = 0; i < streams; ++i) {
        const test::PacketStreamSample sample = test::makePacketStream(rng);
        for (const std::vector<qsizetype>& cuts : test::cutsFor(sample, rng)) {
            const test::Delivery d = test::deliver(sample.bytes, cuts, decoder());
            if (d.badPacket || d.payloads != sample.payloads)
                return "stream " + std::to_string(i) + " (" + std::to_string(sample.bytes.size()) +
                       " bytes) in " + std::to_string(cuts.size() + 1) + " arrivals";
        }
    }
    return std::nullopt;
}

test::Feed packetStream() {
    return [stream = std::make_shared<PacketStream>()](QByteArrayView arrival,
                                                       QList<QByteArray>& payloads) {
        const DecodeResult r = stream->feed(arrival);
        payloads += r.payloads;
        return !r.badPacket;
    };
}

TEST(PacketStream, KorvenstalersStreamsGiveTheirPayloadsHoweverTheyAreCut) {
    const std::optional<std::string> fault = firstFault(3000, packetStream);
    EXPECT_FALSE(fault.has_value()) << fault.value_or("");
}

// The property test must catch decoders that fail where TCP really cuts.
TEST(PacketStream, ThePropertyTestCatchesPlantedFaults) {
    // Each arrival by itself, nothing carried.
    const auto eachArrivalAlone = [] {
        return [](QByteArrayView arrival, QList<QByteArray>& payloads) {
            const DecodeResult r = decodePackets(arrival);
            payloads += r.payloads;
            return !r.badPacket;
        };
    };
    // Frame headers taken out of each arrival, not of the stream: the start of one cut in two is
    // lost, its rest taken as text.
    const auto headersPerArrival = [] {
        return [feed = packetStream()](QByteArrayView arrival, QList<QByteArray>& payloads) {
            QByteArray text = arrival.toByteArray();
            text.replace(H, "");
            for (qsizetype n = std::min<qsizetype>(H.size() - 1, text.size()); n > 0; --n) {
                if (text.endsWith(H.left(n))) {
                    text.chop(n);
                    break;
                }
            }
            return feed(text, payloads);
        };
    };
    // Carried text dropped where the arrival's own first piece is a sound packet.
    const auto ownFirstPieceWins = [] {
        return [stream = std::make_shared<PacketStream>()](QByteArrayView arrival,
                                                           QList<QByteArray>& payloads) {
            QByteArray text = arrival.toByteArray();
            text.replace(H, "");
            const qsizetype marker = text.indexOf(M);
            if (marker > 0 && isSoundPacket(QByteArrayView(text).first(marker))) stream->clear();
            const DecodeResult r = stream->feed(arrival);
            payloads += r.payloads;
            return !r.badPacket;
        };
    };
    EXPECT_TRUE(firstFault(3000, eachArrivalAlone));
    EXPECT_TRUE(firstFault(3000, headersPerArrival));
    EXPECT_TRUE(firstFault(3000, ownFirstPieceWins));
}

TEST(PacketStream, NothingIsCarriedOverABadPacket) {
    PacketStream stream;
    stream.feed("abc01");
    const DecodeResult bad = stream.feed("2" + M + packet("later"));
    EXPECT_TRUE(bad.badPacket);
    EXPECT_TRUE(bad.payloads.isEmpty());
    EXPECT_EQ(stream.carriedBytes(), 0);

    // Also when the arrival holds the whole bad packet and text behind it.
    EXPECT_TRUE(stream.feed("x" + M + "abc01").badPacket);
    EXPECT_EQ(stream.carriedBytes(), 0);
    EXPECT_EQ(stream.feed(packet("next")).payloads, QList<QByteArray>{"next"});
}

TEST(PacketStream, DropsCarryOverPastTheBound) {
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

TEST(PacketStream, ClearForgetsTheCarryOver) {
    PacketStream stream;
    stream.feed("abc01");
    stream.clear();
    EXPECT_EQ(stream.carriedBytes(), 0);
    // Without the start of the packet the rest is too short to be one.
    EXPECT_TRUE(stream.feed("26" + M).badPacket);
}

}  // namespace
}  // namespace quillmere
