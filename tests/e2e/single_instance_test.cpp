// One running program per prefix: a second start shows the first one's window and ends without
// touching its port, its serial device or its files; a first one that died blocks nothing.

#include "host/single_instance.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <csignal>
#include <memory>
#include <thread>

#include "support/file_watch.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/pty.h"

namespace quillmere::test {
namespace {

// The first runs without a display here, so it has no window to show.
QByteArray alreadyRunningLine(const Sandbox& sandbox) {
    return "quillmere: already running for " + sandbox.prefix().toLocal8Bit() +
           " without a window; 'quillmere --status' tells its state\n";
}
constexpr int kAlreadyRunning = 5;

class TwoStarts : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isOpen());
        ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
        sandbox.writeSettings(QString::number(port), QStringLiteral("1"),
                              QStringLiteral("9600,N,8,1"));
    }
    // Both directions of the bridge still work: the first program kept its port and device.
    void expectBridgeWorks() {
        LoopbackClient companion;
        ASSERT_TRUE(companion.connectTo(port));
        ASSERT_TRUE(companion.write(packet("to the device")));
        EXPECT_EQ(pty.read(13, 5s), "to the device");
        ASSERT_TRUE(pty.write("up"));
        const QByteArray frames = companion.readUntil(
            [](const QByteArray& received) { return parseFrames(received).join() == "up"; });
        EXPECT_EQ(parseFrames(frames).join(), "up");
    }

    Sandbox sandbox;
    Pty pty;
    const quint16 port = freeTcpPort();
};

TEST_F(TwoStarts, SecondEndsAtOnceAndTheFirstKeepsItsPortDeviceAndFiles) {
    Program first(sandbox);
    ASSERT_TRUE(first.start());
    const QByteArray settings = sandbox.readFile(sandbox.settingsPath());
    // The first rewrites this only once a minute: a new one would come from the second.
    ASSERT_TRUE(QFile::remove(sandbox.handoffPath()));

    Program second(sandbox);
    EXPECT_EQ(second.run(), kAlreadyRunning);
    EXPECT_EQ(second.errorOutput(), alreadyRunningLine(sandbox));
    EXPECT_FALSE(QFileInfo::exists(sandbox.handoffPath()));
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), settings);

    ASSERT_TRUE(first.isRunning());
    expectBridgeWorks();
    EXPECT_EQ(first.terminate(), 0);
}

TEST_F(TwoStarts, AFirstThatDiedDoesNotBlockTheNext) {
    Program crashed(sandbox);
    ASSERT_TRUE(crashed.start());
    ::kill(pid_t(crashed.pid()), SIGKILL);
    EXPECT_EQ(crashed.terminate(), -1);
    // It left its lock and its local socket behind.
    ASSERT_TRUE(QFileInfo::exists(sandbox.prefix() + "/quillmere.lock"));

    Program next(sandbox);
    ASSERT_TRUE(next.start());
    expectBridgeWorks();
    // ...and the new one answers later starts on the socket it took over.
    Program later(sandbox);
    EXPECT_EQ(later.run(), kAlreadyRunning);
    EXPECT_EQ(later.errorOutput(), alreadyRunningLine(sandbox));
    EXPECT_EQ(next.terminate(), 0);
}

// The lock held by the test itself, as a first that has not started listening yet holds it.
std::unique_ptr<QLockFile> holdLock(const Sandbox& sandbox) {
    auto lock = std::make_unique<QLockFile>(sandbox.prefix() + "/quillmere.lock");
    lock->setStaleLockTime(0);
    EXPECT_TRUE(lock->tryLock(0));
    return lock;
}

// A first that ends before it answers frees the lock, and the later start carries on starting.
TEST_F(TwoStarts, ALaterStartTakesOverFromAFirstThatEndsWithoutAnswering) {
    std::unique_ptr<QLockFile> first = holdLock(sandbox);
    std::thread ending([&first] {
        std::this_thread::sleep_for(1s);
        first.reset();
    });
    Program later(sandbox);
    EXPECT_TRUE(later.start(15s)) << later.errorOutput().constData();
    ending.join();
    expectBridgeWorks();
    EXPECT_EQ(later.terminate(), 0);
}

// Asking for the state only reads the lock: taking it, even for a moment, would make a program
// starting at that moment think another runs, and end.
TEST(StatusRequest, NeverTakesTheLock) {
    const struct {
        const char* name;
        int status;
        void (*arrange)(Sandbox&, std::unique_ptr<QLockFile>&);
    } cases[] = {
        {"none runs", 3, [](Sandbox&, std::unique_ptr<QLockFile>&) {}},
        {"one died", 3,
         [](Sandbox& sandbox, std::unique_ptr<QLockFile>&) {
             sandbox.writeSettings(QString::number(freeTcpPort()), QStringLiteral("1"),
                                   QStringLiteral("9600,N,8,1"));
             Program crashed(sandbox);
             ASSERT_TRUE(crashed.start());
             ::kill(pid_t(crashed.pid()), SIGKILL);
             crashed.terminate();
         }},
        {"one runs but does not answer", 4,
         [](Sandbox& sandbox, std::unique_ptr<QLockFile>& held) { held = holdLock(sandbox); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        std::unique_ptr<QLockFile> held;
        c.arrange(sandbox, held);
        FileWatch entries(sandbox.prefix(), IN_CREATE | IN_DELETE | IN_MOVED_TO);
        Program asking(sandbox);
        EXPECT_EQ(asking.run({QStringLiteral("--status")}, 15s), c.status);
        EXPECT_TRUE(entries.take().isEmpty()) << "a file was made or removed in the prefix";
    }
}

}  // namespace
}  // namespace quillmere::test
