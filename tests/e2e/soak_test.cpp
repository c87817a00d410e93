// The built program under companions that misbehave: one that stops reading, one that floods
// without a packet marker, a storm of short connections, a stream of bad packets. Each time the
// program must stay up with bounded memory and serve the next sound companion.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/bridge_fixture.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/pty.h"

namespace quillmere::test {
namespace {

// Far above what the program needs (tens of MB) and far below what any of these companions would
// make an unbounded buffer grow to.
constexpr qint64 kMemoryBoundKiB = 200 * 1024;

class Soak : public BridgeFixture {
  protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        startKiB = program.residentKiB();
    }

    void noteMemory() { peakKiB = qMax(peakKiB, program.residentKiB()); }

    // Connects a companion and waits until the program has taken it: a packet it sends reaches
    // the serial line. Right after a companion left, the watchdog may restart the sockets and drop
    // the one that just connected; then one more try after the watchdog's period.
    bool takenCompanion(LoopbackClient& client, const QByteArray& probe, int receiveBuffer = 0) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(6s);
            client = LoopbackClient();
            if (receiveBuffer > 0) client.setReceiveBufferSize(receiveBuffer);
            if (!client.connectTo(port) || !client.write(packet(probe))) continue;
            if (pty.read(probe.size(), 3s) == probe) return true;
        }
        return false;
    }

    // The program is up and serves a sound companion both ways.
    void expectServesNextCompanion() {
        ASSERT_TRUE(program.isRunning()) << program.errorOutput().constData();
        LoopbackClient client;
        ASSERT_TRUE(takenCompanion(client, "next companion"));
        const QByteArray marker("served!");
        ASSERT_TRUE(pty.write(marker));
        // Serial bytes still on their way from before may come first, in frames of their own.
        const QByteArray received = client.readUntil(
            [&](const QByteArray& sofar) { return parseFrames(sofar).join().endsWith(marker); },
            5s);
        EXPECT_TRUE(parseFrames(received).join().endsWith(marker));
    }

    qint64 startKiB = 0;
    qint64 peakKiB = 0;
};

TEST_F(Soak, ACompanionThatNeverReadsIsDroppedWhileSerialDataStreams) {
    LoopbackClient stalled;
    ASSERT_TRUE(takenCompanion(stalled, "sync", 4096));

    // Framed, 20 MB of serial bytes are about 90 MB on the wire: far past the send bound plus
    // what the kernel buffers, if nobody reads. Paced a little, so that it comes as many frames
    // and the program sees the backlog grow from one to the next.
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 37 + i / 256) & 0xFF);
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        for (int i = 0; i < 320; ++i) {
            pty.write(chunk);
            std::this_thread::sleep_for(5ms);
        }
        writing = false;
    });
    while (writing) {
        noteMemory();
        std::this_thread::sleep_for(50ms);
    }
    writer.join();
    noteMemory();
    EXPECT_LT(peakKiB, kMemoryBoundKiB);
    EXPECT_TRUE(stalled.waitForPeerClose(15s));
    expectServesNextCompanion();
}

TEST_F(Soak, AFloodWithoutPacketMarkerKeepsMemoryBounded) {
    LoopbackClient flood;
    ASSERT_TRUE(takenCompanion(flood, "sync"));
    const QByteArray chunk(1024 * 1024, 'x');
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(flood.write(chunk, 20s)) << "after " << i << " MB";
        noteMemory();
    }
    EXPECT_LT(peakKiB, kMemoryBoundKiB);
    // The flood alone would fit under that bound even if kept whole; what the program keeps of
    // text without a marker is a few MB.
    EXPECT_LT(peakKiB - startKiB, 40 * 1024);
    flood.close();
    expectServesNextCompanion();
    noteMemory();
    EXPECT_LT(peakKiB, kMemoryBoundKiB);
}

TEST_F(Soak, AThousandShortConnections) {
    std::atomic<int> connected = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                LoopbackClient client;
                // A connection may be refused while the watchdog restarts the listener.
                if (client.connectTo(port, 2s)) ++connected;
                if (i % 2)
                    client.reset();
                else
                    client.close();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(connected, 0);
    noteMemory();
    EXPECT_LT(peakKiB, kMemoryBoundKiB);
    expectServesNextCompanion();
}

TEST_F(Soak, TenThousandBadPackets) {
    LoopbackClient bad;
    ASSERT_TRUE(takenCompanion(bad, "sync"));
    QByteArray hundred;
    for (int i = 0; i < 100; ++i) hundred += "ab{PAQ_Korvenstaler}";
    constexpr int kWrites = 100;
    for (int i = 0; i < kWrites; ++i) {
        ASSERT_TRUE(bad.write(hundred, 10s));
        noteMemory();
    }
    // The bad packets did not reach the line.
    EXPECT_TRUE(pty.read(1, 500ms).isEmpty());
    noteMemory();
    EXPECT_LT(peakKiB, kMemoryBoundKiB);
    const qsizetype reports = program.errorOutput().count("Korvenstaler BAD version !");
    EXPECT_GE(reports, 1);
    // At most one per arrival, not one per bad packet: on loopback each write arrives whole or
    // joined with others, and a write that TCP cuts in two makes two arrivals at most.
    EXPECT_LE(reports, 2 * kWrites);
    expectServesNextCompanion();
}

}  // namespace
}  // namespace quillmere::test
