// The program under a service manager: readiness, status, watchdog and stopping through the
// notify socket, and the journal's priorities on the status lines.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>

#include "support/bridge_fixture.h"
#include "support/frames.h"

namespace quillmere::test {
namespace {

// A datagram socket bound where NOTIFY_SOCKET names it, as systemd's: collects what arrives.
class NotifySocket {
  public:
    NotifySocket() : path_(dir_.filePath(QStringLiteral("notify"))) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = path_.toLocal8Bit();
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(fd_); }

    bool isBound() const { return bound_; }
    QString path() const { return path_; }
    // Every message so far, one a datagram.
    const QList<QByteArray>& messages() {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            messages_.append(QByteArray(buffer, n));
        return messages_;
    }
    bool received(const QByteArray& message) { return messages().contains(message); }
    qsizetype count(const QByteArray& message) { return messages().count(message); }
    // Whether a message begins with `start` and holds `part`.
    bool receivedLike(const QByteArray& start, const QByteArray& part) {
        for (const QByteArray& message : messages())
            if (message.startsWith(start) && message.contains(part)) return true;
        return false;
    }

  private:
    QTemporaryDir dir_;
    QString path_;
    int fd_ = -1;
    bool bound_ = false;
    QList<QByteArray> messages_;
};

class UnderAServiceManager : public ::testing::Test, protected WithApplication {
  protected:
    Sandbox sandbox;
    Pty pty;
    quint16 port = freeTcpPort();
};

TEST_F(UnderAServiceManager, ItIsToldOfReadinessStatusWatchdogAndStopping) {
    NotifySocket manager;
    ASSERT_TRUE(manager.isBound());
    ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
    sandbox.writeSettings(QString::number(port), "1", "9600,N,8,1");
    Program program(sandbox, {QStringLiteral("NOTIFY_SOCKET=") + manager.path(),
                              QStringLiteral("WATCHDOG_USEC=400000")});  // every 0.2 s
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(waitFor([&] { return manager.received("READY=1"); }));
    // Ready means listening: the companion gets in at once.
    LoopbackClient early;
    EXPECT_TRUE(early.connectTo(port, 1s));
    early.close();
    EXPECT_TRUE(manager.receivedLike("STATUS=", "link LISTEN: listening on 127.0.0.1:"));
    EXPECT_TRUE(manager.receivedLike("STATUS=", "serial PORT OPEN: COM 1"));

    LoopbackClient client = connectCompanion(port, pty);
    EXPECT_TRUE(
        waitFor([&] { return manager.receivedLike("STATUS=", "link CONNECT: companion"); }));
    EXPECT_TRUE(waitFor([&] { return manager.count("WATCHDOG=1") >= 3; }));
    EXPECT_FALSE(manager.received("STOPPING=1"));
    EXPECT_EQ(program.terminate(), 0);
    EXPECT_TRUE(manager.received("STOPPING=1"));
    EXPECT_EQ(manager.count("READY=1"), 1);
}

// A name to listen on is looked up after start-up: readiness waits for the end of listening's
// start, which the status gives first, whether it listens or failed.
TEST_F(UnderAServiceManager, WithANameToListenOnItIsReadyOnceListeningBeganOrFailed) {
    const struct {
        const char* listenOn;
        QByteArray status;
    } cases[] = {
        {"localhost", "link LISTEN: listening on "},
        {"nosuch.invalid", "link ERROR: cannot listen on nosuch.invalid:"},
    };
    ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
    sandbox.writeSettings(QString::number(port), "1", "9600,N,8,1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listenOn);
        NotifySocket manager;
        ASSERT_TRUE(manager.isBound());
        Program program(sandbox, {QStringLiteral("NOTIFY_SOCKET=") + manager.path(),
                                  QStringLiteral("QUILLMERE_LISTEN_ADDRESS=") + c.listenOn});
        ASSERT_TRUE(program.startUntil([&] { return manager.received("READY=1"); }, 60s))
            << program.errorOutput().constData();
        const QList<QByteArray> messages = manager.messages();
        const auto ready = std::find(messages.begin(), messages.end(), "READY=1");
        EXPECT_TRUE(std::any_of(messages.begin(), ready, [&](const QByteArray& message) {
            return message.startsWith("STATUS=") && message.contains(c.status);
        })) << messages.join('\n').constData();
        EXPECT_EQ(program.terminate(), 0);
    }
}

// Started as the service while a Quillmere (the desktop one) already runs for the prefix: it says
// so, shows nothing, and ends as a service that started and had nothing to do, with the exit
// status the unit lists as a clean end that is not restarted.
TEST_F(UnderAServiceManager, BesideARunningQuillmereTheServiceEndsCleanlyAndSaysWhy) {
    ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
    sandbox.writeSettings(QString::number(port), "1", "9600,N,8,1");
    Program desktop(sandbox);
    ASSERT_TRUE(desktop.start());

    NotifySocket manager;
    ASSERT_TRUE(manager.isBound());
    Program service(sandbox, {QStringLiteral("NOTIFY_SOCKET=") + manager.path()});
    // Read as the manager does, while it waits for its messages to be taken.
    EXPECT_FALSE(service.startUntil([&] {
        manager.messages();
        return false;
    }));
    EXPECT_EQ(service.terminate(), 5);
    const QByteArray said =
        "already running for " + sandbox.prefix().toLocal8Bit() + "; this one does not start";
    EXPECT_EQ(service.errorOutput(), "quillmere: " + said + "\n");
    EXPECT_TRUE(manager.received("STATUS=not started: " + said))
        << manager.messages().join('|').constData();
    EXPECT_TRUE(manager.received("READY=1")) << "a service that died before it was ready fails";
    EXPECT_TRUE(desktop.isRunning());
    EXPECT_EQ(desktop.terminate(), 0);

    QFile unit(QStringLiteral(QUILLMERE_SOURCE_DIR "/packaging/quillmere.service.in"));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QByteArray settings = unit.readAll();
    EXPECT_TRUE(settings.contains("\nSuccessExitStatus=5\n"));
    EXPECT_TRUE(settings.contains("\nRestartPreventExitStatus=5\n"));
}

// The status lines carry the journal's priorities only when standard error is the journal, as
// JOURNAL_STREAM says.
TEST_F(UnderAServiceManager, StatusLinesCarryJournalPrioritiesOnlyWhenStandardErrorIsTheJournal) {
    enum class Stream { Journal, AnotherFile, None };
    const struct {
        const char* name;
        Stream stream;
    } cases[] = {{"the journal", Stream::Journal},
                 {"another file", Stream::AnotherFile},
                 {"no journal", Stream::None}};
    // COM 2 names no device: a "PORT ERROR" line beside "LISTEN".
    sandbox.writeSettings(QString::number(port), "2", "9600,N,8,1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program run(sandbox);
        // The file standard error will go to, made now so that its device and inode are known.
        QFile(run.errorFilePath()).open(QIODevice::WriteOnly);
        struct stat file {};
        ASSERT_EQ(::stat(run.errorFilePath().toLocal8Bit().constData(), &file), 0);
        if (c.stream != Stream::None) {
            const ino_t inode = file.st_ino + (c.stream == Stream::AnotherFile ? 1 : 0);
            run.addEnvironment(QStringLiteral("JOURNAL_STREAM=%1:%2").arg(file.st_dev).arg(inode));
        }
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(waitFor([&] { return run.errorOutput().contains("link LISTEN"); }));
        const QByteArray lines = run.errorOutput();
        const bool journal = c.stream == Stream::Journal;
        // Under the journal, which names the program itself, the lines do not name it again.
        EXPECT_EQ(lines.contains("<3>serial PORT ERROR: COM 2"), journal) << lines.constData();
        EXPECT_EQ(lines.contains("<5>link LISTEN: listening on"), journal) << lines.constData();
        EXPECT_EQ(lines.contains("<6>no display; running without a window"), journal)
            << lines.constData();
        EXPECT_EQ(lines.contains("<"), journal) << lines.constData();
        EXPECT_EQ(lines.contains("quillmere: "), !journal) << lines.constData();
        EXPECT_EQ(run.terminate(), 0);
    }
}

}  // namespace
}  // namespace quillmere::test
