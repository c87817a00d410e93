#include "window/window_system.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>

#include "support/window/widget_fakes.h"

namespace quillmere {
namespace {

// The real window-system calls where the desktop has no such states (offscreen).
class WindowSystemTest : public test::WithWidgets, public ::testing::Test {
  protected:
    QWidget window;
};

TEST_F(WindowSystemTest, TopmostKeepsAShownWindowShownAndAHiddenOneHidden) {
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown);
        QWidget w;
        w.setVisible(shown);
        makeTopmost(w);
        EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(w.isVisible(), shown);
        makeTopmost(w);  // a second time changes nothing
        EXPECT_EQ(w.isVisible(), shown);
    }
}

// Without X11 there is no task list to mark: the window is left exactly as it was, hidden or shown,
// and no native window is made for it. (The X11 states are checked under Xvfb.)
TEST_F(WindowSystemTest, TheTaskListMarkIsHarmlessWithoutX11) {
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    window.setGeometry(10, 20, 200, 100);
    const Qt::WindowFlags flags = window.windowFlags();
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed);
        setListedInTaskList(window, listed);
        EXPECT_FALSE(window.testAttribute(Qt::WA_WState_Created)) << "a native window was made";
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.windowFlags(), flags);
    }
    window.show();
    const QRect geometry = window.geometry();
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed);
        setListedInTaskList(window, listed);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.windowFlags(), flags);
        EXPECT_EQ(window.geometry(), geometry);
    }
}

}  // namespace
}  // namespace quillmere
