// One running program per prefix: the lock in the prefix and the local socket a later start asks
// the first through. The built program's side is in tests/e2e/single_instance_test.cpp.

#include "host/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <optional>

#include "host/own_folder.h"
#include "support/fakes.h"
#include "support/loopback.h"
#include "support/program.h"

namespace quillmere::test {
namespace {

// The number of a process that has ended.
QByteArray deadProcessId() {
    // Forks a child that exits at once and reaps it, so the number is that of no running process
    // unless the system hands it out again.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return QByteArray::number(child);
}

// The lock and the local socket within one process, where the first can be watched.
class SingleInstanceTest : public ::testing::Test, protected WithApplication {
  protected:
    Sandbox sandbox;
};

TEST_F(SingleInstanceTest, ALaterStartReachesTheFirstWhichShowsItsWindowWhereItHasOne) {
    // The whole exchange runs twice, once with the first owning a window and once without, each
    // time with a new first.
    for (const bool hasWindow : {true, false}) {
        SCOPED_TRACE(hasWindow ? "with a window" : "without a window");
        SingleInstance first(sandbox.prefix());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
        first.setHasWindow(hasWindow);
        ASSERT_TRUE(first.listen());
        int requests = 0;
        QObject::connect(&first, &SingleInstance::showRequested, [&requests] { ++requests; });

        // Two later starts against the same first: with a window each ask emits showRequested
        // once, so requests counts 1 then 2.
        for (int start = 1; start <= 2; ++start) {
            SingleInstance later(sandbox.prefix());
            ASSERT_EQ(later.claim(), SingleInstance::Claim::Running);
            // Blocking on its own thread, as in a program with no event loop yet.
            std::future<SingleInstance::ShowAnswer> answered =
                std::async(std::launch::async, [&later] { return later.askFirstToShow(); });
            // The first answers on this thread while waitFor waits, which is why the later start
            // asks from another thread.
            waitFor([&] { return answered.wait_for(0s) == std::future_status::ready; });
            EXPECT_EQ(answered.get(), hasWindow ? SingleInstance::ShowAnswer::Shown
                                                : SingleInstance::ShowAnswer::NoWindow);
            EXPECT_EQ(requests, hasWindow ? start : 0);
        }
    }
}

TEST_F(SingleInstanceTest, NoFirstToAskMeansNoAnswer) {
    SingleInstance first(sandbox.prefix());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);  // holds the lock but never listens
    SingleInstance later(sandbox.prefix());
    ASSERT_EQ(later.claim(), SingleInstance::Claim::Running);
    // With nobody listening, the ask gives up once 300 ms have passed and answers NoAnswer rather
    // than waiting on.
    EXPECT_EQ(later.askFirstToShow(300ms), SingleInstance::ShowAnswer::NoAnswer);
}

TEST_F(SingleInstanceTest, TheLockGoesWithItsHolder) {
    {
        SingleInstance first(sandbox.prefix());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    }
    // The first was destroyed at the end of its scope, and its lock with it, so this claim is
    // first again.
    SingleInstance next(sandbox.prefix());
    EXPECT_EQ(next.claim(), SingleInstance::Claim::First);
}

TEST_F(SingleInstanceTest, AMissingPrefixIsCreatedAndAnImpossibleOneIsReported) {
    const QString missing = sandbox.home() + "/new/prefix";
    SingleInstance created(missing);
    // claim makes the two missing folders of the prefix.
    EXPECT_EQ(created.claim(), SingleInstance::Claim::First);
    EXPECT_TRUE(QFileInfo(missing).isDir());

    QFile plain(sandbox.home() + "/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    // A path below a plain file can never be a folder, so the claim fails and says why.
    SingleInstance impossible(plain.fileName() + "/prefix");
    EXPECT_EQ(impossible.claim(), SingleInstance::Claim::Failed);
    EXPECT_FALSE(impossible.errorString().isEmpty());
}

// The name comes from the folder itself: a trailing slash, a .. step and a symbolic link to it all
// give the same name, and another folder gives a different one.
TEST_F(SingleInstanceTest, OneSocketNamePerFolderHoweverItIsSpelt) {
    const QString prefix = sandbox.prefix();
    ASSERT_TRUE(QFile::link(prefix, sandbox.home() + "/link"));
    const QString name = SingleInstance::serverName(prefix);
    for (const QString& spelling :
         {prefix + "/", prefix + "/../prefix", sandbox.home() + "/link"}) {
        EXPECT_EQ(SingleInstance::serverName(spelling), name) << spelling.toStdString();
    }
    EXPECT_NE(SingleInstance::serverName(sandbox.home()), name);
    // A local socket's path has room for about 100 bytes.
    EXPECT_LT(name.toLocal8Bit().size(), 100);
}

// Lock files as holders leave them: isClaimed() judges each as claim() does, only by reading it.
TEST_F(SingleInstanceTest, TellsAHeldLockWithoutTakingIt) {
    const QString lock = sandbox.prefix() + "/quillmere.lock";
    // The lock file's three lines are a process number, a program's file name and a machine's host
    // name; these are this process's own values.
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray selfName =
        QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    // A number that is this process's, paired with a program name it does not have, counts as a
    // holder gone; a holder on another machine counts as held even with a dead number, and an
    // empty file counts as held.
    const struct {
        const char* name;
        std::optional<QByteArray> lockFile;  // pid, program, machine
        bool claimed;
    } cases[] = {
        {"no lock file", std::nullopt, false},
        {"a live holder", self + "\n" + selfName + "\n" + host + "\n", true},
        {"a holder that died", deadProcessId() + "\nquillmere\n" + host + "\n", false},
        {"its number now another program's", self + "\nquillmere\n" + host + "\n", false},
        {"another machine's", deadProcessId() + "\nquillmere\nelsewhere\n", true},
        {"still being written", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(lock);
        if (c.lockFile) sandbox.writeFile(lock, *c.lockFile);
        EXPECT_EQ(SingleInstance(sandbox.prefix()).isClaimed(), c.claimed);
        // isClaimed leaves the file as it found it: present or absent as before, with the same
        // bytes.
        EXPECT_EQ(QFileInfo::exists(lock), c.lockFile.has_value());
        EXPECT_EQ(sandbox.readFile(lock), c.lockFile.value_or(QByteArray()));
        // A real claim agrees with isClaimed in every case.
        SingleInstance taker(sandbox.prefix());
        EXPECT_EQ(taker.claim(),
                  c.claimed ? SingleInstance::Claim::Running : SingleInstance::Claim::First);
    }
}

TEST_F(SingleInstanceTest, AskingStopsWhenTheFirstEnds) {
    auto first = std::make_unique<SingleInstance>(sandbox.prefix());
    ASSERT_EQ(first->claim(), SingleInstance::Claim::First);  // never listens
    SingleInstance later(sandbox.prefix());
    // The ask may wait a full minute, but it ends with NoAnswer once the first is destroyed, well
    // inside the 30 s the test waits.
    std::future<SingleInstance::ShowAnswer> answered =
        std::async(std::launch::async, [&later] { return later.askFirstToShow(60s); });
    first.reset();
    EXPECT_EQ(answered.wait_for(30s), std::future_status::ready) << "still asking";
    EXPECT_EQ(answered.get(), SingleInstance::ShowAnswer::NoAnswer);
}

// Used as the other user's id; giving a file to it needs root, so cases that do are skipped
// otherwise.
constexpr uid_t kOtherUser = 65534;

// The mode of a file or folder, as lstat tells it.
mode_t modeOf(const QString& path) {
    // lstat, so a link reports its own mode and not its target's; the mask keeps the permission
    // bits along with setuid, setgid and sticky.
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// The control socket's folder and the list's: a folder of the user's own, checked as found.
TEST_F(SingleInstanceTest, AFolderOfTheUsersOwnIsOneNobodyElseOwnsOrMayUse) {
    const QString base = sandbox.home() + "/folders";
    ASSERT_TRUE(QDir().mkpath(base));
    ::chmod(QFile::encodeName(base).constData(), 0755);
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;  // nullptr: missing
        bool rootOnly;
        QString problemNothing;  // of ownFolderProblem(OthersMay::Nothing), "%1" the path
        QString problemRead;     // of ownFolderProblem(OthersMay::Read)
    };
    // Makes the folder, then sets its mode with chmod, so the mode is exact whatever the umask.
    const auto folder = [](mode_t mode) {
        return [mode](const QString& path) {
            QDir().mkdir(path);
            ::chmod(QFile::encodeName(path).constData(), mode);
        };
    };
    // Group or others with read or execute only (0750, 0705) is refused when others may have
    // nothing but allowed when they may read; any write for them (0720, 1777) is refused either
    // way, as are links, files and another owner.
    const Case cases[] = {
        {"0700", folder(0700), false, "", ""},
        {"0750", folder(0750), false, "%1 is open to other users (mode 0750); not using it", ""},
        {"0705", folder(0705), false, "%1 is open to other users (mode 0705); not using it", ""},
        {"0720", folder(0720), false, "%1 is open to other users (mode 0720); not using it",
         "%1 is open to other users (mode 0720); not using it"},
        {"1777", folder(01777), false, "%1 is open to other users (mode 1777); not using it",
         "%1 is open to other users (mode 1777); not using it"},
        {"a link to a folder of one's own",
         [&](const QString& path) {
             folder(0700)(path + ".real");
             QFile::link(path + ".real", path);
         },
         false, "%1 is a link; not using it", "%1 is a link; not using it"},
        {"a file",
         [](const QString& path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             ::chmod(QFile::encodeName(path).constData(), 0600);
         },
         false, "%1 is not a folder; not using it", "%1 is not a folder; not using it"},
        {"another user's",
         [&](const QString& path) {
             folder(0700)(path);
             EXPECT_EQ(::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
         },
         true, "%1 belongs to another user (uid 65534); not using it",
         "%1 belongs to another user (uid 65534); not using it"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Making a folder another user's needs root; without it the case is reported and passed
        // over.
        if (c.rootOnly && ::geteuid() != 0) {
            std::printf("skipped \"%s\": making a folder another user's needs root\n", c.name);
            continue;
        }
        // Each case gets a new path, case1, case2 and so on, so no case sees another's leftovers.
        const QString path = base + QString("/case%1").arg(++number);
        c.make(path);
        // The mode before makeOwnFolder, to show that it changes nothing it finds.
        const mode_t before = modeOf(path);
        EXPECT_EQ(ownFolderProblem(path, OthersMay::Nothing).toStdString(),
                  c.problemNothing.isEmpty() ? "" : c.problemNothing.arg(path).toStdString());
        EXPECT_EQ(ownFolderProblem(path, OthersMay::Read).toStdString(),
                  c.problemRead.isEmpty() ? "" : c.problemRead.arg(path).toStdString());
        // Made where missing only: one found is never changed, its problem told as it stands.
        EXPECT_EQ(makeOwnFolder(path), ownFolderProblem(path, OthersMay::Nothing));
        EXPECT_EQ(modeOf(path), before);
    }
    const QString missing = base + "/missing";
    // A missing folder is a problem to ownFolderProblem, but makeOwnFolder makes it, reports
    // nothing and gives it mode 0700.
    EXPECT_TRUE(ownFolderProblem(missing, OthersMay::Nothing).startsWith("cannot use " + missing));
    EXPECT_EQ(makeOwnFolder(missing), "");
    EXPECT_EQ(modeOf(missing), mode_t(0700));
}

// Without a runtime folder of the user's own, the socket goes into quillmere-<uid> in the
// temporary folder, which the first makes and nobody uses when it is not the user's own.
class WithoutRuntimeFolder : public SingleInstanceTest {
  protected:
    // The temporary folder is made sticky and writable by all, like a shared one, and TMPDIR
    // points at it so the fallback folder is made inside the sandbox.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(temp));
        ::chmod(QFile::encodeName(temp).constData(), 01777);
        qunsetenv("XDG_RUNTIME_DIR");  // the sandbox puts it back
        qputenv("TMPDIR", QFile::encodeName(temp));
    }
    void TearDown() override { qputenv("TMPDIR", oldTemp); }

    // TMPDIR is put back from the value read when the fixture was built, before SetUp changed it.
    const QByteArray oldTemp = qgetenv("TMPDIR");
    const QString temp = sandbox.home() + "/tmp";
    // The fallback folder's name ends with the effective user id.
    const QString folder = temp + QString("/quillmere-%1").arg(::geteuid());
};

TEST_F(WithoutRuntimeFolder, TheSocketIsInAFolderOfTheUsersOwn) {
    const QString readable = sandbox.home() + "/readable";
    ASSERT_TRUE(QDir().mkdir(readable));
    ASSERT_EQ(::chmod(QFile::encodeName(readable).constData(), 0755), 0);
    // Unset, missing, sticky and writable by all, and readable by others: none is taken as the
    // runtime folder, and each gives the same fallback.
    for (const QString& runtime : {QString(), sandbox.home() + "/no such folder", temp, readable}) {
        SCOPED_TRACE(runtime.toStdString());
        if (!runtime.isEmpty()) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        EXPECT_EQ(SingleInstance::socketFolder(), folder);
    }
    qunsetenv("XDG_RUNTIME_DIR");
    SingleInstance first(sandbox.prefix());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    ASSERT_TRUE(first.listen()) << first.errorString().toStdString();
    // listen makes the fallback folder with mode 0700 and puts the socket in it.
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_EQ(QFileInfo(SingleInstance::serverName(sandbox.prefix())).path(), folder);
    SingleInstance later(sandbox.prefix());
    std::future<SingleInstance::ShowAnswer> answered =
        std::async(std::launch::async, [&later] { return later.askFirstToShow(); });
    waitFor([&] { return answered.wait_for(0s) == std::future_status::ready; });
    // setHasWindow is never called here, and the first answers NoWindow.
    EXPECT_EQ(answered.get(), SingleInstance::ShowAnswer::NoWindow);
}

TEST_F(WithoutRuntimeFolder, AFolderOfThatNameNotTheUsersOwnIsNeverUsed) {
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool link;  // the name a link to the folder
        const char* problem;
    };
    // Each case puts something at the fallback folder's name before the first tries to listen:
    // another owner, an open mode, or a link to an otherwise acceptable folder.
    const Case cases[] = {
        {"another user's", kOtherUser, 0700, false,
         "belongs to another user (uid 65534); not using it"},
        {"open to others", ::geteuid(), 0777, false,
         "is open to other users (mode 0777); not using it"},
        {"a link to a folder of the user's own", ::geteuid(), 0700, true,
         "is a link; not using it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != ::geteuid() && ::geteuid() != 0) {
            std::printf("skipped \"%s\": making a folder another user's needs root\n", c.name);
            continue;
        }
        // Both calls are needed: removeRecursively clears a folder left by the last case, and
        // remove clears a link.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        ASSERT_TRUE(QDir().mkdir(c.link ? folder + ".real" : folder));
        if (c.link) {
            ASSERT_TRUE(QFile::link(folder + ".real", folder));
        }
        // Ownership and mode go on the real folder; in the link case the name itself is a link.
        const QByteArray made = QFile::encodeName(c.link ? folder + ".real" : folder);
        ASSERT_EQ(::chown(made.constData(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(made.constData(), c.mode), 0);
        // The error is the folder's path followed by the reason.
        const QString problem = folder + " " + c.problem;
        SingleInstance first(sandbox.prefix());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
        EXPECT_FALSE(first.listen());
        EXPECT_EQ(first.errorString().toStdString(), problem.toStdString());
        // Nothing was made inside the refused folder, neither a socket nor any other entry.
        EXPECT_EQ(QDir(c.link ? folder + ".real" : folder)
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                  QStringList());
        // A later status ask meets the same check and is refused with the same text.
        const SingleInstance::Answer answer = SingleInstance(sandbox.prefix()).askFirstForStatus();
        EXPECT_EQ(answer.from, SingleInstance::Answer::From::Refused);
        EXPECT_EQ(answer.refusal.toStdString(), problem.toStdString());
    }
}

// The trace request as the first reads it: the path whole, blanks and all, with the size; or off.
TEST_F(SingleInstanceTest, ATraceRequestArrivesAsItWasAsked) {
    SingleInstance first(sandbox.prefix());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    ASSERT_TRUE(first.listen());
    std::optional<SingleInstance::TraceRequest> heard;
    // The handler sees each request and replies; the reply's text is what the asker gets back.
    first.setTraceControl(
        [&heard](const SingleInstance::TraceRequest& request, const SingleInstance::Reply& reply) {
            heard = request;
            reply("understood\n");
        });
    // A path with a size, a path with blanks in it, and a default request, which asks for tracing
    // off.
    const SingleInstance::TraceRequest cases[] = {
        {"/home/me/line.trace", 67108864}, {"/home/me/a trace with  blanks", 1}, {},  // off
    };
    for (const SingleInstance::TraceRequest& request : cases) {
        SCOPED_TRACE(request.path.toStdString());
        heard.reset();
        SingleInstance later(sandbox.prefix());
        std::future<SingleInstance::Answer> answered = std::async(
            std::launch::async, [&later, &request] { return later.askFirstToTrace(request); });
        waitFor([&] { return answered.wait_for(0s) == std::future_status::ready; });
        EXPECT_EQ(answered.get().text, "understood\n");
        ASSERT_TRUE(heard.has_value());
        EXPECT_EQ(heard->path, request.path);
        // An off request arrives with size 0; otherwise the size arrives as asked.
        EXPECT_EQ(heard->maxFileBytes, request.path.isEmpty() ? 0 : request.maxFileBytes);
    }
}

// A local socket served by another user: made by a child that becomes that user before it listens
// (the kernel tells a client the user the server listened as). It answers whatever it is asked,
// and tells the parent how many bytes it heard.
class OtherUsersServer {
  public:
    // One pipe tells the parent the child listens, and the other carries the byte count back; if
    // either cannot be made, no child is started and listening stays false.
    explicit OtherUsersServer(const QString& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(heard_) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        // The child goes into serve, which never returns.
        child_ = ::fork();
        if (child_ == 0) serve(QFile::encodeName(path), ready[1]);
        ::close(ready[1]);
        ::close(heard_[1]);
        char byte = 0;
        // Blocks until the child writes its byte; a child that exits first closes the pipe, read
        // returns 0 and listening is false.
        listening_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~OtherUsersServer() {
        // Never kill(-1): without a child there is nothing to end.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (heard_[0] >= 0) ::close(heard_[0]);
    }
    bool listening() const { return listening_; }
    // The bytes it heard from its one client, once that has gone.
    qint64 heard() {
        // Waits up to 5 s for the child's count; a timeout or a short read leaves -1.
        qint64 count = -1;
        pollfd p{heard_[0], POLLIN, 0};
        if (::poll(&p, 1, 5000) == 1 && ::read(heard_[0], &count, sizeof count) != sizeof count)
            count = -1;
        return count;
    }

  private:
    // Binds while still root, then drops the group before the user, since once the user is no
    // longer root the group can no longer be changed; listen comes last, so the listener is the
    // other user. Any failure exits without writing the ready byte.
    [[noreturn]] void serve(const QByteArray& path, int ready) {
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::listen(server, 1) != 0)
            ::_exit(1);
        // Written only after listen, so the parent's read returns only once a client can connect.
        if (::write(ready, "r", 1) != 1) ::_exit(1);
        const int client = ::accept(server, nullptr, nullptr);
        // A reply the asker must never pass on: the tests expect its answer text to stay empty.
        const char fake[] = "link: CONNECT\n\x1b]0;not yours\x07";
        // The client may have gone already, as it should: no SIGPIPE, and what it heard counts.
        [[maybe_unused]] const ssize_t sent = ::send(client, fake, sizeof fake - 1, MSG_NOSIGNAL);
        qint64 count = 0;
        char buffer[256];
        pollfd p{client, POLLIN, 0};
        // Counts what the client sends until it closes, fails, or sends nothing for 3 s.
        while (::poll(&p, 1, 3000) == 1) {
            const ssize_t got = ::read(client, buffer, sizeof buffer);
            if (got <= 0) break;
            count += got;
        }
        ::_exit(::write(heard_[1], &count, sizeof count) == sizeof count ? 0 : 1);
    }

    pid_t child_ = -1;
    int heard_[2] = {-1, -1};
    bool listening_ = false;
};

TEST_F(SingleInstanceTest, AnotherUsersAnswerIsNeverAskedNorBelieved) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
    SingleInstance first(sandbox.prefix());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);  // its socket is the other user's
    // The name the later start asks at, where the other user's server is bound.
    const QString name = SingleInstance::serverName(sandbox.prefix());
    struct Case {
        const char* name;
        std::function<SingleInstance::Answer(SingleInstance&)> ask;
    };
    const Case cases[] = {
        {"--status", [](SingleInstance& later) { return later.askFirstForStatus(); }},
        {"--trace", [](SingleInstance& later) { return later.askFirstToTrace({}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the socket file left by the previous case so bind can make it again.
        QFile::remove(name);
        OtherUsersServer other(name);
        ASSERT_TRUE(other.listening());
        SingleInstance later(sandbox.prefix());
        const SingleInstance::Answer answer = c.ask(later);
        EXPECT_EQ(answer.from, SingleInstance::Answer::From::Refused);
        EXPECT_EQ(answer.text, "");
        EXPECT_EQ(answer.refusal.toStdString(),
                  ("another user answers on " + name + " (uid 65534); it was asked nothing")
                      .toStdString());
        // The asker refused before sending a byte, so the other server heard nothing.
        EXPECT_EQ(other.heard(), 0);
    }
    // The same check passes the user's own.
    QFile::remove(name);
    // With the other user's file gone, the first binds the name itself, and its answer passes the
    // same check.
    ASSERT_TRUE(first.listen());
    first.setStatusReport([] { return QByteArray("link: LISTEN\n"); });
    SingleInstance later(sandbox.prefix());
    std::future<SingleInstance::Answer> answered =
        std::async(std::launch::async, [&later] { return later.askFirstForStatus(); });
    waitFor([&] { return answered.wait_for(0s) == std::future_status::ready; });
    const SingleInstance::Answer answer = answered.get();
    EXPECT_EQ(answer.from, SingleInstance::Answer::From::First);
    EXPECT_EQ(answer.text, "link: LISTEN\n");
}

}  // namespace
}  // namespace quillmere::test
