// Asking the bridge for a link reset, with the real sockets: the watchdog drops the peer and
// listens again, on the port text of that moment.

#include <gtest/gtest.h>

#include "app/real_parts.h"
#include "support/fakes.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/pty.h"
#include "support/test_access.h"

namespace quillmere::test {
namespace {

class LinkReset : public ::testing::Test, protected WithApplication {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
        sandbox.writeSettings(QString::number(port), "1", "9600,N,8,1");
        BridgeParts parts = realBridgeParts(Environment{});
        parts.boxes = std::make_unique<RecordingMessageBoxes>();
        parts.statusLines = {};
        bridge = std::make_unique<Bridge>(std::move(parts));
        TestAccess::watchdogTimer(bridge->network()).setInterval(200);  // shortened
        bridge->openPort();
        bridge->startListening();
    }
    void TearDown() override { bridge.reset(); }

    QString status() { return word(bridge->network().status().state); }
    LoopbackClient connectedCompanion(quint16 to) {
        LoopbackClient client;
        EXPECT_TRUE(client.connectTo(to, 5s, "127.0.0.1", processQtEvents()));
        EXPECT_TRUE(waitFor([&] { return status() == "CONNECT"; }));
        return client;
    }

    Sandbox sandbox;
    Pty pty;
    quint16 port = freeTcpPort();
    std::unique_ptr<Bridge> bridge;
};

TEST_F(LinkReset, ResetDropsThePeerAndListensAgain) {
    LoopbackClient companion = connectedCompanion(port);
    bridge->network().requestReset();
    EXPECT_EQ(status(), "RESET");
    EXPECT_TRUE(companion.waitForPeerClose(5s, processQtEvents()));
    EXPECT_TRUE(waitFor([&] { return status() == "LISTEN"; }));
    LoopbackClient next = connectedCompanion(port);
    ASSERT_TRUE(next.write(packet("again")));
    QByteArray line;
    waitFor([&] {
        line += pty.read(5 - line.size(), 10ms);
        return line.size() == 5;
    });
    EXPECT_EQ(line, "again");
}

TEST_F(LinkReset, APortTextChangeListensOnTheNewPort) {
    const quint16 newPort = freeTcpPort();
    bridge->network().setTcpPortText(QString::number(newPort));
    EXPECT_EQ(status(), "RESET");
    EXPECT_TRUE(waitFor([&] { return status() == "LISTEN"; }));
    LoopbackClient companion = connectedCompanion(newPort);
    LoopbackClient old;
    EXPECT_FALSE(old.connectTo(port, 1s, "127.0.0.1", processQtEvents()));
}

TEST_F(LinkReset, TheHandoffFileNamesTheNewPortByTheNextTickOnceItListens) {
    const QByteArray newPort = QByteArray::number(freeTcpPort());
    TestAccess::handoffTimer(*bridge).setInterval(100);
    // Blanks and what follows the number do not reach the file: only the port listened on does.
    bridge->network().setTcpPortText(" " + newPort.left(2) + " " + newPort.mid(2) + "x");
    EXPECT_TRUE(waitFor(
        [&] {
            return sandbox.readFile(sandbox.handoffPath()) == "127.0.0.1\r\n" + newPort + "\r\n";
        },
        10s));
}

// Korvenstaler connecting again after its connection closed may say nothing until the device does.
// The listener holds such a newcomer for a while to see what it is; the watchdog's tick, due while
// the link shows "CLOSE", must leave it to be taken as if no tick had come. Each tick is driven
// here, at a set time after the newcomer connected.
TEST_F(LinkReset, ASilentNewcomerHeldAsTheWatchdogTicksIsTaken) {
    TestAccess::watchdogTimer(bridge->network()).stop();
    for (const auto beforeTick : {50ms, 100ms, 150ms}) {
        SCOPED_TRACE(beforeTick.count());
        {
            LoopbackClient old = connectedCompanion(port);
            old.close();
            ASSERT_TRUE(waitFor([&] { return status() == "CLOSE"; }));
        }
        LoopbackClient newcomer;
        ASSERT_TRUE(newcomer.connectTo(port, 5s, "127.0.0.1", processQtEvents()));
        waitFor([] { return false; }, beforeTick);
        ASSERT_EQ(status(), "CLOSE") << "taken before the tick";
        bridge->network().restartListeningIfIdle();
        const QString peer = "127.0.0.1:" + QString::number(newcomer.localPort());
        EXPECT_TRUE(waitFor([&] {
            return status() == "CONNECT" && bridge->network().status().reason.contains(peer);
        }));
        // It never sends a byte, yet what the device says reaches it.
        ASSERT_TRUE(pty.write("device"));
        const QByteArray frames = newcomer.readUntil(
            [](const QByteArray& got) { return joined(parseFrames(got)) == "device"; }, 5s,
            processQtEvents());
        EXPECT_EQ(joined(parseFrames(frames)), "device");
        newcomer.close();
        ASSERT_TRUE(waitFor([&] { return status() == "CLOSE"; }));
        bridge->network().restartListeningIfIdle();
        ASSERT_TRUE(waitFor([&] { return status() == "LISTEN"; }));
    }
}

// Korvenstaler reads the hand-off file to find the bridge: it names a port changed as the window
// changes it as soon as the bridge listens there, not at the next minute's rewrite.
TEST_F(LinkReset, TheHandoffFileFollowsANewPortAsSoonAsItListens) {
    const QByteArray newPort = QByteArray::number(freeTcpPort());
    bridge->network().setTcpPortText(QString::fromLatin1(newPort));
    ASSERT_TRUE(waitFor([&] { return status() == "LISTEN"; }));
    EXPECT_TRUE(waitFor(
        [&] {
            return sandbox.readFile(sandbox.handoffPath()) == "127.0.0.1\r\n" + newPort + "\r\n";
        },
        2s));
}

}  // namespace
}  // namespace quillmere::test
