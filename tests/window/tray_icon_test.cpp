/*
 * Tests the tray icon that shows and hides the main window. It covers which tray events toggle the
 * window, how activation reasons map to events, what showing and hiding do to the window's state
 * and task-list mark, the menu, the trouble picture and tip, and behaviour without a notification
 * area. The fixture hands the tray a WindowCalls set that logs "listed", "not listed" and
 * "topmost" in call order, answers availability from the available flag and collects warnings.
 * whileMarking lets a test run code inside those calls to re-enter the tray mid-toggle.
 */
#include "window/tray_icon.h"

#include <gtest/gtest.h>

#include <QPixmap>
#include <QStringList>
#include <vector>

#include "support/window/widget_fakes.h"

namespace quillmere {
namespace {

class TrayIconTest : public test::WithWidgets, public ::testing::Test {
  protected:
    // Each callback checks that it received the fixture's window. makeTopmost also requires the
    // window to be visible already, so a show must come before raising it.
    TrayIcon::WindowCalls recordingCalls() {
        TrayIcon::WindowCalls calls;
        calls.setListedInTaskList = [this](QWidget& w, bool listed) {
            EXPECT_EQ(&w, &window);
            log.append(listed ? "listed" : "not listed");
            // Running whileMarking here lets a test deliver a second event while a toggle is still
            // inside its window calls.
            if (whileMarking) whileMarking();
        };
        calls.makeTopmost = [this](QWidget& w) {
            EXPECT_EQ(&w, &window);
            EXPECT_TRUE(w.isVisible()) << "made topmost after it is shown";
            log.append("topmost");
            if (whileMarking) whileMarking();
        };
        calls.notificationAreaAvailable = [this] { return available; };
        calls.warn = [this](const QString& line) { warnings.append(line); };
        return calls;
    }

    bool minimized() const { return window.windowState().testFlag(Qt::WindowMinimized); }

    MainControls controls;
    QWidget window;
    QStringList log;
    QStringList warnings;
    std::function<void()> whileMarking;
    bool available = true;
    static QIcon picture() {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::darkCyan);
        return QIcon(pixmap);
    }
    // tray is declared after log, warnings, whileMarking and available, which its callbacks use,
    // so they exist before it is built.
    TrayIcon tray{window, controls, picture(), recordingCalls()};
};

TEST_F(TrayIconTest, OnlyAPressOrADoubleClickToggles) {
    const struct {
        TrayEvent event;
        bool toggles;
    } cases[] = {
        {TrayEvent::Press, true},
        {TrayEvent::DoubleClick, true},
        {TrayEvent::Other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.event));
        window.hide();
        log.clear();
        tray.handle(c.event);
        // A toggling event shows the hidden window and produces window calls, while Other leaves
        // both untouched.
        EXPECT_EQ(window.isVisible(), c.toggles);
        EXPECT_EQ(log.isEmpty(), !c.toggles);
    }
}

TEST_F(TrayIconTest, ActivationReasonsBecomeTrayEvents) {
    const struct {
        QSystemTrayIcon::ActivationReason reason;
        TrayEvent event;
    } cases[] = {
        {QSystemTrayIcon::Trigger, TrayEvent::Press},
        {QSystemTrayIcon::DoubleClick, TrayEvent::DoubleClick},
        {QSystemTrayIcon::Context, TrayEvent::Other},
        {QSystemTrayIcon::MiddleClick, TrayEvent::Other},
        {QSystemTrayIcon::Unknown, TrayEvent::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(TrayIcon::eventFor(c.reason), c.event);
    }
}

TEST_F(TrayIconTest, ADoubleClickTogglesTwiceAndEndsWhereItStarted) {
    for (const bool shownBefore : {false, true}) {
        SCOPED_TRACE(shownBefore);
        shownBefore ? window.showNormal() : window.hide();
        log.clear();
        // The desktop reports a double click as a press, then the double click.
        for (TrayEvent e : {TrayEvent::Press, TrayEvent::Other, TrayEvent::DoubleClick}) {
            tray.handle(e);
        }
        // Starting hidden, Press shows the window ("topmost", "not listed") and DoubleClick hides
        // it ("listed"). Starting shown, the order reverses. Either way there is one topmost call
        // and two listing calls.
        EXPECT_EQ(window.isVisible(), shownBefore);
        EXPECT_EQ(log.count("topmost"), 1);  // shown exactly once on the way
        EXPECT_EQ(log.count("listed") + log.count("not listed"), 2);
    }
}

TEST_F(TrayIconTest, ANotificationDuringTheToggleIsDroppedAndTheFlagClearedAfter) {
    // Something inside the toggle lets the event loop run and a second click arrives.
    int nested = 0;
    whileMarking = [&] {
        ++nested;
        // The nested press arrives during the outer toggle's first window call. It is dropped, so
        // the log holds only the outer toggle's two calls.
        tray.handle(TrayEvent::Press);
    };
    tray.handle(TrayEvent::Press);
    EXPECT_GE(nested, 1);
    EXPECT_TRUE(window.isVisible()) << "the nested press must not hide it again";
    EXPECT_EQ(log, (QStringList{"topmost", "not listed"}));

    whileMarking = nullptr;
    // With no nesting, the next press hides the window, which shows that the in-progress flag was
    // cleared when the toggle finished.
    tray.handle(TrayEvent::Press);
    EXPECT_FALSE(window.isVisible()) << "the flag is cleared once the toggle is done";
}

TEST_F(TrayIconTest, ShowingIsTopmostNormalAndUnlistedHidingIsMinimizedAndListed) {
    // Showing raises the window first and then removes it from the task list. Hiding minimizes it
    // and lists it again, and a later show brings it back normal rather than minimized.
    tray.toggleWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(minimized());
    EXPECT_EQ(log, (QStringList{"topmost", "not listed"}));

    log.clear();
    tray.toggleWindow();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(minimized());
    EXPECT_EQ(log, QStringList{"listed"});

    log.clear();
    tray.toggleWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(minimized()) << "a minimized window comes back in its normal state";
    EXPECT_EQ(log, (QStringList{"topmost", "not listed"}));
}

TEST_F(TrayIconTest, TheMinimizeButtonOnlyHides) {
    tray.toggleWindow();
    log.clear();
    // The hide button hides the window without minimizing it or calling either window function.
    // The next press shows it with the usual two calls.
    controls.hideButton.click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(minimized());
    EXPECT_TRUE(log.isEmpty()) << "the task-list mark stays as it was";

    tray.handle(TrayEvent::Press);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(log, (QStringList{"topmost", "not listed"}));
}

TEST_F(TrayIconTest, TheTaskListMarkGoesToTheWindow) {
    tray.setListedInTaskList(true);
    EXPECT_EQ(log, QStringList{"listed"});
}

TEST_F(TrayIconTest, AddingShowsTheIconWithItsPictureAndTip) {
    // Before add() the icon has neither a picture nor a tip.
    EXPECT_TRUE(tray.picture().isNull());
    EXPECT_EQ(tray.toolTip(), QString());

    tray.add();
    // The colour of pixel (0, 0) tells which picture is in use.
    EXPECT_EQ(tray.picture().pixmap(16, 16).toImage().pixel(0, 0), QColor(Qt::darkCyan).rgb());
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Quillmere"));
    EXPECT_TRUE(tray.iconShown());
}

TEST_F(TrayIconTest, TroubleShowsTheTroublePictureAndTipUntilItIsOver) {
    QPixmap troubled(16, 16);
    troubled.fill(Qt::red);
    tray.setTroublePicture(QIcon(troubled));
    const auto pixel = [&] { return tray.picture().pixmap(16, 16).toImage().pixel(0, 0); };
    // Nothing shows before the icon is added.
    tray.showTrouble(QStringLiteral("Serial port: PORT ERROR"));
    EXPECT_TRUE(tray.picture().isNull());
    tray.add();
    EXPECT_EQ(pixel(), QColor(Qt::red).rgb());
    // Trouble text is appended to the tip on a new line after the program name. An empty text
    // restores the normal picture and tip.
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Quillmere\nSerial port: PORT ERROR"));
    tray.showTrouble(QString());
    EXPECT_EQ(pixel(), QColor(Qt::darkCyan).rgb());
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Quillmere"));
}

// The menu's first entry is named after what it does to the window, and does it; "Quit" only
// asks (the window asks the question).
TEST_F(TrayIconTest, TheMenuShowsOrHidesTheWindowAndAsksToQuit) {
    tray.add();
    const QList<QAction*> actions = tray.menu().actions();
    // The menu has two entries: a toggle named for what it would do now, and Quit.
    ASSERT_EQ(actions.size(), 2);
    QAction* toggle = actions[0];
    EXPECT_EQ(toggle->text(), QStringLiteral("Show"));
    toggle->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(toggle->text(), QStringLiteral("Hide"));
    toggle->trigger();
    EXPECT_FALSE(TrayIcon::isOnScreen(window));
    EXPECT_EQ(toggle->text(), QStringLiteral("Show"));
    // Shown and hidden by other means, it is named again.
    window.show();
    // Clearing the window state after show() renames the toggle, so its name follows the window's
    // state however it changes, not only through the menu.
    window.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(toggle->text(), QStringLiteral("Hide"));
    controls.hideButton.click();
    EXPECT_EQ(toggle->text(), QStringLiteral("Show"));

    int asked = 0;
    // Quit only emits quitAsked. It neither shows the window nor quits the program.
    QObject::connect(&tray, &TrayIcon::quitAsked, [&] { ++asked; });
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Quit"));
    actions[1]->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(TrayIconTest, WithoutAPictureTheIconShowsTheWindowsOne) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkRed);
    window.setWindowIcon(QIcon(pixmap));
    // An empty QIcon makes the tray use the window's own icon when it is added.
    TrayIcon bare{window, controls, QIcon(), recordingCalls()};
    bare.add();
    EXPECT_FALSE(bare.picture().isNull());
    EXPECT_EQ(bare.picture().pixmap(16, 16).toImage().pixel(0, 0), QColor(Qt::darkRed).rgb());
}

TEST_F(TrayIconTest, WithoutANotificationAreaItSaysSoOnceAndAddsTheIconWhenOneAppears) {
    available = false;
    tray.add();
    tray.refresh();
    tray.refresh();
    // add() and two refreshes without a notification area give a single warning and no icon.
    EXPECT_EQ(warnings, QStringList{TrayIcon::kNoAreaWarning});
    EXPECT_FALSE(tray.iconShown());

    // A tray host turns up; the next tick of the re-add timer puts the icon in.
    available = true;
    // A 1 ms interval makes the re-add timer fire almost at once. waitFor runs the event loop
    // until the icon shows, and no second warning follows.
    tray.refreshTimer().start(1);
    EXPECT_TRUE(test::waitFor([&] { return tray.iconShown(); }));
    EXPECT_EQ(warnings.size(), 1);
}

TEST_F(TrayIconTest, WithoutANotificationAreaEveryHidingMinimizesAndKeepsTheWindowListed) {
    const struct {
        const char* way;
        std::function<void()> hide;
    } ways[] = {
        {"Minimize to Tray Icon", [&] { controls.hideButton.click(); }},
        {"the tray toggle", [&] { tray.toggleWindow(); }},
        {"the end of start-up", [&] { tray.hideWindow(); }},
    };
    // Without a tray icon, each way of hiding must minimize the window instead and leave it
    // listed, so it can still be found from the task list.
    available = false;
    tray.add();
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        window.showNormal();
        // The mark is cleared first, so the final "listed" must come from the hiding itself.
        tray.setListedInTaskList(false);
        log.clear();
        w.hide();
        EXPECT_TRUE(window.isVisible()) << "a hidden window could not be reached";
        EXPECT_TRUE(minimized());
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.last(), "listed");
        EXPECT_FALSE(tray.iconShown());
    }
}

TEST_F(TrayIconTest, TheToggleShowsAMinimizedWindowAndUnlistsItOnlyWithATray) {
    for (const bool area : {false, true}) {
        SCOPED_TRACE(area);
        available = area;
        window.showMinimized();
        log.clear();
        tray.handle(TrayEvent::Press);
        EXPECT_TRUE(TrayIcon::isOnScreen(window));
        EXPECT_FALSE(minimized());
        // Showing unlists the window only when a tray exists. Without one it stays listed, since
        // the task list is the only way back to it.
        EXPECT_EQ(log, (QStringList{"topmost", area ? "not listed" : "listed"}));
    }
}

TEST_F(TrayIconTest, ATrayThatAppearsLaterBringsBackTheIconAndTheHiding) {
    available = false;
    tray.add();
    window.show();
    controls.hideButton.click();
    ASSERT_TRUE(minimized());

    available = true;
    // The toggle rechecks for a notification area and places the icon as soon as one is seen. From
    // then on the hide button hides without minimizing.
    tray.toggleWindow();  // the user brings the window up from the task list
    ASSERT_TRUE(TrayIcon::isOnScreen(window));
    EXPECT_TRUE(tray.iconShown()) << "the icon is placed as soon as the tray is seen";
    controls.hideButton.click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(minimized()) << "Minimize to Tray Icon hides and changes nothing else";
}

TEST_F(TrayIconTest, RemovedAtShutDownAndNotAddedAgain) {
    tray.add();
    // After remove(), refresh() no longer adds the icon back.
    tray.remove();
    EXPECT_FALSE(tray.iconShown());
    tray.refresh();
    EXPECT_FALSE(tray.iconShown());
}

TEST_F(TrayIconTest, NothingBeforeStartUpAdds) {
    // refresh() before add() neither shows the icon nor warns.
    tray.refresh();
    EXPECT_FALSE(tray.iconShown());
    EXPECT_TRUE(warnings.isEmpty());
}

}  // namespace
}  // namespace quillmere
