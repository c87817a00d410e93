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

}  // namespace
}  // namespace quillmere::test
