/*
 * Checks device lock handling. lockFileName turns a device path into an LCK.. file name.
 * foreignLockHolder looks in the given folders for a lock on any of a device's names, reports a
 * live other process as the holder, and removes locks left by ended processes. The fixture forks
 * one child that waits and one that has already exited, so the tests have a pid that is live and a
 * pid that is gone. The lock contents come in ASCII, binary and Qt's own form.
 */
#include "device/device_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>

namespace quillmere {
namespace {

TEST(DeviceLock, NamesTheLockAsOtherSerialProgramsDo) {
    EXPECT_EQ(lockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    // The path after /dev/ is kept, with its slashes turned into underscores.
    EXPECT_EQ(lockFileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(lockFileName("/dev/serial/by-id/usb-FTDI-if00"), "LCK..serial_by-id_usb-FTDI-if00");
}

// A process that lives while the test runs, and one that has ended.
class Processes : public ::testing::Test {
  protected:
    void SetUp() override {
        // The child sleeps in pause() until TearDown kills it, so its pid stays live for the whole
        // test.
        live = fork();
        if (live == 0) {
            pause();
            _exit(0);
        }
        // This child exits at once and is reaped, so its pid no longer names a running process.
        gone = fork();
        if (gone == 0) _exit(0);
        waitpid(gone, nullptr, 0);
    }
    void TearDown() override {
        kill(live, SIGKILL);
        waitpid(live, nullptr, 0);
    }
    QString lockPath(const char* device) const {
        return folder.path() + "/" + lockFileName(device);
    }
    void writeLock(const char* device, const QByteArray& content) const {
        QFile file(lockPath(device));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // ASCII form: the pid right-justified in ten characters, then a newline.
    static QByteArray ascii(pid_t pid) { return QByteArray::number(pid).rightJustified(10) + '\n'; }
    // Binary form: the pid as four raw bytes in host byte order.
    static QByteArray binary(pid_t pid) {
        QByteArray bytes(4, '\0');
        const qint32 value = pid;
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    }

    QTemporaryDir folder;
    pid_t live = 0;
    pid_t gone = 0;
};

TEST_F(Processes, ALiveLockKeepsTheDeviceAndAStaleOneIsCleared) {
    const struct {
        const char* name;
        QByteArray content;
        bool held;
        bool kept;  // the lock file is still there afterwards
    } cases[] = {
        {"ASCII, live", ascii(live), true, true},
        {"binary, live", binary(live), true, true},
        {"Qt's form, live", QByteArray::number(live) + "\nminicom\nhost\n", true, true},
        {"ASCII, gone", ascii(gone), false, false},
        {"binary, gone", binary(gone), false, false},
        {"this process", ascii(getpid()), false, true},
        {"unreadable", "garbage\n", false, true},
    };
    // A lock naming this process is not foreign but is kept; an unreadable lock names no holder
    // and is left in place too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeLock("/dev/ttyS9", c.content);
        const auto holder = foreignLockHolder({"/dev/ttyS9"}, {folder.path()});
        ASSERT_EQ(holder.has_value(), c.held);
        if (holder) {
            EXPECT_EQ(holder->pid, live);
            EXPECT_EQ(describeHolder(*holder), QStringLiteral("held by %1, process %2 (%3)")
                                                   .arg(holder->program)
                                                   .arg(live)
                                                   .arg(lockPath("/dev/ttyS9")));
            EXPECT_FALSE(holder->program.isEmpty());
        }
        EXPECT_EQ(QFileInfo::exists(lockPath("/dev/ttyS9")), c.kept);
        // Removed so the next case starts with no lock file.
        QFile::remove(lockPath("/dev/ttyS9"));
    }
}

TEST_F(Processes, ALockOnAnyNameOfTheDeviceCounts) {
    writeLock("/dev/serial/by-id/usb-X", ascii(live));
    EXPECT_TRUE(foreignLockHolder({"/dev/serial/by-id/usb-X", "/dev/ttyUSB0"}, {folder.path()}));
    // Without the by-id name the lock is not found, and a lock folder that does not exist finds
    // nothing.
    EXPECT_FALSE(foreignLockHolder({"/dev/ttyUSB0"}, {folder.path()}));
    EXPECT_FALSE(foreignLockHolder({"/dev/ttyUSB0"}, {folder.path() + "/missing"}));
}

}  // namespace
}  // namespace quillmere
