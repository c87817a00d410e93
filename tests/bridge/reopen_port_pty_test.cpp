// Opening the serial port as typed, with the real component on pseudo-terminals mapped as COM n.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "bridge/serial_link.h"
#include "device/qt_serial_port.h"
#include "support/fakes.h"
#include "support/program.h"
#include "support/pty.h"
#include "support/test_access.h"

namespace quillmere::test {
namespace {

class ReopenPortOnPty : public ::testing::Test, protected WithApplication {
  protected:
    void SetUp() override {
        for (int number : {1, 2, 3, 4, 12}) {
            ptys[number] = std::make_unique<Pty>();
            ASSERT_TRUE(ptys[number]->linkAsCom(sandbox.prefix(), number));
        }
    }

    // The COM number whose line the component has open (0 for none): its number sent down each
    // line shows up only from the open one. (A number left unread in a closed line holds the same
    // number as the line, so it tells the same when that line is opened later.)
    int openedLine() {
        comm.takeInput();
        for (auto& [number, pty] : ptys) pty->write(QByteArray(1, char(number)));
        if (!waitFor([&] { return comm.hasInput(); }, 1s)) return 0;
        return test::joined(comm.takeInput())[0];
    }

    // Lets the port follow the texts typed.
    void followEdits() {
        TestAccess::editTimer(link).setInterval(0);
        ASSERT_TRUE(waitFor([&] { return !link.isEditPending(); }));
    }

    Sandbox sandbox;
    std::map<int, std::unique_ptr<Pty>> ptys;
    QString status() const { return word(link.status().state); }

    QtSerialPort comm;
    SerialLink link{comm};
};

TEST_F(ReopenPortOnPty, NumberTextsOpenTheLineTheyName) {
    struct {
        const char* text;
        const char* status;
        int line;
    } cases[] = {{"", "PORT ERROR", 0},  {"70000", "PORT ERROR", 0}, {" 3", "PORT OPEN", 3},
                 {"3x", "PORT OPEN", 3}, {"2.5", "PORT OPEN", 2},    {"3.5", "PORT OPEN", 4},
                 {"5", "PORT ERROR", 0}, {"&H1", "PORT OPEN", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        link.setComNumberText(QString::fromLatin1(c.text));
        link.reopenPort();
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(openedLine(), c.line);
    }
}

TEST_F(ReopenPortOnPty, TypingKeyByKeyOpensTheLastTextOnly) {
    QStringList statuses;
    QObject::connect(&link, &SerialLink::statusChanged, [&] { statuses << status(); });
    link.setComNumberText("");  // the box held "1": delete it, then type "1" and "2"
    link.setComNumberText("1");
    link.setComNumberText("12");
    followEdits();
    EXPECT_EQ(statuses.join(','), "PORT OPEN");
    EXPECT_EQ(openedLine(), 12);
}

TEST_F(ReopenPortOnPty, RefusedSettingsLeaveThePortClosedUntilCorrected) {
    link.setComNumberText("2");
    link.setSettingsText("9600,X,8,1");
    followEdits();
    EXPECT_EQ(status(), "PORT ERROR");
    EXPECT_FALSE(comm.isOpen());
    EXPECT_EQ(openedLine(), 0);
    link.setSettingsText("115200,N,8,1");
    followEdits();
    EXPECT_EQ(status(), "PORT OPEN");
    EXPECT_EQ(openedLine(), 2);
}

TEST_F(ReopenPortOnPty, AnUnpluggedDeviceShowsPortErrorUntilItComesBack) {
    link.setComNumberText("2");
    followEdits();
    ASSERT_EQ(status(), "PORT OPEN");
    ptys[2]->closeMaster();  // the far end hangs up, as a pulled adapter does
    ptys.erase(2);
    EXPECT_TRUE(waitFor([&] { return status() == "PORT ERROR"; }));
    ptys[2] = std::make_unique<Pty>();
    ASSERT_TRUE(ptys[2]->linkAsCom(sandbox.prefix(), 2));
    EXPECT_TRUE(waitFor([&] { return status() == "PORT OPEN"; },
                        std::chrono::milliseconds(SerialLink::kRetryIntervalMs) + 3s));
    EXPECT_EQ(openedLine(), 2);
}

}  // namespace
}  // namespace quillmere::test
