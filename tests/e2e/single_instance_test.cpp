// One running program per prefix: a second start shows the first one's window and ends without
// touching its port, its serial device or its files; a first one that died blocks nothing.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <future>

#include "platform/single_instance.h"
#include "support/fakes.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/pty.h"

namespace quillmere::test {
namespace {

QByteArray alreadyRunningLine(const Sandbox& sandbox) {
    return "quillmere: already running for " + sandbox.prefix().toLocal8Bit() +
           "; showing its window\n";
}

class TwoStarts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isOpen());
        ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
        sandbox.writeSettings(QString::number(port), QStringLiteral("1"), QStringLiteral("9600,N,8,1"));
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
    EXPECT_EQ(second.run(), 0);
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
    EXPECT_EQ(later.run(), 0);
    EXPECT_EQ(later.errorOutput(), alreadyRunningLine(sandbox));
    EXPECT_EQ(next.terminate(), 0);
}

TEST(CommandLine, AnswersAndTouchesNothing) {
    struct Case {
        QStringList arguments;
        int status;
        QByteArray output;  // "<prefix>" stands for the sandbox's prefix
        QByteArray error;
    };
    const QByteArray usage = "usage: quillmere [--status | --help | --version]\n";
    const Case cases[] = {
        {{"--version"}, 0, "Quillmere 1.0D\n", ""},
        {{"--status"}, 3, "quillmere: not running for <prefix>\n", ""},
        {{"--verbose"}, 2, "", usage},
        {{"-h"}, 2, "", usage},
        {{"--version", "--help"}, 2, "", usage},
        {{""}, 2, "", usage},
    };
    for (const Case& c : cases) {
        Sandbox sandbox;
        QDir(sandbox.prefix()).removeRecursively();
        Program program(sandbox);
        const std::string name = c.arguments.join(' ').toStdString();
        EXPECT_EQ(program.run(c.arguments), c.status) << name;
        EXPECT_EQ(program.output(), QByteArray(c.output).replace("<prefix>", sandbox.prefix().toLocal8Bit()))
            << name;
        EXPECT_EQ(program.errorOutput(), c.error) << name;
        EXPECT_FALSE(QFileInfo::exists(sandbox.prefix())) << name;
    }
}

TEST(CommandLine, HelpNamesTheOptionsTheEnvironmentAndTheFiles) {
    Sandbox sandbox;
    Program program(sandbox);
    ASSERT_EQ(program.run({QStringLiteral("--help")}), 0);
    const QByteArray help = program.output();
    EXPECT_TRUE(help.startsWith("Usage: quillmere [--status | --help | --version]\n")) << help.constData();
    for (const char* item : {"--status", "--version", "QUILLMERE_PREFIX", "WINEPREFIX",
                             "QUILLMERE_LISTEN_ADDRESS", "QUILLMERE_ALLOW_FROM", "~/.local/share/quillmere",
                             "drive_c/Quendrel.CFG/Quillmere.cfg", "drive_c/KORVENPLUGIN.CFG"}) {
        EXPECT_TRUE(help.contains(item)) << item;
    }
    // Fits a terminal, and the manual page made from it.
    for (const QByteArray& line : help.split('\n')) EXPECT_LT(line.size(), 80) << line.constData();
}

// The lock and the local socket within one process, where the window can be watched.
class SingleInstanceParts : public ::testing::Test, protected WithApplication {
protected:
    Sandbox sandbox;
};

TEST_F(SingleInstanceParts, ALaterStartReachesTheFirstWhichShowsItsWindow) {
    SingleInstance first(sandbox.prefix());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    ASSERT_TRUE(first.listen());
    int requests = 0;
    QObject::connect(&first, &SingleInstance::showRequested, [&requests] { ++requests; });

    for (int start = 1; start <= 2; ++start) {
        SingleInstance later(sandbox.prefix());
        ASSERT_EQ(later.claim(), SingleInstance::Claim::Running);
        // Blocking on its own thread, as in a program with no event loop yet.
        std::future<bool> answered = std::async(std::launch::async, [&later] { return later.askFirstToShow(); });
        pumpUntil([&] { return answered.wait_for(0s) == std::future_status::ready; });
        EXPECT_TRUE(answered.get());
        EXPECT_EQ(requests, start);
    }
}

TEST_F(SingleInstanceParts, NoFirstToAskMeansNoAnswer) {
    SingleInstance first(sandbox.prefix());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);  // holds the lock but never listens
    SingleInstance later(sandbox.prefix());
    ASSERT_EQ(later.claim(), SingleInstance::Claim::Running);
    EXPECT_FALSE(later.askFirstToShow(300ms));
}

TEST_F(SingleInstanceParts, TheLockGoesWithItsHolder) {
    {
        SingleInstance first(sandbox.prefix());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    }
    SingleInstance next(sandbox.prefix());
    EXPECT_EQ(next.claim(), SingleInstance::Claim::First);
}

TEST_F(SingleInstanceParts, AMissingPrefixIsCreatedAndAnImpossibleOneIsReported) {
    const QString missing = sandbox.home() + "/new/prefix";
    SingleInstance created(missing);
    EXPECT_EQ(created.claim(), SingleInstance::Claim::First);
    EXPECT_TRUE(QFileInfo(missing).isDir());

    QFile plain(sandbox.home() + "/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    SingleInstance impossible(plain.fileName() + "/prefix");
    EXPECT_EQ(impossible.claim(), SingleInstance::Claim::Failed);
    EXPECT_FALSE(impossible.errorString().isEmpty());
}

TEST_F(SingleInstanceParts, OneSocketNamePerFolderHoweverItIsSpelt) {
    const QString prefix = sandbox.prefix();
    ASSERT_TRUE(QFile::link(prefix, sandbox.home() + "/link"));
    const QString name = SingleInstance::serverName(prefix);
    for (const QString& spelling : {prefix + "/", prefix + "/../prefix", sandbox.home() + "/link"}) {
        EXPECT_EQ(SingleInstance::serverName(spelling), name) << spelling.toStdString();
    }
    EXPECT_NE(SingleInstance::serverName(sandbox.home()), name);
    EXPECT_LT(name.toLocal8Bit().size(), 100);  // a local socket's path has room for about 100 bytes
}

}  // namespace
}  // namespace quillmere::test
