// The built program beside a Windows companion under Wine, as a user runs Korvenstaler: one fresh
// Wine prefix for both, the program finding it through WINEPREFIX, COM 1 on a pseudo-terminal
// through the prefix's dosdevices/com1, the companion reading C:\KORVENPLUGIN.CFG and trading
// packets and frames with the program over Winsock.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "support/fakes.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/pty.h"

namespace quillmere::test {
namespace {

using std::chrono::milliseconds;

// Making a prefix takes 15-60 s; far longer means Wine hangs, not that the machine is slow. All
// bounds together stay below CTest's 300 s, so the test always ends its Wine processes itself.
constexpr auto kWinebootTimeout = 120s;
constexpr auto kWineCommandTimeout = 30s;

// Debian's wine64 package puts its programs in /usr/lib/wine; the `wine` package adds them to PATH.
QString findWineProgram(const QStringList& names) {
    for (const QString& name : names) {
        QString path = QStandardPaths::findExecutable(name);
        if (path.isEmpty())
            path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/lib/wine")});
        if (!path.isEmpty()) return path;
    }
    return {};
}

// A Wine prefix in the sandbox's prefix folder. Its wineserver, and with it every Windows process
// of the prefix, ends with this object.
class WinePrefix {
  public:
    explicit WinePrefix(const Sandbox& sandbox)
        : wine_(findWineProgram({QStringLiteral("wine64")})),
          server_(findWineProgram({QStringLiteral("wineserver"), QStringLiteral("wineserver64")})) {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.remove(QStringLiteral("DISPLAY"));  // no window, no X server needed
        env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env_.remove(QStringLiteral("QUILLMERE_PREFIX"));
        env_.remove(QStringLiteral("WINEARCH"));  // a new prefix is 64-bit
        env_.insert(QStringLiteral("WINEPREFIX"), sandbox.prefix());
        // Only Wine's own messages, such as why it cannot start.
        env_.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("err-all,fixme-all"));
        // No Mono or Gecko installer prompt, no menu entries written.
        env_.insert(QStringLiteral("WINEDLLOVERRIDES"),
                    QStringLiteral("mscoree,mshtml,winemenubuilder.exe="));
        env_.insert(QStringLiteral("HOME"), sandbox.home());
        env_.insert(QStringLiteral("XDG_DATA_HOME"),
                    sandbox.home() + QStringLiteral("/.local/share"));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox.home() + QStringLiteral("/.config"));
        env_.insert(QStringLiteral("XDG_CACHE_HOME"), sandbox.home() + QStringLiteral("/.cache"));
    }
    ~WinePrefix() { stopServer(); }
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    bool installed() const { return !wine_.isEmpty() && !server_.isEmpty(); }

    // Starts wine64 with the arguments; its output is read from the process.
    std::unique_ptr<QProcess> start(
        const QStringList& arguments,
        QProcess::ProcessChannelMode channels = QProcess::SeparateChannels) const {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env_);
        process->setProcessChannelMode(channels);
        process->start(wine_, arguments);
        return process;
    }

    // Runs wine64 with the arguments to its end: the exit code, or -1 when it crashed or did not
    // end in time (it is killed then). What it printed goes to `output`.
    int run(const QStringList& arguments, milliseconds timeout,
            QByteArray* output = nullptr) const {
        auto process = start(arguments, QProcess::MergedChannels);
        const bool ended = process->waitForFinished(int(timeout.count()));
        if (!ended) {
            process->kill();
            process->waitForFinished();
        }
        if (output) *output = process->readAll();
        if (!ended || process->exitStatus() != QProcess::NormalExit) return -1;
        return process->exitCode();
    }

    // Ends the prefix's wineserver and every Windows process it runs.
    void stopServer() const {
        if (server_.isEmpty()) return;
        QProcess kill;
        kill.setProcessEnvironment(env_);
        kill.start(server_, {QStringLiteral("-k")});
        if (!kill.waitForFinished(10000)) kill.kill();
        kill.waitForFinished();
    }

  private:
    QString wine_;
    QString server_;
    QProcessEnvironment env_;
};

// Why Wine gave up: its last own message ("wine: ..."), else the last line it printed.
QByteArray wineReason(const QByteArray& output) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->startsWith("wine: ")) return line->trimmed();
    }
    return lines.last().isEmpty() ? QByteArray("no output") : lines.last().trimmed();
}

// What the stand-in sends, as the serial line must receive it: every byte value; "AT" CR; "hello";
// 258 bytes of 255.
QByteArray standinPayloads() {
    QByteArray bytes;
    for (int value = 0; value < 256; ++value) bytes += char(value);
    return bytes + "AT\r" + "hello" + QByteArray(258, char(0xFF));
}

QByteArray hexLine(const QByteArray& burst) {
    return "burst " + burst.toHex().toUpper();
}

class WineCompanion : public ::testing::Test, protected WithApplication {
  protected:
    Sandbox sandbox;
    WinePrefix wine{sandbox};
    Pty pty;
    quint16 port = freeTcpPort();
};

TEST_F(WineCompanion, TradesPacketsAndFramesWithTheProgramInTheSamePrefix) {
    const QString standin = QStringLiteral(KORVENSTALER_STANDIN);
    if (standin.isEmpty())
        GTEST_SKIP() << "no x86_64-w64-mingw32-gcc: the Windows stand-in was not built";
    if (!wine.installed()) GTEST_SKIP() << "Wine cannot start here: wine64 is not installed";
    ASSERT_TRUE(pty.isOpen());

    // A fresh 64-bit prefix, as `wineboot` makes it for a new user. Wine sets up drive C only in
    // a prefix folder it creates itself, so the sandbox's ready-made one goes first.
    ASSERT_TRUE(QDir(sandbox.prefix()).removeRecursively());
    QElapsedTimer clock;
    clock.start();
    QByteArray output;
    const int booted =
        wine.run({QStringLiteral("wineboot"), QStringLiteral("-i")}, kWinebootTimeout, &output);
    // A Wine that cannot run here says so at once; one that hangs past the bound is a failure.
    const bool gaveUp = clock.elapsed() < milliseconds(kWinebootTimeout).count();
    if (booted != 0 && gaveUp) {
        GTEST_SKIP() << "Wine cannot start here: wineboot -i ended with " << booted << ": "
                     << wineReason(output).constData();
    }
    ASSERT_EQ(booted, 0) << output.constData();
    std::printf("wineboot took %lld ms\n", static_cast<long long>(clock.elapsed()));

    // COM 1 on the pseudo-terminal: Wine makes dosdevices/com1 anew from this registry entry each
    // time it starts (by itself it links com1 to /dev/ttyS0); the link by hand serves until then.
    ASSERT_EQ(wine.run({QStringLiteral("reg"), QStringLiteral("add"),
                        QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"),
                        QStringLiteral("COM1"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
                        QStringLiteral("/d"), pty.devicePath(), QStringLiteral("/f")},
                       kWineCommandTimeout, &output),
              0)
        << output.constData();
    wine.stopServer();  // the companion starts Wine anew, which remakes com1 from the registry
    ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));

    // The program finds the prefix through WINEPREFIX alone, as a user's does.
    sandbox.writeSettings(QString::number(port), "1", "9600,N,8,1");
    Program program{
        sandbox,
        {QStringLiteral("WINEPREFIX=") + sandbox.prefix(), QStringLiteral("QUILLMERE_PREFIX")}};
    ASSERT_TRUE(program.start()) << program.errorOutput().constData();

    QByteArray everyValueDown;
    for (int value = 255; value >= 0; --value) everyValueDown += char(value);
    const QByteArray bursts[] = {everyValueDown, "OK\r\n"};
    const std::unique_ptr<QProcess> companion =
        wine.start({standin, QString::number(bursts[0].size() + bursts[1].size())});

    // Korvenstaler to the serial line: the four payloads, however the packets were cut and joined.
    const QByteArray expected = standinPayloads();
    EXPECT_EQ(pty.read(expected.size(), kWineCommandTimeout).toHex().toStdString(),
              expected.toHex().toStdString());

    // The serial line to Korvenstaler: one frame per burst, the bursts well past the settle apart.
    for (const QByteArray& burst : bursts) {
        ASSERT_TRUE(pty.write(burst));
        std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(companion->waitForFinished(int(milliseconds(kWineCommandTimeout).count())))
        << companion->readAllStandardError().constData();
    const QByteArray report = companion->readAllStandardOutput().replace("\r\n", "\n");
    const QByteArray expectedReport = "handoff 127.0.0.1 " + QByteArray::number(port) +
                                      "\nsent 4\n" + hexLine(bursts[0]) + "\n" +
                                      hexLine(bursts[1]) + "\n";
    EXPECT_EQ(report.toStdString(), expectedReport.toStdString());
    EXPECT_EQ(companion->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(companion->exitCode(), 0) << companion->readAllStandardError().constData();

    EXPECT_EQ(QFileInfo(sandbox.prefix() + QStringLiteral("/dosdevices/com1")).symLinkTarget(),
              pty.devicePath());
    EXPECT_FALSE(program.errorOutput().contains("BAD version"))
        << program.errorOutput().constData();
    EXPECT_EQ(program.terminate(), 0);
    std::printf("the whole exchange took %lld ms\n", static_cast<long long>(clock.elapsed()));
}

}  // namespace
}  // namespace quillmere::test
