// Port choices saved from the window come back at the next start of the real program.

#include <gtest/gtest.h>

#include <QFileInfo>

#include "bridge/bridge.h"
#include "support/fakes.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/pty.h"

namespace quillmere::test {
namespace {

class SettingsRestart : public ::testing::Test, protected WithApplication {
  protected:
    void save(const QString& port, const QString& comNumber, const QString& comSettings) {
        // As typed into the window and saved with its Save button.
        FakeBridgeParts fakes;
        Bridge bridge(std::move(fakes.parts));
        bridge.network().setTcpPortText(port);
        bridge.serial().setComNumberText(comNumber);
        bridge.serial().setSettingsText(comSettings);
        bridge.saveSettings();
    }
    QByteArray handoffPortLine() {
        return sandbox.readFile(sandbox.handoffPath()).split('\n').value(1);
    }

    Sandbox sandbox;
};

TEST_F(SettingsRestart, SavedPortsAreTheOnesUsedAfterARestart) {
    Pty pty;
    ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 2));
    const quint16 port = freeTcpPort();
    save(QString::number(port), "2", "115200,N,8,2");
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()),
              QByteArray::number(port) + "\r\n2\r\n115200,N,8,2\r\n");

    Program program(sandbox);
    ASSERT_TRUE(program.start());
    EXPECT_EQ(handoffPortLine(), QByteArray::number(port) + "\r");
    LoopbackClient companion;
    ASSERT_TRUE(companion.connectTo(port));
    ASSERT_TRUE(companion.write(packet("on COM 2")));
    EXPECT_EQ(pty.read(8, 5s), "on COM 2");
}

// What the program read shows in the status lines: the link names the port text that is no TCP
// port (and nothing listens, so there is no hand-off file), and the serial port the first text it
// refused.
TEST_F(SettingsRestart, OddTextsComeBackUnchangedAndStartUpStillEnds) {
    const struct {
        const char* port;
        const char* comNumber;
        const char* comSettings;
        const char* serialStatus;
    } texts[] = {
        {"abc", "x", "9600,N,8,1", "PORT ERROR: COM number \"x\" names no port"},
        {" 0 ", "1", "  ", "PORT ERROR: settings \"  \" cannot be used"},
        {"99999999999", "", "9600,N,8,1", "PORT ERROR: COM number \"\" names no port"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.port);
        save(t.port, t.comNumber, t.comSettings);
        Program program(sandbox);
        const QByteArray linkLine = QByteArray("quillmere: link ERROR: TCP port \"") + t.port +
                                    "\" is not a number from 1 to 65535; not listening\n";
        ASSERT_TRUE(program.startUntilSaid(linkLine)) << program.errorOutput().constData();
        EXPECT_FALSE(QFileInfo::exists(sandbox.handoffPath()));
        const QByteArray statusLine = QByteArray("quillmere: serial ") + t.serialStatus + "\n";
        EXPECT_TRUE(waitFor([&] { return program.errorOutput().contains(statusLine); }, 5s))
            << program.errorOutput().constData();
        EXPECT_EQ(program.terminate(), 0);
    }
}

}  // namespace
}  // namespace quillmere::test
