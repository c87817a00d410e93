#include <gtest/gtest.h>
#include <termios.h>

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "device/qt_serial_port.h"
#include "support/fakes.h"
#include "support/pty.h"
#include "support/wait.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using test::Pty;
using test::waitFor;

void ensureApplication() {
    static int argc = 1;
    static char name[] = "serial_port_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Lets the event loop run for a moment, so that anything already queued is delivered.
void settle() {
    waitFor([] { return false; }, 50ms);
}

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(12345);
    for (char& b : bytes) b = char(generator.bounded(256));
    return bytes;
}

// A prefix of its own with COM3 linked to a fresh pseudo-terminal.
class SerialPortTest : public ::testing::Test {
  protected:
    static constexpr qint16 kCom = 3;

    void SetUp() override {
        ensureApplication();
        ASSERT_TRUE(prefix_.isValid());
        hadPrefix_ = qEnvironmentVariableIsSet("QUILLMERE_PREFIX");
        oldPrefix_ = qgetenv("QUILLMERE_PREFIX");
        qputenv("QUILLMERE_PREFIX", prefix_.path().toLocal8Bit());
        ASSERT_TRUE(pty_.isOpen());
        ASSERT_TRUE(pty_.linkAsCom(prefix_.path(), kCom));
        ASSERT_TRUE(port_.selectDevice(kCom));
    }
    void TearDown() override {
        if (hadPrefix_)
            qputenv("QUILLMERE_PREFIX", oldPrefix_);
        else
            qunsetenv("QUILLMERE_PREFIX");
    }

    // Everything waiting in the port, taken out of it.
    QByteArray takeAll() { return test::joined(port_.takeInput()); }

    // Waits until bytes wait in the port and the line holds none for it any more.
    bool receivedAll() {
        if (!waitFor([&] { return port_.hasInput() && pty_.waitingAtSlave() == 0; })) return false;
        settle();
        return true;
    }

    // Collects takeInput(), running the event loop, until `size` bytes came or time is up.
    QByteArray collectInput(qsizetype size) {
        QByteArray got;
        waitFor(
            [&] {
                got += takeAll();
                return got.size() >= size;
            },
            10s);
        return got;
    }

    QTemporaryDir prefix_;
    bool hadPrefix_ = false;
    QByteArray oldPrefix_;
    Pty pty_;
    QtSerialPort port_;
};

TEST_F(SerialPortTest, ReceivesEveryByteValueUnchanged) {
    ASSERT_TRUE(port_.open());
    EXPECT_TRUE(port_.isOpen());
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(char(i));
    ASSERT_TRUE(pty_.write(all));

    ASSERT_TRUE(receivedAll());
    EXPECT_EQ(takeAll(), all);
    EXPECT_FALSE(port_.hasInput());
    EXPECT_EQ(takeAll(), QByteArray());
}

TEST_F(SerialPortTest, ReceivesALongStreamWholeAndInOrder) {
    ASSERT_TRUE(port_.open());
    const QByteArray data = randomBytes(1024 * 1024);  // far beyond the kernel's few kilobytes
    std::atomic<bool> written = false;
    std::thread writer([&] { written = pty_.write(data); });

    const QByteArray got = collectInput(data.size());
    writer.join();

    EXPECT_TRUE(written);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "bytes lost or out of order";
}

TEST_F(SerialPortTest, StopsReadingAtItsBoundAndResumesAfterTakingInput) {
    ASSERT_TRUE(port_.open());
    const QByteArray data = randomBytes(QtSerialPort::kBufferCap + 1024 * 1024);
    std::atomic<qsizetype> progress = 0;
    std::atomic<bool> written = true;
    std::thread writer([&] {
        const qsizetype chunk = 64 * 1024;
        for (qsizetype at = 0; at < data.size() && written; at += chunk) {
            written =
                pty_.write(QByteArrayView(data).sliced(at, std::min(chunk, data.size() - at)));
            progress = std::min(at + chunk, data.size());
        }
    });

    // Wait until the writer is stuck (the line is full) or done.
    qsizetype before = -1;
    for (int i = 0; i < 50 && progress != before && progress != data.size(); ++i) {
        before = progress;
        waitFor([] { return false; }, 200ms);
    }
    const QByteArray first = takeAll();
    EXPECT_EQ(first.size(), QtSerialPort::kBufferCap);
    const QByteArray rest = collectInput(data.size() - first.size());
    writer.join();

    EXPECT_TRUE(written);
    ASSERT_EQ(first.size() + rest.size(), data.size());
    EXPECT_TRUE(first + rest == data);
}

TEST_F(SerialPortTest, ALongBurstIsKeptWholeAndTakenInOneGo) {
    ASSERT_TRUE(port_.open());
    const QByteArray data = randomBytes(40000);
    std::atomic<bool> done = false;
    std::thread writer([&] {
        pty_.write(data);
        done = true;
    });
    // More than the line holds: the writer finishes only while the port is read.
    const bool finished = waitFor([&] { return done.load(); });
    writer.join();
    ASSERT_TRUE(finished);
    // Everything has left the line once the kernel holds nothing for the slave any more.
    ASSERT_TRUE(receivedAll());

    EXPECT_TRUE(port_.hasInput());
    EXPECT_TRUE(takeAll() == data);
    EXPECT_FALSE(port_.hasInput());
}

TEST_F(SerialPortTest, OutputReachesTheLineInOrderAndDrains) {
    ASSERT_TRUE(port_.open());
    int drained = 0;
    QObject::connect(&port_, &SerialPort::outputDrained, [&] { ++drained; });
    const QByteArray data = randomBytes(300000);
    const qsizetype cut = 1000, cut2 = 200000;

    ASSERT_TRUE(port_.write(QByteArrayView(data).first(cut)));
    ASSERT_TRUE(port_.write(QByteArrayView(data).sliced(cut, cut2 - cut)));
    ASSERT_TRUE(port_.write(QByteArrayView(data).sliced(cut2)));
    // Nobody reads the master yet, and the line holds only a few kilobytes.
    EXPECT_GT(port_.bytesToWrite(), 0);

    QByteArray received;
    std::thread reader([&] { received = pty_.read(data.size(), 10s); });
    EXPECT_TRUE(waitFor([&] { return drained > 0; }, 10s));
    reader.join();

    EXPECT_EQ(port_.bytesToWrite(), 0);
    ASSERT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    settle();
    EXPECT_EQ(drained, 1);
}

TEST_F(SerialPortTest, ClosedPortTakesAndGivesNothing) {
    EXPECT_FALSE(port_.isOpen());
    port_.close();
    EXPECT_FALSE(port_.write("abc"));
    EXPECT_EQ(port_.bytesToWrite(), 0);
    EXPECT_FALSE(port_.hasInput());
    EXPECT_EQ(takeAll(), QByteArray());

    // Bytes left over at closing are gone when the port opens again.
    ASSERT_TRUE(port_.open());
    ASSERT_TRUE(pty_.write("left over"));
    ASSERT_TRUE(receivedAll());
    port_.close();
    EXPECT_FALSE(port_.isOpen());
    EXPECT_FALSE(port_.hasInput());
    EXPECT_EQ(takeAll(), QByteArray());
    port_.close();

    // So is output the line has not taken yet; its end is reported as a drain, like output written.
    int drained = 0;
    QObject::connect(&port_, &SerialPort::outputDrained, [&] { ++drained; });
    ASSERT_TRUE(port_.open());
    ASSERT_TRUE(port_.write(randomBytes(300000)));
    port_.close();
    EXPECT_EQ(port_.bytesToWrite(), 0);
    EXPECT_TRUE(waitFor([&] { return drained == 1; }));

    ASSERT_TRUE(port_.open());
    ASSERT_TRUE(pty_.write("new"));
    ASSERT_TRUE(receivedAll());
    EXPECT_EQ(takeAll(), QByteArray("new"));
}

TEST_F(SerialPortTest, SettingsAreKeptAsGivenAndAppliedWhileOpen) {
    EXPECT_EQ(port_.settings(), SerialSettings{});
    // A pseudo-terminal takes no parity and no other data bits, so these are not opened here.
    for (const SerialSettings settings :
         {SerialSettings{19200, 'E', 7, 1}, SerialSettings{1200, 'O', 5, 2}}) {
        EXPECT_TRUE(port_.applySettings(settings));
        EXPECT_EQ(port_.settings(), settings);
    }
    for (const SerialSettings settings :
         {SerialSettings{115200, 'N', 8, 2}, SerialSettings{300, 'N', 8, 1},
          SerialSettings{12345, 'N', 8, 1}, SerialSettings{}}) {
        SCOPED_TRACE(serialSettingsText(settings).toStdString());
        ASSERT_TRUE(port_.applySettings(settings));
        EXPECT_TRUE(port_.open());
        const SerialSettings changed{4800, 'N', 8, 1};
        EXPECT_TRUE(port_.applySettings(changed));
        EXPECT_TRUE(port_.isOpen());
        EXPECT_EQ(port_.settings(), changed);
        termios line{};
        ASSERT_EQ(tcgetattr(pty_.masterFd(), &line), 0);
        EXPECT_EQ(cfgetospeed(&line), speed_t(B4800)) << "the open device took them";
        port_.close();
        ASSERT_TRUE(port_.applySettings(settings));
    }
}

TEST_F(SerialPortTest, PortNumbersAreCheckedWhenGivenOrAtOpening) {
    EXPECT_EQ(QtSerialPort().comNumber(), 1);
    for (qint16 number : {qint16(0), qint16(-1), qint16(-32768)}) {
        EXPECT_FALSE(port_.selectDevice(number));
        EXPECT_EQ(port_.comNumber(), kCom);
    }

    // A link to nothing, and a plain file that is no terminal.
    ASSERT_TRUE(
        QFile::link(prefix_.path() + "/no-such-device", prefix_.path() + "/dosdevices/com7"));
    QFile plain(prefix_.path() + "/dosdevices/com8");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (qint16 number : {qint16(7), qint16(8)}) {
        SCOPED_TRACE(number);
        ASSERT_TRUE(port_.selectDevice(number));
        EXPECT_FALSE(port_.open());
        EXPECT_FALSE(port_.isOpen());
    }

    ASSERT_TRUE(port_.selectDevice(kCom));
    ASSERT_TRUE(port_.open());
    EXPECT_FALSE(port_.selectDevice(7));
    EXPECT_EQ(port_.comNumber(), kCom);
    EXPECT_TRUE(port_.open()) << "opening an open port";
    EXPECT_TRUE(port_.isOpen());
}

TEST_F(SerialPortTest, HangUpClosesThePortAndIsReportedOnce) {
    int failures = 0;
    QString reason;
    QObject::connect(&port_, &SerialPort::deviceFailed, [&](const QString& r) {
        ++failures;
        reason = r;
    });
    int drained = 0;
    QObject::connect(&port_, &SerialPort::outputDrained, [&] { ++drained; });
    ASSERT_TRUE(port_.open());
    // More than the line takes, so that some is still waiting when the line goes.
    ASSERT_TRUE(port_.write(randomBytes(300000)));

    pty_.closeMaster();
    ASSERT_TRUE(waitFor([&] { return failures > 0; }));
    settle();
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(port_.isOpen());
    EXPECT_FALSE(port_.write("after"));
    EXPECT_EQ(port_.bytesToWrite(), 0);
    EXPECT_EQ(drained, 1) << "the dropped output was not reported";
    port_.close();
    // The line's number is free again; another process on the machine may have a new line under it.
    if (!QFile::exists(pty_.devicePath())) {
        EXPECT_FALSE(port_.open()) << "the device is gone";
    }
}

// What the device delivered before it hung up is kept for the taking; a close by the program drops
// what waits.
TEST_F(SerialPortTest, WhatWasReadBeforeAHangUpStaysToBeTaken) {
    bool failed = false;
    QObject::connect(&port_, &SerialPort::deviceFailed, [&] { failed = true; });
    ASSERT_TRUE(port_.open());
    ASSERT_TRUE(pty_.write("NO CARRIER"));
    ASSERT_TRUE(receivedAll());

    pty_.closeMaster();
    ASSERT_TRUE(waitFor([&] { return failed; }));
    EXPECT_FALSE(port_.isOpen());
    EXPECT_TRUE(port_.hasInput());
    EXPECT_EQ(takeAll(), QByteArray("NO CARRIER"));
    EXPECT_FALSE(port_.hasInput());
}

TEST_F(SerialPortTest, ClosingDropsWhatWasNotTaken) {
    ASSERT_TRUE(port_.open());
    ASSERT_TRUE(pty_.write("stale"));
    ASSERT_TRUE(receivedAll());
    port_.close();
    EXPECT_FALSE(port_.hasInput());
    EXPECT_TRUE(port_.takeInput().isEmpty());
}

TEST_F(SerialPortTest, BytesWaitingOnlyWhenTheBufferStopsBeingEmpty) {
    int emitted = 0;
    QObject::connect(&port_, &SerialPort::bytesWaiting, [&] { ++emitted; });
    ASSERT_TRUE(port_.open());

    ASSERT_TRUE(pty_.write("one"));
    ASSERT_TRUE(receivedAll());
    ASSERT_EQ(emitted, 1);
    ASSERT_TRUE(pty_.write("two"));
    ASSERT_TRUE(waitFor([&] { return pty_.waitingAtSlave() == 0; }));
    settle();
    EXPECT_EQ(emitted, 1) << "more bytes while some wait";

    EXPECT_EQ(takeAll(), QByteArray("onetwo"));
    settle();
    EXPECT_EQ(emitted, 1);
    ASSERT_TRUE(pty_.write("three"));
    EXPECT_TRUE(waitFor([&] { return emitted == 2; }));
    settle();
    EXPECT_EQ(emitted, 2);
}

}  // namespace
}  // namespace quillmere
