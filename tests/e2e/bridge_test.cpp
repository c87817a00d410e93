// The built program between a pseudo-terminal mapped as COM 1 and a companion on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <thread>

#include "support/bridge_fixture.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/packet_streams.h"
#include "support/program.h"
#include "support/pty.h"

namespace quillmere::test {
namespace {

class BridgeEndToEnd : public BridgeFixture {};

TEST_F(BridgeEndToEnd, StartsListeningOnLoopbackAndWritesTheHandoffFile) {
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()),
              "127.0.0.1\r\n" + QByteArray::number(port) + "\r\n");
    LoopbackClient client;
    EXPECT_TRUE(client.connectTo(port));
    EXPECT_EQ(program.terminate(), 0);
}

TEST_F(BridgeEndToEnd, ABurstArrivesAsOneFrame) {
    LoopbackClient client = companion();
    const QByteArray burst("0123456789");
    for (char byte : burst) pty.write(QByteArray(1, byte));  // ten writes well within the settle
    const QList<QByteArray> bursts = receiveBursts(client, burst.size());
    ASSERT_EQ(bursts.size(), 1);
    EXPECT_EQ(bursts[0], burst);
}

TEST_F(BridgeEndToEnd, ALongStreamArrivesInFramesThatJoinToTheStream) {
    LoopbackClient client = companion();
    QByteArray stream;
    for (int i = 0; i < 2 * 1024 * 1024; ++i) stream += char((i * 7 + i / 251) & 0xFF);
    std::thread writer([&] {
        // About two seconds of data, in small steps, so it spans many settle periods.
        for (qsizetype pos = 0; pos < stream.size(); pos += 20000) {
            pty.write(
                QByteArrayView(stream).sliced(pos, qMin<qsizetype>(20000, stream.size() - pos)));
            std::this_thread::sleep_for(20ms);
        }
    });
    const QList<QByteArray> bursts = receiveBursts(client, stream.size(), 30s);
    writer.join();
    EXPECT_EQ(bursts.join(), stream);
    EXPECT_GT(bursts.size(), 5);  // cut about every settle period, never per byte
    EXPECT_LT(bursts.size(), 60);
}

TEST_F(BridgeEndToEnd, AReadingCompanionIsKeptThroughAnUnpacedBurstAndGetsEveryByte) {
    LoopbackClient client = companion();
    // Far more than the serial port buffers, written as fast as the line takes it: the program
    // holds the line back while the companion is behind, and loses nothing.
    QByteArray stream(16 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < stream.size(); ++i) stream[i] = char((i * 131 + i / 4099) & 0xFF);
    std::thread writer([&] { pty.write(stream); });
    const QList<QByteArray> bursts = receiveBursts(client, stream.size(), 120s);
    writer.join();
    EXPECT_TRUE(bursts.join() == stream)
        << "received " << bursts.join().size() << " of " << stream.size();

    // Still the same companion, both ways.
    ASSERT_TRUE(client.write(packet("still here")));
    EXPECT_EQ(pty.read(10, 5s), "still here");
    ASSERT_TRUE(pty.write("and back"));
    EXPECT_EQ(receiveBursts(client, 8).join(), "and back");
}

TEST_F(BridgeEndToEnd, GoodPacketsReachTheSerialLineHoweverTheyAreCut) {
    LoopbackClient client = companion();
    QByteArray stream, expected;
    for (int i = 0; i < 300; ++i) {
        QByteArray payload;
        for (int j = 0; j <= i % 40; ++j) payload += char((i * 31 + j * 17) & 0xFF);
        expected += payload;
        stream += packet(payload);
    }
    // Cuts of one byte, then growing odd sizes, each a separate arrival.
    qsizetype pos = 0;
    for (qsizetype cut = 1; pos < stream.size(); cut = cut % 97 + 2) {
        client.write(stream.mid(pos, cut));
        pos += cut;
        if (cut < 5) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(pty.read(expected.size(), 10s), expected);
    EXPECT_FALSE(program.errorOutput().contains("BAD version"));
}

// A companion that ends its packets with a line end or other text, one packet per arrival: the
// text after each marker must not cost the next packet.
TEST_F(BridgeEndToEnd, TextAfterEachMarkerCostsNoPacket) {
    LoopbackClient client = companion();
    const QByteArray trailers[] = {"\r\n", "\n", " ok", "\r\n", "x1", "\r\n"};
    int n = 0;
    for (const QByteArray& trailer : trailers) {
        const QByteArray payload = "packet " + QByteArray::number(++n);
        ASSERT_TRUE(client.write(packet(payload) + trailer));
        EXPECT_EQ(pty.read(payload.size(), 5s), payload) << "after " << n - 1 << " packets";
    }
    EXPECT_FALSE(program.errorOutput().contains("BAD version"))
        << program.errorOutput().constData();
}

// Text after a marker ends its arrival; the next arrival is one sound packet. Where its checksum
// sees the text, the text is dropped; where it cannot (the four high digits of a large sum), the
// text goes with the packet, as it does when both come in one arrival: the checksum cannot tell it
// from the head of a packet cut in two.
TEST_F(BridgeEndToEnd, TextAfterAMarkerJoinsTheNextPacketOnlyWhereTheChecksumCannotSeeIt) {
    LoopbackClient client = companion();
    const struct {
        const char* name;
        QByteArray trailer, payload;
        bool joins;
    } cases[] = {
        {"line feed, small sum", "\n", "two", false},
        {"text, small sum", " ok", QByteArray(200, '\xFF'), false},
        {"line feed, sum 0x10000", "\n", QByteArray(1024, '@'), true},
        {"CR LF, sum 0x100000", "\r\n", QByteArray(16384, '@'), true},
        {"text, sum 0x3FC000", " ok", QByteArray(16384, '\xFF'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(client.write(packet("one") + c.trailer));
        ASSERT_EQ(pty.read(3, 5s), "one");  // that arrival has been handled
        ASSERT_TRUE(client.write(packet(c.payload) + packet("end")));
        const QByteArray expected = (c.joins ? c.trailer : QByteArray()) + c.payload + "end";
        const QByteArray line = pty.read(expected.size(), 5s);
        EXPECT_TRUE(line == expected) << "the line got " << line.size() << " bytes, from "
                                      << line.left(8).toHex(' ').constData();
        pty.read(1 << 20, 200ms);  // whatever a wrong decoding left
    }
    EXPECT_FALSE(program.errorOutput().contains("BAD version"));
}

// Korvenstaler's streams, each send cut where TCP really cuts (inside markers, checksums and
// frame headers, a few bytes into a payload) and sent as an arrival of its own: the line gets
// exactly the payloads, in order.
TEST_F(BridgeEndToEnd, KorvenstalersStreamsReachTheLineWhereverTcpCutsThem) {
    LoopbackClient client = companion();
    std::mt19937 rng(8675309);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const PacketStreamSample sample = makePacketStream(rng);
        // A cut is most dangerous where the rest of the packet, marker and all, comes in one
        // arrival: one head cut, or some of the hard places.
        std::vector<qsizetype> cuts;
        if (i % 2 == 0 && !sample.headCuts.empty())
            cuts.push_back(sample.headCuts[rng() % sample.headCuts.size()]);
        else
            std::copy_if(sample.hardCuts.begin(), sample.hardCuts.end(), std::back_inserter(cuts),
                         [&](qsizetype) { return rng() % 3 == 0; });
        deliver(sample.bytes, cuts, [&](QByteArrayView arrival, QList<QByteArray>&) {
            const bool sent = client.write(arrival);
            std::this_thread::sleep_for(4ms);  // read by itself, mostly
            return sent;
        });
        const QByteArray expected = sample.payloads.join();
        const QByteArray line = pty.read(expected.size(), 10s);
        ASSERT_TRUE(line == expected)
            << "the line got " << line.size() << " of " << expected.size() << " bytes";
    }
    EXPECT_TRUE(pty.read(1, 300ms).isEmpty());
    EXPECT_FALSE(program.errorOutput().contains("BAD version"));
}

TEST_F(BridgeEndToEnd, GoodBadGoodWritesOnlyTheFirstAndReportsOnce) {
    LoopbackClient client = companion();
    client.write(packet("first") + "x1{PAQ_Korvenstaler}" + packet("third"));
    EXPECT_EQ(pty.read(100, 1500ms), "first");
    EXPECT_EQ(program.errorOutput().count("Korvenstaler BAD version !"), 1);
    EXPECT_TRUE(program.isRunning());
}

TEST_F(BridgeEndToEnd, ASecondCompanionDropsTheFirst) {
    LoopbackClient first = companion();
    LoopbackClient second = companion();
    EXPECT_TRUE(first.waitForPeerClose(5s));
    pty.write("hi");
    const QList<QByteArray> bursts = receiveBursts(second, 2);
    ASSERT_EQ(bursts.size(), 1);
    EXPECT_EQ(bursts[0], "hi");
}

TEST_F(BridgeEndToEnd, AfterTheCompanionLeavesTheNextOneIsServed) {
    { LoopbackClient gone = companion(); }
    // The link goes to "CLOSE" and the watchdog listens again within its period.
    LoopbackClient next;
    ASSERT_TRUE(next.connectTo(port));
    ASSERT_TRUE(next.write(packet("again")));
    EXPECT_EQ(pty.read(5, 12s), "again");
}

TEST_F(BridgeEndToEnd, EndsCleanlyOnSigterm) {
    LoopbackClient client = companion();
    EXPECT_EQ(program.terminate(2s), 0);
    EXPECT_TRUE(client.waitForPeerClose(2s));
    // The hand-off file stays behind for the companion.
    EXPECT_FALSE(sandbox.readFile(sandbox.handoffPath()).isEmpty());
}

TEST(BridgeWithPortClosed, SendsNothing) {
    Sandbox sandbox;
    Pty pty;
    ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
    const quint16 port = freeTcpPort();
    sandbox.writeSettings(QString::number(port), "1", "9600,X,8,1");  // refused: "PORT ERROR"
    Program program{sandbox};
    ASSERT_TRUE(program.start());
    LoopbackClient companion;
    ASSERT_TRUE(companion.connectTo(port));
    pty.write("unread");
    EXPECT_TRUE(companion.readUntil([](const QByteArray&) { return false; }, 600ms).isEmpty());
    EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace quillmere::test
