/*
 * Runs the main window's start-up and shut-down against fake serial port, listener, message boxes
 * and tray, inside a sandbox that holds the settings and handoff files. Each test calls Form_Load
 * first. It then checks what the fakes recorded, the captions and texts of the controls, and the
 * bytes of the two files. Ending is tested two ways: through the close button, which asks first,
 * and through a close event from the window system, which does not ask.
 */
#include "app/application.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "support/fakes.h"
#include "support/program.h"

namespace quillmere::test {
namespace {

class StartUp : public ::testing::Test, protected WithApplication {
protected:
    // The window is built on first use, so a test can change the fakes (notificationArea,
    // listenFails) before their components are moved in. The fakes still record what the window
    // does to them.
    F_MAIN& window() {
        if (!window_) window_ = std::make_unique<F_MAIN>(std::move(fakes.components));
        return *window_;
    }
    QString status() { return window().controls().AFF_TCP_STATUS.caption(); }

    Sandbox sandbox;
    FakeComponents fakes;
    std::unique_ptr<F_MAIN> window_;
};

TEST_F(StartUp, WithoutSettingsFileUsesTheDefaults) {
    window().Form_Load();
    EXPECT_EQ(fakes.comm.openedPorts, QList<qint16>({1}));
    EXPECT_EQ(fakes.comm.Settings(), "9600,N,8,1");
    EXPECT_EQ(fakes.listener.LocalPort(), 20296);
    EXPECT_TRUE(fakes.listener.listening);
    EXPECT_EQ(status(), "LISTEN");
    EXPECT_EQ(window().controls().INP_IP_TCP.text(), "127.0.0.1");
    EXPECT_EQ(window().controls().PORT_MSG.caption(), "PORT OPEN");
    EXPECT_TRUE(window().isHidden());
    // The handoff file holds the listening address, then the port, each line ended by CRLF.
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "127.0.0.1\r\n20296\r\n");
}

TEST_F(StartUp, WithoutANotificationAreaTheWindowEndsMinimizedNotHidden) {
    fakes.notificationArea = false;
    window().Form_Load();
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(window().isMinimized());
    EXPECT_EQ(status(), "LISTEN");
}

TEST_F(StartUp, LoadedSettingsReopenThePortAndChooseTheListeningPort) {
    struct {
        const char* settings;
        QList<qint16> opened;
    } cases[] = {
        {"4001\r\n3\r\n19200,N,8,1\r\n", {1, 3, 3}},  // the settings box changes too
        {"4001\r\n3\r\n9600,N,8,1\r\n", {1, 3}},      // same settings text: no change to apply
    };
    // Each case gets its own components and window, so the ports opened in one case never show in
    // the next.
    for (const auto& c : cases) {
        FakeComponents each;
        F_MAIN loaded(std::move(each.components));
        sandbox.writeFile(sandbox.settingsPath(), c.settings);
        loaded.Form_Load();
        // In the first case port 1 opens with the defaults, then port 3 as the file is read. Port
        // 3 opens again because 19200,N,8,1 differs from the box's 9600,N,8,1. The second case has
        // no such difference, so it stops at {1, 3}.
        EXPECT_EQ(each.comm.openedPorts, c.opened) << c.settings;
        EXPECT_EQ(each.listener.LocalPort(), 4001);
        EXPECT_EQ(loaded.controls().AFF_TCP_STATUS.caption(), "LISTEN");
    }
}

TEST_F(StartUp, ReachesItsEndWhenListeningFails) {
    fakes.listener.listenFails = true;
    window().Form_Load();
    EXPECT_EQ(status(), "ERROR");
    EXPECT_TRUE(window().isHidden());
    // Even with the listener in error, start-up goes on to hide the window and write the handoff
    // file.
    EXPECT_FALSE(sandbox.readFile(sandbox.handoffPath()).isEmpty());
}

TEST_F(StartUp, CloseAsksAndANoChangesNothing) {
    window().Form_Load();
    fakes.boxes.answer = MessageBoxes::Answer::No;
    window().controls().Command1.click();
    ASSERT_EQ(fakes.boxes.shown.size(), 1);
    EXPECT_EQ(fakes.boxes.shown[0].title, "Terminate the process");
    EXPECT_EQ(fakes.boxes.shown[0].text, "Are you sure you want to terminate the process ?");
    EXPECT_EQ(fakes.boxes.shown[0].buttons, MessageBoxes::Buttons::YesNo);
    // After No, the timer still runs and both port and listener stay open.
    EXPECT_TRUE(window().controls().TIM_IP.isActive());
    EXPECT_TRUE(fakes.comm.PortOpen());
    EXPECT_TRUE(fakes.listener.listening);
}

TEST_F(StartUp, AYesEndsTheProgramAndLeavesTheFilesBehind) {
    sandbox.writeSettings("4001", "1", "9600,N,8,1");
    window().Form_Load();
    ASSERT_TRUE(window().tray().iconShown());
    // Dated back, so that a rewrite with the same text shows too.
    const QDateTime longAgo(QDate(2001, 2, 3), QTime(4, 5, 6));
    QByteArray before[2];
    const QString files[2] = {sandbox.handoffPath(), sandbox.settingsPath()};
    for (int i = 0; i < 2; ++i) {
        before[i] = sandbox.readFile(files[i]);
        // An empty file would make the later comparison prove nothing.
        ASSERT_FALSE(before[i].isEmpty());
        QFile file(files[i]);
        // setFileTime needs an open file; the contents are left as they are.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }

    fakes.boxes.answer = MessageBoxes::Answer::Yes;
    window().controls().Command1.click();
    EXPECT_FALSE(window().tray().iconShown());
    // Every timer the controls list is stopped once the program ends.
    for (QTimer* timer : window().controls().timers()) EXPECT_FALSE(timer->isActive());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i].toStdString());
        EXPECT_EQ(sandbox.readFile(files[i]), before[i]);
        // An unchanged modification time shows the file was not rewritten on exit, even with the
        // same text.
        EXPECT_EQ(QFileInfo(files[i]).lastModified(), longAgo);
    }
}

TEST_F(StartUp, SaveButtonAndHandoffTimerWriteTheBoxesTexts) {
    window().Form_Load();
    MainControls& controls = window().controls();
    controls.INP_COMM_CFG.setText("19200,N,8,1");
    controls.B_SAVE_CFG.click();
    // The file lines are the TCP port, the serial port number and the box's serial settings, so
    // the new 19200 text appears at once.
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), "20296\r\n1\r\n19200,N,8,1\r\n");
    controls.INP_IP_TCP.setText("192.0.2.7");
    // Emits the handoff timer's timeout directly, so its handler runs before the call returns
    // instead of after the interval.
    QMetaObject::invokeMethod(&controls.TIM_CFG_PLUGIN, "timeout", Qt::DirectConnection);
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "192.0.2.7\r\n20296\r\n");
}

TEST_F(StartUp, ClosingByTheWindowSystemEndsWithoutAsking) {
    window().Form_Load();
    QCloseEvent close;
    // sendEvent delivers the close at once, as the window system would, and no question box is
    // shown.
    QCoreApplication::sendEvent(&window(), &close);
    EXPECT_TRUE(fakes.boxes.shown.isEmpty());
    for (QTimer* timer : window().controls().timers()) EXPECT_FALSE(timer->isActive());
}

}  // namespace
}  // namespace quillmere::test
