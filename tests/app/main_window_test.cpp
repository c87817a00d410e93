/*
 * Runs MainWindow's start-up and shut-down over fake serial port, listener, message boxes and
 * tray, inside a sandbox holding the settings and handoff files. Every test begins with startUp.
 * It then reads back what the fakes saw, the labels and edits of the controls, and the contents of
 * both files. Two ways of ending are tested: the close button, which asks for confirmation, and a
 * close event sent by the window system, which ends without asking.
 */
#include "app/main_window.h"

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
    // Created lazily, so a test can set fakes such as notificationArea or listenFails before the
    // components move into the window. The fakes keep recording what the window does to them.
    MainWindow& window() {
        if (!window_) window_ = std::make_unique<MainWindow>(std::move(fakes.components));
        return *window_;
    }
    QString status() { return window().controls().linkStatusLabel.caption(); }

    Sandbox sandbox;
    FakeComponents fakes;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(StartUp, WithoutSettingsFileUsesTheDefaults) {
    window().startUp();
    EXPECT_EQ(fakes.comm.openedPorts, QList<qint16>({1}));
    EXPECT_EQ(fakes.comm.settings(), "9600,N,8,1");
    EXPECT_EQ(fakes.listener.port(), 20296);
    EXPECT_TRUE(fakes.listener.listening);
    EXPECT_EQ(status(), "LISTEN");
    EXPECT_EQ(window().controls().localAddressEdit.text(), "127.0.0.1");
    EXPECT_EQ(window().controls().portStatusLabel.caption(), "PORT OPEN");
    EXPECT_TRUE(window().isHidden());
    // The handoff file holds the local address and then the listening port, each followed by CRLF.
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "127.0.0.1\r\n20296\r\n");
}

TEST_F(StartUp, WithoutANotificationAreaTheWindowEndsMinimizedNotHidden) {
    fakes.notificationArea = false;
    window().startUp();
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
    // A fresh window and fresh components for each case keep one case's opened ports out of the
    // next.
    for (const auto& c : cases) {
        FakeComponents each;
        MainWindow loaded(std::move(each.components));
        sandbox.writeFile(sandbox.settingsPath(), c.settings);
        loaded.startUp();
        // Case one opens port 1 with the defaults, then port 3 from the file. It opens port 3 once
        // more because 19200,N,8,1 differs from the box's 9600,N,8,1. Case two has equal texts and
        // ends at {1, 3}.
        EXPECT_EQ(each.comm.openedPorts, c.opened) << c.settings;
        EXPECT_EQ(each.listener.port(), 4001);
        EXPECT_EQ(loaded.controls().linkStatusLabel.caption(), "LISTEN");
    }
}

TEST_F(StartUp, ReachesItsEndWhenListeningFails) {
    fakes.listener.listenFails = true;
    window().startUp();
    EXPECT_EQ(status(), "ERROR");
    EXPECT_TRUE(window().isHidden());
    // A failed listen still lets start-up finish: the window is hidden and the handoff file
    // written.
    EXPECT_FALSE(sandbox.readFile(sandbox.handoffPath()).isEmpty());
}

TEST_F(StartUp, CloseAsksAndANoChangesNothing) {
    window().startUp();
    fakes.boxes.answer = MessageBoxes::Answer::No;
    window().controls().closeButton.click();
    ASSERT_EQ(fakes.boxes.shown.size(), 1);
    EXPECT_EQ(fakes.boxes.shown[0].title, "Terminate the process");
    EXPECT_EQ(fakes.boxes.shown[0].text, "Are you sure you want to terminate the process ?");
    EXPECT_EQ(fakes.boxes.shown[0].buttons, MessageBoxes::Buttons::YesNo);
    // Answering No keeps the watchdog timer running and leaves port and listener open.
    EXPECT_TRUE(window().controls().watchdogTimer.isActive());
    EXPECT_TRUE(fakes.comm.isOpen());
    EXPECT_TRUE(fakes.listener.listening);
}

TEST_F(StartUp, AYesEndsTheProgramAndLeavesTheFilesBehind) {
    sandbox.writeSettings("4001", "1", "9600,N,8,1");
    window().startUp();
    ASSERT_TRUE(window().tray().iconShown());
    // Dated back, so that a rewrite with the same text shows too.
    const QDateTime longAgo(QDate(2001, 2, 3), QTime(4, 5, 6));
    QByteArray before[2];
    const QString files[2] = {sandbox.handoffPath(), sandbox.settingsPath()};
    for (int i = 0; i < 2; ++i) {
        before[i] = sandbox.readFile(files[i]);
        // An empty file here would make the later equality check meaningless.
        ASSERT_FALSE(before[i].isEmpty());
        QFile file(files[i]);
        // The file must be open for setFileTime; its bytes stay untouched.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }

    fakes.boxes.answer = MessageBoxes::Answer::Yes;
    window().controls().closeButton.click();
    EXPECT_FALSE(window().tray().iconShown());
    // Every timer listed by the controls has stopped after the Yes.
    for (QTimer* timer : window().controls().timers()) EXPECT_FALSE(timer->isActive());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i].toStdString());
        EXPECT_EQ(sandbox.readFile(files[i]), before[i]);
        // The old modification time proves no rewrite on exit, even one with identical text.
        EXPECT_EQ(QFileInfo(files[i]).lastModified(), longAgo);
    }
}

TEST_F(StartUp, SaveButtonAndHandoffTimerWriteTheBoxesTexts) {
    window().startUp();
    MainControls& controls = window().controls();
    controls.comSettingsEdit.setText("19200,N,8,1");
    controls.saveButton.click();
    // Saving writes TCP port, serial port number and the box's serial settings, so the edited
    // 19200 text is in the file immediately.
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), "20296\r\n1\r\n19200,N,8,1\r\n");
    controls.localAddressEdit.setText("192.0.2.7");
    // Emits timeout directly, running the handoff write before the call returns rather than after
    // the timer's interval.
    QMetaObject::invokeMethod(&controls.handoffTimer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "192.0.2.7\r\n20296\r\n");
}

TEST_F(StartUp, ClosingByTheWindowSystemEndsWithoutAsking) {
    window().startUp();
    QCloseEvent close;
    // sendEvent delivers the close synchronously, like the window system, so no confirmation box
    // appears.
    QCoreApplication::sendEvent(&window(), &close);
    EXPECT_TRUE(fakes.boxes.shown.isEmpty());
    for (QTimer* timer : window().controls().timers()) EXPECT_FALSE(timer->isActive());
}

}  // namespace
}  // namespace quillmere::test
