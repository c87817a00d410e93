// The built program under faults from outside: a serial device that vanishes and comes back (also
// while the companion is held back by a full serial line), a device that fails as soon as it is
// opened, a companion that resets the connection mid-packet, a drive C it cannot write, a settings
// file it cannot read. It stays up, and bridges again once the fault is gone.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

#include "support/bridge_fixture.h"
#include "support/file_watch.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/pty.h"
#include "support/wait.h"

namespace quillmere::test {
namespace {

using Clock = std::chrono::steady_clock;

// Permission bits do not stop root (tests run as root in CI): whether a folder really refuses a
// new file can only be learnt by trying.
bool refusesNewFiles(const QString& folder) {
    QFile probe(folder + QStringLiteral("/probe"));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        return false;
    }
    return true;
}

class Faults : public ::testing::Test, protected WithApplication {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty->isOpen());
        ASSERT_TRUE(pty->linkAsCom(sandbox.prefix(), 1));
        sandbox.writeSettings(QString::number(port), "1", "9600,N,8,1");
    }

    LoopbackClient companion(std::chrono::milliseconds timeout = 10s) {
        return connectCompanion(port, *pty, timeout);
    }

    // Serial bytes reach the companion as one frame.
    void expectSerialToCompanion(LoopbackClient& client, const QByteArray& bytes) {
        ASSERT_TRUE(pty->write(bytes));
        const QByteArray received = client.readUntil(
            [&](const QByteArray& sofar) { return sofar.count(']') >= bytes.size(); }, 5s);
        EXPECT_EQ(parseFrames(received).join(), bytes);
    }

    Sandbox sandbox;
    std::unique_ptr<Pty> pty = std::make_unique<Pty>();
    quint16 port = freeTcpPort();
    Program program{sandbox};
};

TEST_F(Faults, SerialDeviceThatVanishesAndComesBackIsReopened) {
    ASSERT_TRUE(program.start()) << program.errorOutput().constData();
    LoopbackClient client = companion();
    expectSerialToCompanion(client, "before");

    // Unplugged: the line hangs up and the device node goes. The name stays, dangling: without
    // it COM 1 would mean /dev/ttyS0, and the pty's own name may soon be another test's.
    const QString link = sandbox.prefix() + QStringLiteral("/dosdevices/com1");
    pty->closeMaster();
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(sandbox.prefix() + QStringLiteral("/unplugged"), link));
    std::this_thread::sleep_for(1500ms);  // the program notices and fails to reopen at least once
    ASSERT_TRUE(program.isRunning());

    // Plugged in again, as another device behind the same name.
    pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->isOpen());
    ASSERT_TRUE(pty->linkAsCom(sandbox.prefix(), 1));

    // Packets sent while the port is closed are lost, so keep sending until one gets through; the
    // program retries every 5 s.
    QByteArray arrived;
    for (const auto end = Clock::now() + 12s; Clock::now() < end && arrived.isEmpty();) {
        ASSERT_TRUE(client.write(packet("back"))) << "the companion was dropped";
        arrived = pty->read(4, 500ms);
    }
    EXPECT_EQ(arrived, "back");
    expectSerialToCompanion(client, "after");
    EXPECT_TRUE(program.isRunning());
}

// A device that prints its last line and drops the line at once (a modem's NO CARRIER, an adapter
// pulled): what the program had read from it before the hang-up, well inside the 0.1 s a burst is
// given, still reaches the companion. Three starts, as the hang-up races the settle.
TEST_F(Faults, WhatTheDeviceSaidJustBeforeItHungUpReachesTheCompanion) {
    const QByteArray lastWords = "\r\nNO CARRIER\r\n";
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        if (start > 1) {
            pty = std::make_unique<Pty>();
            ASSERT_TRUE(pty->isOpen());
            ASSERT_TRUE(pty->linkAsCom(sandbox.prefix(), 1));
        }
        ASSERT_TRUE(program.start()) << program.errorOutput().constData();
        LoopbackClient client = companion();
        ASSERT_TRUE(pty->write(lastWords));
        std::this_thread::sleep_for(30ms);
        pty->closeMaster();
        const QByteArray received = client.readUntil(
            [&](const QByteArray& sofar) { return sofar.count(']') >= lastWords.size(); }, 5s);
        EXPECT_EQ(parseFrames(received).join(), lastWords);
        EXPECT_EQ(program.terminate(), 0);
    }
}

// The serial line is not read, so the program stops reading from the companion until the serial
// output has drained. The device then drops out, which throws away what the port still held, and
// comes back under the same COM number: packets must flow again without a new connection.
TEST_F(Faults, ReadingFromTheCompanionResumesAfterThePortDroppedItsOutput) {
    ASSERT_TRUE(program.start()) << program.errorOutput().constData();
    LoopbackClient client = companion();

    const QByteArray one = packet(QByteArray(4000, 'x'));
    const QByteArray flood = one.repeated(8000);  // 32 MB: more than every buffer on the way holds
    const qsizetype sent = client.send(flood, 3s);
    ASSERT_LT(sent, flood.size()) << "the program never stopped reading";

    const QString link = sandbox.prefix() + QStringLiteral("/dosdevices/com1");
    pty->closeMaster();
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(sandbox.prefix() + QStringLiteral("/unplugged"), link));
    std::this_thread::sleep_for(1500ms);
    pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->isOpen());
    ASSERT_TRUE(pty->linkAsCom(sandbox.prefix(), 1));

    // The rest of the packet the flood was cut in, then a fresh packet again and again: those sent
    // while the port is still closed are lost.
    const QByteArray fresh = "after the drop-out";
    const auto end = Clock::now() + 20s;
    std::atomic<bool> arrived = false;
    std::thread writer([&] {
        const auto left = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        };
        if (!client.write(one.right((one.size() - sent % one.size()) % one.size()), left())) return;
        while (!arrived && Clock::now() < end && client.write(packet(fresh), left()))
            std::this_thread::sleep_for(200ms);
    });
    QByteArray tail;
    while (!arrived && Clock::now() < end) {
        tail = (tail + pty->read(1 << 20, 200ms)).right(fresh.size());
        arrived = tail == fresh;
    }
    writer.join();
    EXPECT_TRUE(arrived) << "nothing reaches the device any more";
    expectSerialToCompanion(client, "both ways");
    EXPECT_FALSE(program.errorOutput().contains("BAD version"));
}

// A device that fails as soon as it is opened is not reopened in a tight loop: after a failure
// while open, one attempt at once, then one every 5 s; once it behaves again it is back.
TEST_F(Faults, ADeviceThatFailsAtOnceIsNotReopenedInALoop) {
    ASSERT_TRUE(program.start()) << program.errorOutput().constData();
    LoopbackClient client = companion();

    // Each hang-up opens the line once itself; what the watch reports after it, before the next
    // hang-up, is the program opening it again.
    FileWatch opens(pty->devicePath(), IN_OPEN);
    int reopened = 0;
    for (const auto end = Clock::now() + 6s; Clock::now() < end;) {
        if (!pty->hangUp()) GTEST_SKIP() << "hanging up a line needs CAP_SYS_ADMIN";
        opens.take();
        std::this_thread::sleep_for(10ms);
        reopened += int(opens.take().size());
    }
    EXPECT_LE(reopened, 3) << "reopened " << reopened << " times in 6 s";

    QByteArray arrived;
    for (const auto end = Clock::now() + 8s; Clock::now() < end && arrived.isEmpty();) {
        ASSERT_TRUE(client.write(packet("back"))) << "the companion was dropped";
        arrived = pty->read(4, 500ms);
    }
    EXPECT_EQ(arrived, "back");
    EXPECT_TRUE(program.isRunning());
}

// A listening port that another program holds at start-up: once it is free and the bridge listens
// on it, the hand-off file names it at once, so Korvenstaler need not wait for the minute's
// rewrite.
TEST_F(Faults, AListeningPortBusyAtStartUpIsHandedOffOnceItIsFree) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(program.startUntilSaid("link ERROR")) << program.errorOutput().constData();
    EXPECT_FALSE(QFileInfo::exists(sandbox.handoffPath()));
    other.close();
    ASSERT_TRUE(waitFor([&] { return program.errorOutput().contains("link LISTEN"); }, 15s))
        << program.errorOutput().constData();
    EXPECT_TRUE(waitFor(
        [&] {
            return sandbox.readFile(sandbox.handoffPath()) ==
                   "127.0.0.1\r\n" + QByteArray::number(port) + "\r\n";
        },
        2s));
    LoopbackClient client = companion();
    expectSerialToCompanion(client, "found");
}

TEST_F(Faults, HalfAPacketOfAResetConnectionIsNotJoinedToTheNextCompanion) {
    ASSERT_TRUE(program.start()) << program.errorOutput().constData();
    {
        LoopbackClient first = companion();
        const QByteArray cut = packet("never whole");
        ASSERT_TRUE(first.write(packet("whole") + cut.left(cut.size() / 2)));
        EXPECT_EQ(pty->read(5, 5s), "whole");
        first.reset();
    }

    // The next companion may find the listener restarting; its packets still arrive whole and
    // nothing is taken for a bad packet.
    LoopbackClient next = companion(15s);
    ASSERT_TRUE(next.write(packet("second") + packet("third")));
    EXPECT_EQ(pty->read(11, 5s), "secondthird");
    expectSerialToCompanion(next, "reply");
    EXPECT_FALSE(program.errorOutput().contains("BAD version"));
    EXPECT_TRUE(program.isRunning());
}

TEST_F(Faults, BridgesWhileDriveCCannotBeWritten) {
    const QString driveC = sandbox.prefix() + QStringLiteral("/drive_c");
    ASSERT_TRUE(QFile::setPermissions(driveC, QFile::ReadOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::ExeOther));
    const bool readOnly = refusesNewFiles(driveC);
    if (!readOnly) {
        // Root writes anyway: a folder in the hand-off file's place refuses it just as well.
        QFile::setPermissions(driveC, QFile::permissions(driveC) | QFile::WriteOwner);
        ASSERT_TRUE(QDir().mkpath(sandbox.handoffPath()));
    }

    // Start-up never writes the hand-off file, so start() gives no answer; the program must still
    // come up and bridge.
    program.start(3s);
    ASSERT_TRUE(program.isRunning()) << program.errorOutput().constData();
    LoopbackClient client = companion();
    expectSerialToCompanion(client, "bridged");
    EXPECT_TRUE(QFileInfo(sandbox.handoffPath()).isDir() ||
                !QFileInfo::exists(sandbox.handoffPath()));

    QFile::setPermissions(driveC, QFile::permissions(driveC) | QFile::WriteOwner);
    EXPECT_TRUE(program.isRunning());
    EXPECT_EQ(program.terminate(), 0);
}

// How the settings file is made unreadable; a mode that root ignores is skipped for root.
struct Unreadable {
    const char* name;
    bool needsNonRoot;
    void (*make)(const QString& path);
};

const Unreadable kUnreadable[] = {
    {"a folder in its place", false,
     [](const QString& path) {
         QFile::remove(path);
         QDir().mkpath(path);
     }},
    {"no read permission", true,
     [](const QString& path) { QFile::setPermissions(path, QFileDevice::Permissions()); }},
};

void PrintTo(const Unreadable& way, std::ostream* out) {
    *out << way.name;
}

class UnreadableSettings : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableSettings, StartUpEndsWithTheDefaultPort) {
    if (GetParam().needsNonRoot && ::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    Sandbox sandbox;
    sandbox.writeSettings("1", "1", "9600,N,8,1");
    GetParam().make(sandbox.settingsPath());

    // The default port is a fixed one that others may use: listening goes to an address this
    // machine does not have, so it fails without taking the port, and only the port it tried is
    // looked at.
    Program program{sandbox, {QStringLiteral("QUILLMERE_LISTEN_ADDRESS=192.0.2.1")}};
    ASSERT_TRUE(program.startUntilSaid("link ERROR: cannot listen on 192.0.2.1:20296: "))
        << program.errorOutput().constData();
    EXPECT_FALSE(QFileInfo::exists(sandbox.handoffPath()));
    EXPECT_EQ(program.terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnreadableSettings, ::testing::ValuesIn(kUnreadable),
                         [](const auto& test) {
                             return QString::fromLatin1(test.param.name)
                                 .replace(QLatin1Char(' '), QLatin1Char('_'))
                                 .toStdString();
                         });

}  // namespace
}  // namespace quillmere::test
