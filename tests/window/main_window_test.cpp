#include "window/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <functional>
#include <optional>

#include "support/frames.h"
#include "support/program.h"
#include "support/test_access.h"
#include "support/window/widget_fakes.h"
#include "window/message_box.h"
#include "wire/wire_format.h"

namespace quillmere::test {
namespace {

const QByteArray kBadPacket = "ab" + kPacketMarker.toByteArray();

class StartUp : public ::testing::Test, protected WithWidgets {
  protected:
    MainWindow& window() {
        if (!window_) {
            bridge_ = std::make_unique<Bridge>(std::move(fakes.parts));
            window_ = std::make_unique<MainWindow>(*bridge_, std::move(windowFakes.parts));
        }
        return *window_;
    }
    Bridge& bridge() {
        window();
        return *bridge_;
    }
    QString status() { return window().controls().linkStatusLabel.text(); }

    Sandbox sandbox;
    FakeBridgeParts fakes;
    FakeWindowParts windowFakes;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(StartUp, WithoutSettingsFileUsesTheDefaults) {
    window().startUp();
    EXPECT_EQ(fakes.comm.openedPorts, QList<qint16>({1}));
    EXPECT_EQ(fakes.comm.settings(), SerialSettings{});
    EXPECT_EQ(fakes.listener.port(), 20296);
    EXPECT_TRUE(fakes.listener.listening);
    EXPECT_EQ(status(), "LISTEN");
    EXPECT_EQ(window().controls().localAddressEdit.text(), "127.0.0.1");
    EXPECT_EQ(window().controls().portStatusLabel.text(), "PORT OPEN");
    EXPECT_TRUE(window().isHidden());
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "127.0.0.1\r\n20296\r\n");
}

TEST_F(StartUp, WithoutANotificationAreaTheWindowEndsMinimizedNotHidden) {
    windowFakes.notificationArea = false;
    window().startUp();
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(window().isMinimized());
    EXPECT_EQ(status(), "LISTEN");
}

TEST_F(StartUp, LoadedSettingsOpenThePortOnceAndChooseTheListeningPort) {
    struct {
        const char* settings;
        QList<qint16> opened;
    } cases[] = {
        {"4001\r\n3\r\n19200,N,8,1\r\n", {3}},
        {"4001\r\n3\r\n9600,N,8,1\r\n", {3}},
    };
    for (const auto& c : cases) {
        FakeBridgeParts each;
        FakeWindowParts eachWindow;
        Bridge loadedBridge(std::move(each.parts));
        MainWindow loaded(loadedBridge, std::move(eachWindow.parts));
        sandbox.writeFile(sandbox.settingsPath(), c.settings);
        loaded.startUp();
        EXPECT_EQ(each.comm.openedPorts, c.opened) << c.settings;
        EXPECT_EQ(each.listener.port(), 4001);
        EXPECT_EQ(loaded.controls().linkStatusLabel.text(), "LISTEN");
        EXPECT_EQ(loaded.controls().tcpPortEdit.text(), "4001");
        EXPECT_EQ(loaded.controls().comNumberEdit.text(), "3");
    }
}

TEST_F(StartUp, ReachesItsEndWhenListeningFails) {
    fakes.listener.listenFails = true;
    window().startUp();
    EXPECT_EQ(status(), "ERROR");
    EXPECT_TRUE(window().isHidden());
    // Korvenstaler is not sent to a port nothing listens on.
    EXPECT_FALSE(QFileInfo::exists(sandbox.handoffPath()));
}

TEST_F(StartUp, CloseAsksAndANoChangesNothing) {
    window().startUp();
    window().controls().closeButton.click();
    ASSERT_EQ(fakes.boxes.shown.size(), 1);
    EXPECT_EQ(fakes.boxes.shown[0].title, "Terminate the process");
    EXPECT_EQ(fakes.boxes.shown[0].text, "Are you sure you want to terminate the process ?");
    EXPECT_EQ(fakes.boxes.shown[0].buttons, MessageBoxes::Buttons::YesNo);
    fakes.boxes.close(MessageBoxes::Answer::No);
    for (QTimer* timer : window().timers()) EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(fakes.comm.isOpen());
    EXPECT_TRUE(fakes.listener.listening);
}

// "Quit" in the tray icon's menu asks what Close asks, and ends only on a yes.
TEST_F(StartUp, TheTrayMenusQuitAsksAsCloseDoes) {
    window().startUp();
    QAction* quit = window().tray().menu().actions().value(1);
    ASSERT_NE(quit, nullptr);
    ASSERT_EQ(quit->text(), "Quit");
    quit->trigger();
    ASSERT_EQ(fakes.boxes.shown.size(), 1);
    EXPECT_EQ(fakes.boxes.shown[0].title, "Terminate the process");
    EXPECT_EQ(fakes.boxes.shown[0].buttons, MessageBoxes::Buttons::YesNo);
    EXPECT_TRUE(window().isHidden()) << "the question does not bring the window up";
    fakes.boxes.close(MessageBoxes::Answer::No);
    EXPECT_TRUE(window().tray().iconShown());
    for (QTimer* timer : window().timers()) EXPECT_TRUE(timer->isActive());

    quit->trigger();
    ASSERT_EQ(fakes.boxes.shown.size(), 2);
    fakes.boxes.close(MessageBoxes::Answer::Yes);
    EXPECT_FALSE(window().tray().iconShown());
}

// The tray icon carries the emblem and the two statuses with their reasons while the port or the
// link is in error, and is plain again once both are well.
TEST_F(StartUp, TheTrayIconTellsOfTrouble) {
    fakes.comm.acceptsPort = [](qint16 n) { return n != 2; };
    window().startUp();
    const TrayIcon& tray = window().tray();
    const QImage plain = tray.picture().pixmap(32, 32).toImage();
    EXPECT_EQ(tray.toolTip(), "Quillmere");

    TestAccess::editTimer(bridge().serial()).setInterval(0);
    window().controls().comNumberEdit.setText("2");
    ASSERT_TRUE(waitFor([&] { return !bridge().serial().isEditPending(); }));
    ASSERT_EQ(bridge().serial().status().state, PortState::Error);
    EXPECT_NE(tray.picture().pixmap(32, 32).toImage(), plain);
    EXPECT_EQ(tray.toolTip(),
              "Quillmere\nTCP connection: " + statusText(bridge().network().status()) +
                  "\nSerial port: " + statusText(bridge().serial().status()));
    EXPECT_TRUE(tray.toolTip().contains("PORT ERROR: COM 2")) << tray.toolTip().toStdString();

    window().controls().comNumberEdit.setText("1");
    ASSERT_TRUE(waitFor([&] { return !bridge().serial().isEditPending(); }));
    EXPECT_EQ(tray.picture().pixmap(32, 32).toImage(), plain);
    EXPECT_EQ(tray.toolTip(), "Quillmere");

    // The link in error alone is trouble too.
    emit fakes.data.error("Connection reset by peer");
    EXPECT_NE(tray.picture().pixmap(32, 32).toImage(), plain);
    EXPECT_TRUE(tray.toolTip().contains("TCP connection: ERROR: Connection reset by peer"));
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
        ASSERT_FALSE(before[i].isEmpty());
        QFile file(files[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }

    window().controls().closeButton.click();
    // Nothing ends while the question is up.
    EXPECT_TRUE(window().tray().iconShown());
    for (QTimer* timer : window().timers()) EXPECT_TRUE(timer->isActive());
    fakes.boxes.close(MessageBoxes::Answer::Yes);
    EXPECT_FALSE(window().tray().iconShown());
    QCoreApplication::processEvents();
    for (QTimer* timer : window().timers()) EXPECT_FALSE(timer->isActive());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i].toStdString());
        EXPECT_EQ(sandbox.readFile(files[i]), before[i]);
        EXPECT_EQ(QFileInfo(files[i]).lastModified(), longAgo);
    }
}

// Saving is told beside the button, to screen readers too: that it worked, or that it did not
// (then with the box that says why).
TEST_F(StartUp, SavingIsToldBesideTheButton) {
    window().startUp();
    MainControls& c = window().controls();
    EXPECT_FALSE(c.saveNote.isVisibleTo(&window()));
    c.saveButton.click();
    EXPECT_TRUE(c.saveNote.isVisibleTo(&window()));
    EXPECT_EQ(c.saveNote.text(), "Configuration saved");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&c.saveNote)->text(QAccessible::Name),
              "Configuration saved");
    EXPECT_TRUE(fakes.boxes.shown.isEmpty());

    // A file where the settings folder belongs.
    QDir(QFileInfo(sandbox.settingsPath()).path()).removeRecursively();
    sandbox.writeFile(QFileInfo(sandbox.settingsPath()).path(), "in the way");
    c.saveButton.click();
    EXPECT_EQ(c.saveNote.text(), "Configuration not saved");
    ASSERT_EQ(fakes.boxes.shown.size(), 1);
    EXPECT_TRUE(fakes.boxes.shown[0].text.startsWith("The configuration was not saved: "));
}

TEST_F(StartUp, SaveButtonAndHandoffTimerWriteTheTypedTexts) {
    window().startUp();
    MainControls& controls = window().controls();
    controls.comSettingsEdit.setText("19200,N,8,1");
    controls.saveButton.click();
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), "20296\r\n1\r\n19200,N,8,1\r\n");
    controls.tcpPortEdit.setText("4 5x");
    TestAccess::handoffTimer(bridge()).setInterval(10);
    // The port listened on: the old one until listening starts again, then the one typed.
    EXPECT_TRUE(waitFor(
        [&] { return sandbox.readFile(sandbox.handoffPath()) == "127.0.0.1\r\n20296\r\n"; }));
    runWatchdog(bridge().network());
    EXPECT_TRUE(
        waitFor([&] { return sandbox.readFile(sandbox.handoffPath()) == "127.0.0.1\r\n45\r\n"; }));
}

// Beside each status word, in its tooltip and its accessible description, why it was set: the
// same reason the status lines give.
TEST_F(StartUp, TheStatusWordsSayWhy) {
    fakes.comm.acceptsPort = [](qint16) { return false; };
    sandbox.writeFile(sandbox.settingsPath(), "70000\r\n1\r\n9600,N,8,1\r\n");
    window().startUp();
    MainControls& c = window().controls();
    const PortStatus port = bridge().serial().status();
    const LinkStatus link = bridge().network().status();
    ASSERT_EQ(port.state, PortState::Error);
    ASSERT_EQ(link.state, LinkState::Error);
    ASSERT_FALSE(port.reason.isEmpty());
    EXPECT_TRUE(link.reason.contains("1 to 65535")) << link.reason.toStdString();
    EXPECT_EQ(c.portStatusLabel.toolTip(), "Status for Virtual Serial Port COMx\n" + port.reason);
    EXPECT_EQ(c.portStatusLabel.accessibleDescription(), "Serial port status\n" + port.reason);
    EXPECT_EQ(c.linkStatusLabel.toolTip(), "TCP CONNECTION STATUS\n" + link.reason);
    EXPECT_EQ(c.linkStatusLabel.accessibleDescription(), "TCP connection status\n" + link.reason);

    // A reason that changes is followed; a companion that connects is named.
    c.tcpPortEdit.setText("4001");
    EXPECT_EQ(c.linkStatusLabel.accessibleDescription(),
              "TCP connection status\nthe port was changed to \"4001\"");
}

// The window shows the links' state and hands them every edit as it is typed; what the links set
// themselves shows in the boxes without moving the cursor of a box that shows it already.
TEST_F(StartUp, TheWindowShowsTheLinksAndHandsThemTheEdits) {
    window().startUp();
    MainControls& c = window().controls();
    SerialLink& serial = bridge().serial();
    NetworkLink& network = bridge().network();

    fakes.comm.acceptsPort = [](qint16 n) { return n == 1 || n == 12; };
    TestAccess::editTimer(serial).setInterval(0);
    const struct {
        const char* typed;
        const char* caption;
    } keys[] = {{"", "PORT ERROR"}, {"1", "PORT OPEN"}, {"12", "PORT OPEN"}, {"123", "PORT ERROR"}};
    for (const auto& key : keys) {
        c.comNumberEdit.setText(key.typed);
        EXPECT_EQ(serial.comNumberText(), key.typed);
        EXPECT_TRUE(waitFor([&] { return !serial.isEditPending(); }));
        EXPECT_EQ(c.portStatusLabel.text(), key.caption);
        EXPECT_EQ(c.portStatusLabel.backgroundColor(),
                  QString(key.caption) == "PORT OPEN" ? look::kWellBack : look::kTroubleBack);
    }
    c.comSettingsEdit.setText("19200,e,7,1");
    EXPECT_EQ(serial.settingsText(), "19200,e,7,1");

    c.tcpPortEdit.setText("4001");
    EXPECT_EQ(network.tcpPortText(), "4001");
    EXPECT_EQ(c.linkStatusLabel.text(), "RESET");
    c.resetButton.click();
    EXPECT_EQ(network.status().reason, "the Reset button was pressed");

    emit fakes.data.error("Connection reset by peer");
    EXPECT_EQ(c.linkStatusLabel.text(), "ERROR");
    // The error is the detail and the reason at once: said once.
    EXPECT_EQ(c.linkStatusLabel.toolTip(), "Connection reset by peer");
    emit fakes.data.connected();
    EXPECT_EQ(c.linkStatusLabel.text(), "CONNECT");
    EXPECT_EQ(c.linkStatusLabel.toolTip(), "TCP CONNECTION OK");
    EXPECT_EQ(c.linkStatusLabel.backgroundColor(), look::kWellBack);

    fakes.listener.localIP = "192.0.2.7";
    network.requestReset();
    runWatchdog(network);
    EXPECT_EQ(c.localAddressEdit.text(), "192.0.2.7");

    c.comSettingsEdit.setCursorPosition(2);
    serial.setSettingsText("19200,e,7,1");  // what the box shows already
    EXPECT_EQ(c.comSettingsEdit.cursorPosition(), 2);
    serial.setSettingsText("9600,N,8,1");
    EXPECT_EQ(c.comSettingsEdit.text(), "9600,N,8,1");
}

TEST_F(StartUp, ClosingByTheWindowSystemEndsWithoutAsking) {
    window().startUp();
    QCloseEvent close;
    QCoreApplication::sendEvent(&window(), &close);
    EXPECT_TRUE(fakes.boxes.shown.isEmpty());
    QCoreApplication::processEvents();
    for (QTimer* timer : window().timers()) EXPECT_FALSE(timer->isActive());
}

// With a window a bad packet is also told in a box, one at a time: a peer sending garbage must not
// stack boxes while one is up.
TEST_F(StartUp, ABadPacketIsToldInOneBoxAtATime) {
    window().startUp();
    fakes.comm.open();
    emit fakes.listener.connectionRequest(1);
    fakes.data.arrive(kBadPacket);
    ASSERT_EQ(fakes.boxes.shown.size(), 1);
    const RecordingMessageBoxes::Shown& box = fakes.boxes.shown[0];
    EXPECT_EQ(box.title, "Korvenstaler BAD version !");
    EXPECT_EQ(box.text, "Use Korvenstaler version 6.0A or more");
    EXPECT_EQ(box.icon, MessageBoxes::Icon::Error);
    EXPECT_EQ(box.buttons, MessageBoxes::Buttons::Ok);

    for (int i = 0; i < 3; ++i) fakes.data.arrive(kBadPacket);
    EXPECT_EQ(fakes.boxes.shown.size(), 1);
    fakes.boxes.close(MessageBoxes::Answer::Ok);
    fakes.data.arrive(kBadPacket);
    EXPECT_EQ(fakes.boxes.shown.size(), 2);  // once closed, the next bad packet is told again
}

// The window over a bridge of fakes, with the real boxes, started up and with a companion.
struct WithRealBoxes : WithWidgets {
    WithRealBoxes() {
        auto made = std::make_unique<DesktopMessageBoxes>();
        boxes = made.get();
        fakes.parts.boxes = std::move(made);
        bridge.emplace(std::move(fakes.parts));
        window.emplace(*bridge, std::move(windowFakes.parts));
        window->startUp();
        emit fakes.listener.connectionRequest(1);
    }
    QStringList titlesUp() const {
        QStringList titles;
        for (const QMessageBox* box : boxes->boxesUp()) titles << box->windowTitle();
        return titles;
    }

    FakeBridgeParts fakes;
    FakeWindowParts windowFakes;
    DesktopMessageBoxes* boxes = nullptr;  // the bridge's
    std::optional<Bridge> bridge;
    std::optional<MainWindow> window;
};

// Queues the events all at once, each to be raised by the event loop on its own, as the sockets
// and the user raise them while the program is busy; returns once the last has been raised.
void raiseTogether(const QList<std::function<void()>>& events) {
    QObject queue;  // what is still queued goes with it
    qsizetype raised = 0;
    for (const std::function<void()>& event : events) {
        QMetaObject::invokeMethod(
            &queue,
            [&raised, &event] {
                event();
                ++raised;
            },
            Qt::QueuedConnection);
    }
    ASSERT_TRUE(waitFor([&] { return raised == events.size(); }));
}

// While boxes are up the program goes on: each event is handled once, in the order it came, none
// inside another's handler.
TEST(WindowWithBoxesUp, EventsAreHandledOnceInOrder) {
    ensureWidgetApplication();
    Sandbox sandbox;
    WithRealBoxes program;
    FakeBridgeParts& fakes = program.fakes;
    NetworkLink& network = program.bridge->network();
    CompanionToDevice& toDevice = program.bridge->companionToDevice();
    QStringList handled;
    QObject::connect(&network, &NetworkLink::statusChanged,
                     [&] { handled << "link " + word(network.status().state); });
    QObject::connect(&toDevice, &CompanionToDevice::payloadWritten,
                     [&](qint64 bytes) { handled << "wrote " + QString::number(bytes); });
    QObject::connect(&toDevice, &CompanionToDevice::badPacket, [&] { handled << "bad packet"; });

    raiseTogether({
        [&] { program.window->controls().closeButton.click(); },
        [&] { fakes.data.arrive(packet("a") + kBadPacket); },
        [&] { fakes.data.arrive(packet("bc") + kBadPacket); },
        [&] { emit fakes.data.closed(); },
        [&] { network.restartListeningIfIdle(); },
    });
    // Once it listens again.
    raiseTogether({
        [&] { emit fakes.listener.connectionRequest(2); },
        [&] { fakes.data.arrive(packet("d")); },
    });
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(handled, QStringList({"wrote 1", "bad packet", "wrote 2", "bad packet", "link CLOSE",
                                    "link LISTEN", "link CONNECT", "wrote 1"}))
        << handled.join(", ").toStdString();
    EXPECT_EQ(fakes.comm.written, "abcd");
    ASSERT_EQ(program.titlesUp(),
              QStringList({"Terminate the process", "Korvenstaler BAD version !"}));

    // Closed top first; after "No" the program goes on.
    program.boxes->boxesUp().last()->button(QMessageBox::Ok)->click();
    program.boxes->boxesUp().last()->button(QMessageBox::No)->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(program.boxes->boxesUp().isEmpty());
    for (QTimer* timer : program.window->timers()) EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(handled.size(), 8);
}

// However the program ends while boxes are up, it ends cleanly: a box whose asker is gone answers
// nothing, and the boxes go with the bridge.
TEST(WindowWithBoxesUp, TheProgramEndsCleanly) {
    ensureWidgetApplication();
    Sandbox sandbox;
    const QString question = "Terminate the process", bad = "Korvenstaler BAD version !";
    const struct {
        const char* name;
        std::function<void(WithRealBoxes&)> end;
        QStringList stillUp;
    } endings[] = {
        {"Yes to the question",
         [](WithRealBoxes& program) {
             program.boxes->boxesUp().first()->button(QMessageBox::Yes)->click();
         },
         {bad}},
        {"the system's request",
         [](WithRealBoxes& program) { program.window->shutDown(); },
         {question, bad}},
        {"the window system",
         [](WithRealBoxes& program) {
             QCloseEvent close;
             QCoreApplication::sendEvent(&*program.window, &close);
         },
         {question, bad}},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.name);
        WithRealBoxes program;
        program.window->controls().closeButton.click();
        program.fakes.data.arrive(kBadPacket);
        QList<QPointer<QMessageBox>> made;
        for (QMessageBox* box : program.boxes->boxesUp()) made << box;
        ASSERT_EQ(made.size(), 2);

        e.end(program);
        QCoreApplication::processEvents();
        for (QTimer* timer : program.window->timers()) EXPECT_FALSE(timer->isActive());
        EXPECT_FALSE(program.window->tray().iconShown());
        EXPECT_EQ(program.titlesUp(), e.stillUp);
        program.fakes.data.arrive(packet("late"));
        EXPECT_TRUE(program.fakes.comm.written.isEmpty());

        // The window goes first; what is still up may yet be answered, to nobody gone.
        program.window.reset();
        for (QMessageBox* box : program.boxes->boxesUp())
            box->button(box->standardButtons() & QMessageBox::Yes ? QMessageBox::Yes
                                                                  : QMessageBox::Ok)
                ->click();
        QCoreApplication::processEvents();
        program.bridge.reset();
        for (const QPointer<QMessageBox>& box : made) EXPECT_TRUE(box.isNull());
    }
}

}  // namespace
}  // namespace quillmere::test
