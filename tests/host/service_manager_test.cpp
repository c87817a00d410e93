#include "host/service_manager.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/wait.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<std::string>;

// A service manager's notify socket in a temporary folder, named to this process by
// NOTIFY_SOCKET (with a watchdog of 200 ms for this process) while the test runs.
class ServiceManagerTest : public ::testing::Test {
  protected:
    ServiceManagerTest() {
        test::ensureApplication();
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_ = QFile::encodeName(dir_.filePath("notify")).toStdString();
        EXPECT_LT(path_.size(), sizeof address.sun_path);
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        setenv("NOTIFY_SOCKET", path_.c_str(), 1);
        setenv("WATCHDOG_USEC", "200000", 1);
        setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
    }
    ~ServiceManagerTest() override {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
        ::close(socket_);
    }

    // What has arrived since the last call, one message a datagram.
    Messages received() {
        Messages out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
            if (n < 0) break;
            out.emplace_back(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    QTemporaryDir dir_;
    std::string path_;
    int socket_ = -1;
};

TEST_F(ServiceManagerTest, TellsReadinessStatusAndStopping) {
    ServiceManager manager(ServiceManager::Watchdog::Off);
    EXPECT_TRUE(manager.isWatching());
    EXPECT_EQ(manager.watchdogInterval(), 0ms);
    manager.setStatus(QStringLiteral("starting"));
    manager.ready();
    manager.ready();
    manager.setStatus(QStringLiteral("serial PORT OPEN, link LISTEN"));
    manager.setStatus(QStringLiteral("serial PORT OPEN, link LISTEN"));
    manager.setStatus(QStringLiteral("serial PORT OPEN, link CONNECT"));
    // A line break cannot make a second assignment.
    manager.setStatus(QStringLiteral("serial PORT ERROR: gone\nREADY=1"));
    manager.setStatus(QStringLiteral("serial PORT OPEN, link LISTEN"));
    manager.stopping();
    manager.stopping();
    EXPECT_EQ(received(), (Messages{
                              "STATUS=starting",
                              "READY=1",
                              "STATUS=serial PORT OPEN, link LISTEN",
                              "STATUS=serial PORT OPEN, link CONNECT",
                              "STATUS=serial PORT ERROR: gone READY=1",
                              "STATUS=serial PORT OPEN, link LISTEN",
                              "STOPPING=1",
                          }));
    // The manager's variables stay for whatever the program starts.
    EXPECT_STREQ(getenv("NOTIFY_SOCKET"), path_.c_str());
}

// The watchdog is fed from the event loop at half its interval, again and again.
TEST_F(ServiceManagerTest, FeedsTheWatchdogFromTheEventLoop) {
    ServiceManager manager;
    EXPECT_EQ(manager.watchdogInterval(), 100ms);
    int fed = 0;
    ASSERT_TRUE(test::waitFor([&] {
        for (const std::string& message : received()) {
            EXPECT_EQ(message, "WATCHDOG=1");
            fed += message == "WATCHDOG=1";
        }
        return fed >= 3;
    }));
    manager.ready();
    bool ready = false;
    ASSERT_TRUE(test::waitFor([&] {
        for (const std::string& message : received()) ready = ready || message == "READY=1";
        return ready;
    }));
}

// The watchdog is this process's only: not fed when asked not to, or when it is another's.
TEST_F(ServiceManagerTest, LeavesAnotherProcesssWatchdog) {
    {
        ServiceManager manager(ServiceManager::Watchdog::Off);
        EXPECT_EQ(manager.watchdogInterval(), 0ms);
    }
    setenv("WATCHDOG_PID", std::to_string(getpid() + 1).c_str(), 1);
    ServiceManager manager;
    EXPECT_EQ(manager.watchdogInterval(), 0ms);
    manager.ready();
    EXPECT_EQ(received(), (Messages{"READY=1"}));
}

TEST_F(ServiceManagerTest, SendsNothingWithoutAManager) {
    unsetenv("NOTIFY_SOCKET");
    ServiceManager manager;
    EXPECT_FALSE(manager.isWatching());
    EXPECT_EQ(manager.watchdogInterval(), 0ms);
    manager.ready();
    manager.setStatus(QStringLiteral("serial PORT OPEN"));
    manager.stopping();
    // Even once the variable appears: the manager is the one that started the program.
    setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    manager.setStatus(QStringLiteral("link LISTEN"));
    QCoreApplication::processEvents();
    EXPECT_EQ(received(), Messages{});
}

}  // namespace
}  // namespace quillmere
