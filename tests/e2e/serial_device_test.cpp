// The serial device as the built program treats it: opened once and only the one chosen, its modem
// lines and flow control as asked, the lock files of other serial programs respected, and the TCP
// port of the settings file listened on, or none.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstring>
#include <map>
#include <memory>

#include "device/device_lock.h"
#include "support/device_watch.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/pty.h"

namespace quillmere::test {
namespace {

// COM 1 and COM 2 on pseudo-terminals, with their openings counted from here on.
class TwoLines : public ::testing::Test {
  protected:
    // Each counter is asserted to be watching before any test runs, so a watch that failed to
    // start stops the test here instead of showing up later as a count of zero.
    void SetUp() override {
        for (int number : {1, 2}) {
            ptys[number] = std::make_unique<Pty>();
            ASSERT_TRUE(ptys[number]->linkAsCom(sandbox.prefix(), number));
            opens[number] = std::make_unique<OpenCounter>(ptys[number]->devicePath());
            ASSERT_TRUE(opens[number]->isWatching());
        }
    }
    // Writes the raw bytes, not the fixture's three-field helper, so tests can choose the line
    // endings, add text after the port, or leave fields out.
    void saveSettings(const QByteArray& file) { sandbox.writeFile(sandbox.settingsPath(), file); }
    // Runs a second instance with --status beside the running one, requires it to exit with 0, and
    // returns its standard output, the text tests search for the "listening on:" and "line
    // control:" lines.
    QByteArray askStatus() {
        Program asking(sandbox);
        EXPECT_EQ(asking.run({QStringLiteral("--status")}), 0) << asking.errorOutput().constData();
        return asking.output();
    }
    // The slave's terminal settings, as the master end reads them.
    termios lineSettings(int number) {
        // Zeroed first, so if tcgetattr fails the recorded failure comes with all flags clear
        // instead of with whatever the stack held.
        termios t{};
        EXPECT_EQ(tcgetattr(ptys[number]->masterFd(), &t), 0);
        return t;
    }

    Sandbox sandbox;
    // Keyed by COM number, 1 and 2, so the tests can index by the number they saved and find the
    // other one as 3 minus it.
    std::map<int, std::unique_ptr<Pty>> ptys;
    std::map<int, std::unique_ptr<OpenCounter>> opens;
};

using OnlyTheChosenDevice = TwoLines;

TEST_F(OnlyTheChosenDevice, StartUpOpensTheSavedDeviceOnceAndNoOther) {
    for (int saved : {2, 1}) {
        SCOPED_TRACE(saved);
        // With saved 2 the other is 1, and with saved 1 it is 2.
        const int other = 3 - saved;
        // Index 0 is padding so that before[1] and before[2] line up with the COM numbers.
        const int before[] = {0, opens[1]->opens(), opens[2]->opens()};
        saveSettings(QByteArray::number(freeTcpPort()) + "\r\n" + QByteArray::number(saved) +
                     "\r\n19200,N,8,1\r\n");
        Program program(sandbox);
        ASSERT_TRUE(program.startUntilSaid("serial PORT OPEN"))
            << program.errorOutput().constData();
        const termios t = lineSettings(saved);
        // The speed read back from the master end shows the device was configured from the saved
        // "19200,N,8,1", not left at a default.
        EXPECT_EQ(cfgetospeed(&t), speed_t(B19200)) << "opened with the saved settings";
        EXPECT_EQ(program.terminate(), 0);
        // Counts are differences from the snapshot, so openings in earlier loop passes do not
        // count: exactly one for the saved device, none for the other.
        EXPECT_EQ(opens[saved]->opens() - before[saved], 1);
        EXPECT_EQ(opens[other]->opens() - before[other], 0);
    }
}

// Run as a user who may not open it, the device's owner and group are named with what to do.
TEST_F(OnlyTheChosenDevice, ADeviceTheUserMayNotOpenNamesItsGroupAndWhatToDo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make the device another user's";
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "setpriv is not installed";
    const QByteArray device = ptys[1]->devicePath().toLocal8Bit();
    // Owner root, group dialout, mode 0660: only root and members of dialout may open it, and the
    // user the program runs as is neither.
    ASSERT_EQ(chown(device.constData(), 0, getgrnam("dialout")->gr_gid), 0);
    ASSERT_EQ(chmod(device.constData(), 0660), 0);
    saveSettings(QByteArray::number(freeTcpPort()) + "\r\n1\r\n9600,N,8,1\r\n");
    sandbox.openToAllUsers();  // to the user "nobody", who runs the program
    Program program(sandbox);
    // The prefix command runs the program as nobody and nogroup with its supplementary groups
    // cleared, so no group can grant access to the device.
    program.startThrough({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    ASSERT_TRUE(program.startUntilSaid("serial PORT ERROR")) << program.errorOutput().constData();
    EXPECT_TRUE(program.errorOutput().contains(
        "serial PORT ERROR: COM 1 = " + device +
        ": Permission denied; the device belongs to user root and group dialout: add yourself to "
        "the group dialout and log in again\n"))
        << program.errorOutput().constData();
    EXPECT_EQ(program.terminate(), 0);
}

using LineControlOnPty = TwoLines;

// A pseudo-terminal has no modem lines: the port opens all the same and says what it could not
// do. Flow control is a terminal setting, which it takes.
TEST_F(LineControlOnPty, EachSettingReachesTheDeviceOrIsToldAsRefused) {
    // inputFlags and controlFlags are the bits expected after masking, refusal is a piece of the
    // error text, and shown is the "line control:" text of --status.
    const struct {
        QStringList environment;
        tcflag_t inputFlags;    // of IXON | IXOFF
        tcflag_t controlFlags;  // of CRTSCTS
        const char* refusal;
        const char* shown;
    } cases[] = {
        {{}, 0, 0, "could not hold DTR low or hold RTS low", "DTR off, RTS off, flow control none"},
        {{"QUILLMERE_DTR=on", "QUILLMERE_RTS=on", "QUILLMERE_FLOW_CONTROL=none"},
         0,
         0,
         "could not raise DTR or raise RTS",
         "DTR on, RTS on, flow control none"},
        {{"QUILLMERE_FLOW_CONTROL=rtscts"},
         0,
         CRTSCTS,
         "could not hold DTR low (",
         "DTR off, RTS by flow control, flow control rtscts"},
        {{"QUILLMERE_FLOW_CONTROL=xonxoff", "QUILLMERE_DTR=on"},
         IXON | IXOFF,
         0,
         "could not raise DTR or hold RTS low",
         "DTR on, RTS off, flow control xonxoff"},
    };
    // One settings file serves every case; each case differs only in the environment of a new
    // program.
    saveSettings(QByteArray::number(freeTcpPort()) + "\r\n1\r\n9600,N,8,1\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Program program(sandbox, c.environment);
        ASSERT_TRUE(program.startUntilSaid("serial PORT OPEN"))
            << program.errorOutput().constData();
        const termios t = lineSettings(1);
        // Masked so only the flow-control bits are compared, whatever else the terminal settings
        // hold.
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.inputFlags);
        EXPECT_EQ(t.c_cflag & CRTSCTS, c.controlFlags);
        // Waited for because the refusal can be written after "serial PORT OPEN" has already
        // appeared.
        EXPECT_TRUE(waitFor([&] { return program.errorOutput().contains(c.refusal); }))
            << program.errorOutput().constData();
        EXPECT_TRUE(program.errorOutput().contains(
            "quillmere: COM 1 = " + ptys[1]->devicePath().toLocal8Bit() +
            ": the device could not "));
        EXPECT_TRUE(askStatus().contains(QByteArray("line control: ") + c.shown + "\n"));
        EXPECT_EQ(program.terminate(), 0);
    }
}

TEST_F(LineControlOnPty, AValueThatCannotBeReadKeepsTheDeviceClosed) {
    saveSettings(QByteArray::number(freeTcpPort()) + "\r\n1\r\n9600,N,8,1\r\n");
    const int before = opens[1]->opens();
    // A DTR value that is neither on nor off.
    Program program(sandbox, {"QUILLMERE_DTR=maybe"});
    ASSERT_TRUE(program.startUntilSaid("serial PORT ERROR")) << program.errorOutput().constData();
    EXPECT_TRUE(program.errorOutput().contains("QUILLMERE_DTR=\"maybe\" is not on or off"));
    // The count is unchanged, so the value is rejected before the device is opened.
    EXPECT_EQ(opens[1]->opens(), before);
    EXPECT_EQ(program.terminate(), 0);
}

// Lock files go where every serial program looks for them, so these tests write there too, for
// pseudo-terminals of their own.
class DeviceLocks : public TwoLines {
  protected:
    void SetUp() override {
        TwoLines::SetUp();
        // Lock files have no other place these tests can use, so without write access to the
        // folder the tests are skipped, not failed.
        if (!QFileInfo(QString::fromLatin1(kLockFolder)).isWritable())
            GTEST_SKIP() << "cannot write " << kLockFolder;
        // A process that stays alive while the tests run; its id written into a lock file stands
        // for a program holding the device.
        holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(holder.waitForStarted());
        // The child exits at once and is reaped, so its id names a process that has ended: the
        // content of a stale lock.
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        gonePid = child;
    }
    // Removes every lock file the tests wrote, then ends the holder.
    void TearDown() override {
        for (const QString& path : written) QFile::remove(path);
        holder.kill();
        holder.waitForFinished();
    }
    // The file name comes from lockFileName in the program's device_lock header, so test and
    // program name the same file.
    QString lockPath(const QString& device) const {
        return QString::fromLatin1(kLockFolder) + QLatin1Char('/') + lockFileName(device);
    }
    void writeLock(const QString& device, const QByteArray& content) {
        QFile file(lockPath(device));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // Recorded so the loop and TearDown can remove it.
        written << file.fileName();
    }
    static QByteArray ascii(qint64 pid) {
        // The id right-justified in ten columns and ended with a newline: 1234 becomes six blanks,
        // "1234" and "\n", eleven bytes.
        return QByteArray::number(pid).rightJustified(10) + '\n';
    }
    static QByteArray binary(qint64 pid) {
        // The id as four bytes of a 32-bit integer in the machine's own byte order, the other lock
        // format the program must read.
        QByteArray bytes(4, '\0');
        const auto value = qint32(pid);
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    }

    static constexpr char kLockFolder[] = "/var/lock";
    QProcess holder;  // a live process that "holds" a device
    qint64 gonePid = 0;
    QStringList written;
};

TEST_F(DeviceLocks, ALiveForeignLockKeepsTheProgramOffAndAStaleOneIsCleared) {
    const QString device = ptys[1]->devicePath();
    // COM 2 through a link, as /dev/serial/by-id/... leads to /dev/ttyUSB0.
    const QString byId = sandbox.home() + QStringLiteral("/by-id/usb-Quillmere_Test-if00");
    QDir().mkpath(QFileInfo(byId).path());
    ASSERT_TRUE(QFile::link(ptys[2]->devicePath(), byId));
    // The link made in SetUp is removed so the new link can take the name com2, giving the chain
    // com2, by-id name, pseudo-terminal.
    QFile::remove(sandbox.prefix() + QStringLiteral("/dosdevices/com2"));
    ASSERT_TRUE(QFile::link(byId, sandbox.prefix() + QStringLiteral("/dosdevices/com2")));

    // An empty lockedName writes no lock; opens says whether the program may open the device.
    const struct {
        const char* name;
        int com;
        QString lockedName;  // the device name the lock is written under; empty: none
        QByteArray content;
        bool opens;
    } cases[] = {
        {"a live lock, ASCII", 1, device, ascii(holder.processId()), false},
        {"a live lock, binary", 1, device, binary(holder.processId()), false},
        {"a stale lock", 1, device, ascii(gonePid), true},
        {"a live lock on the link's name", 2, byId, ascii(holder.processId()), false},
        {"a live lock on the device behind the link", 2, ptys[2]->devicePath(),
         ascii(holder.processId()), false},
        {"no lock, through the link", 2, QString(), QByteArray(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases with an empty lockedName write nothing, so any lock found comes from the program.
        if (!c.lockedName.isEmpty()) writeLock(c.lockedName, c.content);
        saveSettings(QByteArray::number(freeTcpPort()) + "\r\n" + QByteArray::number(c.com) +
                     "\r\n9600,N,8,1\r\n");
        const int before = opens[c.com]->opens();
        Program program(sandbox);
        // "serial PORT " matches both "serial PORT OPEN" and "serial PORT ERROR", so the wait ends
        // on either outcome.
        ASSERT_TRUE(program.startUntil([&] {
            return program.errorOutput().contains("serial PORT ");
        })) << program.errorOutput().constData();
        const QByteArray errors = program.errorOutput();
        // The device behind any link: for COM 2 this is the second pseudo-terminal's path, not the
        // by-id name, and both the message and the program's own lock use it.
        const QString real = ptys[c.com]->devicePath();
        if (c.opens) {
            EXPECT_TRUE(errors.contains("serial PORT OPEN")) << errors.constData();
            EXPECT_EQ(opens[c.com]->opens() - before, 1);
            // Its own lock, under the device's real name, where other programs look.
            QFile own(lockPath(real));
            ASSERT_TRUE(own.open(QIODevice::ReadOnly)) << own.fileName().toStdString();
            // trimmed drops the blanks of the padded text format, leaving the program's process
            // id.
            EXPECT_EQ(own.readLine().trimmed().toLongLong(), program.pid());
            EXPECT_FALSE(QFileInfo::exists(lockPath(byId)));
        } else {
            // The message names the holder's command, "sleep", and its id, plus the lock file as
            // written: for the by-id case the file under the link's name.
            EXPECT_TRUE(errors.contains(QStringLiteral("serial PORT ERROR: COM %1 = %2: held by "
                                                       "sleep, process %3 (%4)")
                                            .arg(c.com)
                                            .arg(real)
                                            .arg(holder.processId())
                                            .arg(lockPath(c.lockedName))
                                            .toLocal8Bit()))
                << errors.constData();
            EXPECT_EQ(opens[c.com]->opens(), before) << "the device is never opened";
        }
        EXPECT_EQ(program.terminate(), 0);
        // Fails only when the case opened the device and its lock under the real name outlived the
        // program.
        EXPECT_FALSE(QFileInfo::exists(lockPath(real)) && c.opens) << "its lock goes with it";
        // Cleared after every case so the next starts without locks; the list is kept, and
        // TearDown's removal of files already gone has no effect.
        for (const QString& path : std::as_const(written)) QFile::remove(path);
    }
}

TEST_F(DeviceLocks, TwoProgramsOnOneDevice) {
    Sandbox other;
    // The same pseudo-terminal is COM 1 in both prefixes, so two programs with separate settings
    // ask for one device.
    ASSERT_TRUE(ptys[1]->linkAsCom(other.prefix(), 1));
    saveSettings(QByteArray::number(freeTcpPort()) + "\r\n1\r\n9600,N,8,1\r\n");
    other.writeFile(other.settingsPath(),
                    QByteArray::number(freeTcpPort()) + "\r\n1\r\n9600,N,8,1\r\n");
    const int before = opens[1]->opens();
    Program first(sandbox);
    ASSERT_TRUE(first.startUntilSaid("serial PORT OPEN")) << first.errorOutput().constData();
    Program second(other);
    // The second is expected to stop at "serial PORT ERROR", naming the first program and its id
    // as the holder.
    ASSERT_TRUE(second.startUntilSaid("serial PORT ERROR")) << second.errorOutput().constData();
    EXPECT_TRUE(second.errorOutput().contains(
        QStringLiteral("held by quillmere, process %1").arg(first.pid()).toLocal8Bit()))
        << second.errorOutput().constData();
    // The device was opened once, by the first program only.
    EXPECT_EQ(opens[1]->opens() - before, 1);
    EXPECT_EQ(second.terminate(), 0);
    EXPECT_EQ(first.terminate(), 0);
}

using SettingsFileOnTheProgram = TwoLines;

// What the status lines, `--status`, the hand-off file and the system's table of listening sockets
// show must agree, and nothing listens on a port the file does not name.
TEST_F(SettingsFileOnTheProgram, ThePortListenedOnIsTheOneTheFileNamesOrNone) {
    // com is the COM number expected to open; listens says whether the TCP port field is accepted.
    const struct {
        const char* name;
        QByteArray file;  // %P stands for a free port
        bool listens;
        int com;
    } cases[] = {
        {"LF", "%P\n2\n115200,N,8,1\n", true, 2},
        {"CR LF", "%P\r\n2\r\n115200,N,8,1\r\n", true, 2},
        {"CR", "%P\r2\r115200,N,8,1\r", true, 2},
        {"a short file", "%P", true, 1},
        {"a number with more after it", "%Px\n2\n", true, 2},
        {"0", "0\r\n2\r\n", false, 2},
        {"65536", "65536\r\n2\r\n", false, 2},
        {"-5", "-5\r\n2\r\n", false, 2},
        {"abc", "abc\r\n2\r\n", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const quint16 port = freeTcpPort();
        const QByteArray portText = QByteArray::number(port);
        QByteArray file = c.file;
        // replace changes file in place, so afterwards file holds the text that was saved, which
        // the failing cases read back.
        saveSettings(file.replace("%P", portText));
        // Removed so a hand-off file left by an earlier case cannot pass the checks, and so its
        // absence can be checked when nothing listens.
        QFile::remove(sandbox.handoffPath());
        Program program(sandbox);
        ASSERT_TRUE(program.startUntilSaid(c.listens ? "link LISTEN" : "link ERROR"))
            << program.errorOutput().constData();
        // The serial outcome is waited for separately, since it may come after the link outcome.
        ASSERT_TRUE(waitFor([&] { return program.errorOutput().contains("serial PORT "); }));
        const QByteArray errors = program.errorOutput();
        const QByteArray state = askStatus();
        EXPECT_TRUE(
            errors.contains(QStringLiteral("serial PORT OPEN: COM %1 = ").arg(c.com).toLocal8Bit()))
            << errors.constData();
        if (c.listens) {
            const QByteArray where = "127.0.0.1:" + portText;
            EXPECT_TRUE(errors.contains("link LISTEN: listening on " + where))
                << errors.constData();
            EXPECT_TRUE(state.contains("listening on: " + where + "\n")) << state.constData();
            // The system's table of sockets for this process shows the named port and no other.
            EXPECT_EQ(listeningPorts(program.pid()), QList<quint16>({port}));
            EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "127.0.0.1\r\n" + portText + "\r\n");
        } else {
            // Every failing case ends its first line with CR, so this is the port field as
            // written: "65536\r\n2\r\n" gives "65536".
            const QByteArray text = file.left(file.indexOf('\r'));
            const QByteArray reason =
                "TCP port \"" + text + "\" is not a number from 1 to 65535; not listening";
            EXPECT_TRUE(errors.contains("link ERROR: " + reason)) << errors.constData();
            EXPECT_TRUE(state.contains("link: ERROR\n")) << state.constData();
            EXPECT_TRUE(state.contains("listening on: no (" + reason + ")\n")) << state.constData();
            EXPECT_EQ(listeningPorts(program.pid()), QList<quint16>());
            // With no listening socket there is no hand-off file naming one.
            EXPECT_FALSE(QFileInfo::exists(sandbox.handoffPath()));
        }
        EXPECT_EQ(program.terminate(), 0);
    }
}

}  // namespace
}  // namespace quillmere::test
