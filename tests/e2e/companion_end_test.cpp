// A companion whose connection ends while the serial line is far behind: the program has stopped
// reading from it, and holds much of what it sent. The link status must tell of the end while the
// line is still behind, and everything received before the end must reach the line, in order,
// before anything of the next companion.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "support/bridge_fixture.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/pty.h"

namespace quillmere::test {
namespace {

using Clock = std::chrono::steady_clock;

// Payloads of 1000 bytes, each starting with its number.
QByteArray numberedPayload(int number) {
    QByteArray payload = QByteArray::number(number).rightJustified(6, '0') + ':';
    for (qsizetype i = payload.size(); i < 1000; ++i) payload += char('a' + (number + i) % 26);
    return payload;
}

struct Sent {
    QByteArray stream;    // the packets
    QByteArray payloads;  // what the line must receive of them, in order
};

Sent numberedPackets(int count) {
    Sent sent;
    for (int i = 0; i < count; ++i) {
        sent.payloads += numberedPayload(i);
        sent.stream += packet(numberedPayload(i));
    }
    return sent;
}

class CompanionEnd : public BridgeFixture {
  protected:
    // Reads the line at about 40 KB/s, as a 460800 baud device takes it, until `count` bytes came
    // or nothing came for a while.
    QByteArray readSlowly(qsizetype count) {
        QByteArray got;
        for (auto idle = Clock::now(); got.size() < count && Clock::now() - idle < 10s;) {
            const QByteArray chunk = pty.read(std::min<qsizetype>(4096, count - got.size()), 100ms);
            if (!chunk.isEmpty()) idle = Clock::now();
            got += chunk;
            std::this_thread::sleep_for(100ms);
        }
        return got;
    }

    // The link status once it has left "CONNECT", as the last status line tells; empty when it
    // has not by the timeout.
    QByteArray linkStatusAfterConnect(std::chrono::milliseconds timeout) {
        const QByteArray prefix = "quillmere: link ";
        for (const auto end = Clock::now() + timeout; Clock::now() < end;) {
            const QByteArray errors = program.errorOutput();
            const qsizetype at = errors.lastIndexOf(prefix);
            const QByteArray word = errors.mid(at + prefix.size()).split(':').first();
            if (at >= 0 && word != "CONNECT") return word;
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }
};

// The repro: the line is not read while the companion sends about 1 MB and closes; then the line
// is read slowly. Before, the status stayed "CONNECT" while the line was behind, and once the
// close was seen the watchdog dropped the connection with packets still unread.
TEST_F(CompanionEnd, ClosingWhileTheLineIsBehindIsToldAndLosesNothing) {
    LoopbackClient client = companion();
    const Sent sent = numberedPackets(1024);
    ASSERT_TRUE(client.write(sent.stream, 20s)) << "the program took too little";
    client.close();

    EXPECT_EQ(linkStatusAfterConnect(10s), "CLOSE");
    const QByteArray line = readSlowly(sent.payloads.size());
    EXPECT_EQ(line.size(), sent.payloads.size());
    EXPECT_TRUE(line == sent.payloads) << "the line differs from byte " << [&] {
        qsizetype at = 0;
        while (at < line.size() && line[at] == sent.payloads[at]) ++at;
        return at;
    }();
}

// A reset drops what the companion's system had not passed on yet; everything the program's
// system had acknowledged is kept, but for the packet the reset cut.
TEST_F(CompanionEnd, AResetWhileTheLineIsBehindIsToldAndWhatArrivedIsKept) {
    LoopbackClient client = companion();
    const Sent sent = numberedPackets(2048);
    const qsizetype taken = client.send(sent.stream, 5s);
    // The program stops taking: what it has is all the companion's system will pass on.
    for (qsizetype before = -1; client.unacknowledged() != before;) {
        before = client.unacknowledged();
        std::this_thread::sleep_for(500ms);
    }
    const qsizetype received = taken - client.unacknowledged();
    ASSERT_GT(received, 768 * 1024) << "the line is not behind";
    client.reset();

    const QByteArray status = linkStatusAfterConnect(10s);
    EXPECT_TRUE(status == "CLOSE" || status == "ERROR") << "the link showed " << status.constData();
    QByteArray line;
    for (QByteArray more; !(more = pty.read(1 << 20, 3s)).isEmpty();) line += more;  // until quiet
    const qsizetype wholePackets = received / packet(numberedPayload(0)).size();
    EXPECT_EQ(line.size(), wholePackets * 1000);
    EXPECT_TRUE(line == sent.payloads.first(wholePackets * 1000));
}

TEST_F(CompanionEnd, ANewerCompanionComesAfterEverythingOfTheOneItReplaces) {
    LoopbackClient first = companion();
    const Sent sent = numberedPackets(1024);
    ASSERT_TRUE(first.write(sent.stream, 20s)) << "the program took too little";

    LoopbackClient second;
    ASSERT_TRUE(second.connectTo(port));
    ASSERT_TRUE(second.write(packet("second")));
    EXPECT_TRUE(first.waitForPeerClose(10s));

    const QByteArray line = pty.read(sent.payloads.size() + 6, 20s);
    EXPECT_EQ(line.size(), sent.payloads.size() + 6);
    EXPECT_TRUE(line == sent.payloads + "second");
}

// Companions come and go while the serial line takes nothing (a device holding CTS low, a stalled
// adapter): each pushes packets for 0.4 s and leaves. What their ended connections leave for the
// line waits within one bound, what does not fit is told of, the program stays small, and once the
// line is read again the next companion's packet reaches the device. Before, every rest went to
// the serial port's output whatever waited there: about 3.5 MiB more for each companion.
TEST_F(CompanionEnd, CompanionsComingAndGoingWhileTheLineIsStalledKeepTheProgramSmall) {
    constexpr int kCompanions = 40;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory and its quarantine of freed blocks come on top of what the
    // program itself holds; a program that keeps every rest still goes far beyond this.
    constexpr qint64 kMaxResidentKiB = 128 * 1024;
#else
    constexpr qint64 kMaxResidentKiB = 64 * 1024;
#endif
    QByteArray stream;  // about 4 MB of packets
    for (int i = 0; stream.size() < 4'000'000; ++i) stream += packet(numberedPayload(i));

    qint64 peakKiB = 0;
    const auto sample = [&] { peakKiB = std::max(peakKiB, program.residentKiB()); };
    for (int i = 0; i < kCompanions; ++i) {
        LoopbackClient client;
        for (const auto end = Clock::now() + 10s; !client.connectTo(port) && Clock::now() < end;)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(client.isOpen()) << "companion " << i;
        client.send(stream, 400ms, sample);
        client.close();
        sample();
    }
    std::this_thread::sleep_for(1s);  // the last one's end is handled
    sample();
    std::cout << "resident memory after " << kCompanions
              << " companions came and went while the line was stalled: peak " << peakKiB / 1024
              << " MiB\n";
    RecordProperty("peak_resident_kib", int(peakKiB));
    EXPECT_LE(peakKiB, kMaxResidentKiB);
    EXPECT_TRUE(program.errorOutput().contains("beyond what may wait for it; they were dropped"))
        << program.errorOutput().constData();

    // The line is read again: everything kept goes out, then the next companion's packet.
    LoopbackClient next;
    ASSERT_TRUE(next.connectTo(port));
    ASSERT_TRUE(next.write(packet("the next companion")));
    QByteArray line;
    for (const auto end = Clock::now() + 30s;
         !line.contains("the next companion") && Clock::now() < end;) {
        line += pty.read(1 << 20, 200ms);
        // Only the tail can hold the start of the packet's payload.
        if (line.size() > (2 << 20)) line = line.last(64);
    }
    EXPECT_TRUE(line.contains("the next companion"));
    EXPECT_EQ(program.terminate(), 0);
}

class CompanionEndWithNewcomer : public CompanionEnd {
  protected:
    CompanionEndWithNewcomer() {
        program.addEnvironment("QT_LOGGING_RULES=quillmere.network.debug=true");
    }

    // Waits until the program has written `text` to standard error.
    bool said(const QByteArray& text) {
        for (const auto end = Clock::now() + 10s; Clock::now() < end;
             std::this_thread::sleep_for(20ms)) {
            if (program.errorOutput().contains(text)) return true;
        }
        return false;
    }
};

// Korvenstaler connecting again while its old connection is still closing says nothing until the
// device does: the new connection waits behind the old one, and must be the companion as soon as
// the old one ends, or the device's bytes would go nowhere.
TEST_F(CompanionEndWithNewcomer, ASilentNewcomerGetsTheFramesOnceTheCompanionLeaves) {
    LoopbackClient old = companion();
    LoopbackClient newcomer;
    ASSERT_TRUE(newcomer.connectTo(port));
    const QByteArray newcomerPeer = "127.0.0.1:" + QByteArray::number(newcomer.localPort());
    ASSERT_TRUE(said("from " + newcomerPeer + " waits behind the companion"))
        << program.errorOutput().constData();

    old.close();
    EXPECT_TRUE(old.waitForPeerClose(10s));
    ASSERT_TRUE(said("quillmere: link CONNECT: companion " + newcomerPeer))
        << program.errorOutput().constData();
    // It never sends a byte, yet what the device says reaches it.
    ASSERT_TRUE(pty.write("device"));
    EXPECT_EQ(joined(receiveBursts(newcomer, 6)), "device");
    EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace quillmere::test
