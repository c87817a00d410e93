/*
 * Helpers for end-to-end tests against the built program. They connect a companion over loopback
 * and confirm that the program took it, and they collect the serial bytes the companion receives.
 * The fixture's setup maps a pseudo-terminal as COM 1, writes settings naming a free port, then
 * starts the program.
 */
#include "support/bridge_fixture.h"

#include <thread>

#include "support/frames.h"

namespace quillmere::test {

LoopbackClient connectCompanion(quint16 port, Pty& serialLine, std::chrono::milliseconds timeout,
                                const char* host) {
    LoopbackClient client;
    for (const auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end;) {
        // Each attempt waits up to 1s and failures retry every 200ms until the timeout, which
        // covers a program that is still starting to listen.
        if (client.connectTo(port, 1s, host)) break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(client.isOpen());
    // The payload 'sync' must reach the pseudo-terminal within 5s, proving the program serves this
    // connection and not only that TCP connected.
    EXPECT_TRUE(client.write(packet("sync")));
    EXPECT_EQ(serialLine.read(4, 5s), "sync");
    return client;
}

QList<QByteArray> receiveBursts(LoopbackClient& client, qsizetype totalBytes,
                                std::chrono::milliseconds timeout) {
    qsizetype scanned = 0, groups = 0;
    const QByteArray received = client.readUntil(
        [&](const QByteArray& sofar) {
            // Only bytes added since the previous call are scanned, so no ']' is counted twice.
            groups += QByteArrayView(sofar).sliced(scanned).count(']');
            scanned = sofar.size();
            return groups >= totalBytes;
        },
        timeout);
    return parseFrames(received);
}

void BridgeFixture::SetUp() {
    ASSERT_TRUE(pty.isOpen());
    ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
    // Settings are written before the start so that the program reads this test's port and COM 1
    // when it starts.
    sandbox.writeSettings(QString::number(port), "1", "9600,N,8,1");
    ASSERT_TRUE(program.start()) << program.errorOutput().constData();
}

}  // namespace quillmere::test
