// One running program per prefix: the lock in the prefix and the local socket a later start asks
// the first through. The built program's side is in tests/e2e/single_instance_test.cpp.

#include "host/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <future>
#include <optional>

#include "support/fakes.h"
#include "support/loopback.h"
#include "support/program.h"

namespace quillmere::test {
namespace {

// The number of a process that has ended.
QByteArray deadProcessId() {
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
    for (const bool hasWindow : {true, false}) {
        SCOPED_TRACE(hasWindow ? "with a window" : "without a window");
        SingleInstance first(sandbox.prefix());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
        first.setHasWindow(hasWindow);
        ASSERT_TRUE(first.listen());
        int requests = 0;
        QObject::connect(&first, &SingleInstance::showRequested, [&requests] { ++requests; });

        for (int start = 1; start <= 2; ++start) {
            SingleInstance later(sandbox.prefix());
            ASSERT_EQ(later.claim(), SingleInstance::Claim::Running);
            // Blocking on its own thread, as in a program with no event loop yet.
            std::future<SingleInstance::ShowAnswer> answered =
                std::async(std::launch::async, [&later] { return later.askFirstToShow(); });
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
    EXPECT_EQ(later.askFirstToShow(300ms), SingleInstance::ShowAnswer::NoAnswer);
}

TEST_F(SingleInstanceTest, TheLockGoesWithItsHolder) {
    {
        SingleInstance first(sandbox.prefix());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    }
    SingleInstance next(sandbox.prefix());
    EXPECT_EQ(next.claim(), SingleInstance::Claim::First);
}

TEST_F(SingleInstanceTest, AMissingPrefixIsCreatedAndAnImpossibleOneIsReported) {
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
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray selfName =
        QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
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
        EXPECT_EQ(QFileInfo::exists(lock), c.lockFile.has_value());
        EXPECT_EQ(sandbox.readFile(lock), c.lockFile.value_or(QByteArray()));
        SingleInstance taker(sandbox.prefix());
        EXPECT_EQ(taker.claim(),
                  c.claimed ? SingleInstance::Claim::Running : SingleInstance::Claim::First);
    }
}

TEST_F(SingleInstanceTest, AskingStopsWhenTheFirstEnds) {
    auto first = std::make_unique<SingleInstance>(sandbox.prefix());
    ASSERT_EQ(first->claim(), SingleInstance::Claim::First);  // never listens
    SingleInstance later(sandbox.prefix());
    std::future<SingleInstance::ShowAnswer> answered =
        std::async(std::launch::async, [&later] { return later.askFirstToShow(60s); });
    first.reset();
    EXPECT_EQ(answered.wait_for(30s), std::future_status::ready) << "still asking";
    EXPECT_EQ(answered.get(), SingleInstance::ShowAnswer::NoAnswer);
}

}  // namespace
}  // namespace quillmere::test
