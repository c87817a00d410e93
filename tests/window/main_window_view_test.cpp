/*
 * Tests the view that arranges the shared MainControls, two LinkLabels and its own pictures and
 * labels inside a bare QWidget. The fixture builds the window, the controls, both links over
 * recording fakes, and finally the view over all four. Every expected rectangle is in design
 * pixels, so each fixture test requires 96 logical dpi before it runs. The tests check the
 * window's fixed size and flags, each widget's parent and geometry, texts, tooltips, colours and
 * fonts. Separate tests check toPixels scaling and the support link that a started MainWindow
 * points at.
 */
#include "window/main_window_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>

#include "bridge/maker.h"
#include "support/window/widget_fakes.h"
#include "window/main_window.h"

namespace quillmere {
namespace {

// Declared so that the view goes first and the window last.
struct MainWindowViewTest : test::WithWidgets, ::testing::Test {
    QWidget window;
    MainControls controls;
    test::RecordingShellOpener opener;
    test::RecordingMessageBoxes boxes;
    LinkLabel manual{opener, boxes};
    LinkLabel support{opener, boxes};
    // The view takes the window, the controls and both links, so it is declared after all of them.
    MainWindowView view{window, controls, manual, support};

    void SetUp() override {
        // ASSERT in SetUp stops the test, because at any other dpi toPixels would scale every
        // expected rectangle.
        ASSERT_DOUBLE_EQ(window.screen()->logicalDotsPerInchX(), 96.0) << "cases are at 96 dpi";
    }
};

TEST_F(MainWindowViewTest, WindowIsFixedWithoutTitleBarButtons) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillmere   Ver.:1.0D"));
    // Equal minimum and maximum sizes make the window fixed at 441 by 175.
    EXPECT_EQ(window.minimumSize(), QSize(441, 175));
    EXPECT_EQ(window.maximumSize(), QSize(441, 175));
    const Qt::WindowFlags flags = window.windowFlags();
    // CustomizeWindowHint with only the title hint leaves a title bar with none of the four
    // buttons checked below.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    for (Qt::WindowType button : {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                  Qt::WindowMaximizeButtonHint, Qt::WindowSystemMenuHint}) {
        EXPECT_FALSE(flags.testFlag(button)) << button;
    }
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(212, 208, 200));
    EXPECT_FALSE(window.windowIcon().isNull());
}

TEST_F(MainWindowViewTest, EveryControlAtItsPlaceInItsParent) {
    const struct {
        const char* name;
        QWidget* widget;
        QWidget* parent;
        QRect place;  // in pixels at 96 dpi
    } cases[] = {
        {"makerLogo", view.makerLogo, &window, {140, 2, 160, 40}},
        {"networkFrame", view.networkFrame, &window, {2, 42, 164, 95}},
        {"networkPicture", view.networkPicture, view.networkFrame, {7, 0, 16, 14}},
        {"linkStatusHeading", view.linkStatusHeading, view.networkFrame, {4, 13, 157, 13}},
        {"linkStatusLabel", &controls.linkStatusLabel, view.networkFrame, {4, 26, 156, 16}},
        {"localAddressEdit", &controls.localAddressEdit, view.networkFrame, {27, 47, 102, 19}},
        {"tcpPortEdit", &controls.tcpPortEdit, view.networkFrame, {26, 72, 55, 19}},
        {"resetButton", &controls.resetButton, view.networkFrame, {115, 72, 45, 19}},
        {"arrows", view.arrows, &window, {167, 50, 35, 85}},
        {"serialFrame", view.serialFrame, &window, {203, 42, 238, 95}},
        {"serialPicture", view.serialPicture, view.serialFrame, {7, 0, 17, 14}},
        {"portStatusHeading", view.portStatusHeading, view.serialFrame, {89, 13, 137, 13}},
        {"comNumberEdit", &controls.comNumberEdit, view.serialFrame, {50, 27, 35, 21}},
        {"portStatusLabel", &controls.portStatusLabel, view.serialFrame, {86, 27, 148, 21}},
        {"comSettingsEdit", &controls.comSettingsEdit, view.serialFrame, {49, 50, 106, 21}},
        {"manualPicture", view.manualPicture, view.serialFrame, {158, 51, 37, 37}},
        {"manualLink", &manual, view.serialFrame, {197, 74, 38, 15}},
        {"supportPicture", view.supportPicture, &window, {3, 140, 25, 30}},
        {"supportLink", &support, &window, {29, 157, 115, 14}},
        {"helpPicture", view.helpPicture, &window, {149, 156, 15, 15}},
        {"saveButton", &controls.saveButton, &window, {183, 141, 128, 30}},
        {"closeButton", &controls.closeButton, &window, {312, 141, 44, 30}},
        {"hideButton", &controls.hideButton, &window, {357, 141, 83, 30}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.widget->parentWidget(), c.parent) << c.name;
        // geometry() is relative to the parent, so each place is in the parent's coordinates, not
        // the window's.
        EXPECT_EQ(c.widget->geometry(), c.place) << c.name;
    }
    // Labels sized to their text keep their place, unless the text would reach under the box it
    // names: then it ends a pixel before the box, though not left of the frame's 2-pixel border.
    const struct {
        const char* name;
        QLabel* label;
        QPoint place;
        int boxLeft;
    } sizedToText[] = {{"localAddressLabel", view.localAddressLabel, {12, 49}, 27},
                       {"tcpPortLabel", view.tcpPortLabel, {4, 72}, 26},
                       {"comNumberLabel", view.comNumberLabel, {7, 31}, 50},
                       {"comSettingsLabel", view.comSettingsLabel, {15, 54}, 49}};
    // The banner keeps its left edges and at least its design's width; its text sits right under
    // its caption and takes its whole height, and the banner ends above the TCP frame's caption.
    const QGroupBox& banner = controls.errorBanner;
    EXPECT_EQ(view.bannerText->parentWidget(), &banner);
    EXPECT_EQ(banner.x(), 1);
    EXPECT_GE(banner.width(), 161);
    // The text starts 4 pixels in, one caption height down, which is just under the group box's
    // title.
    EXPECT_EQ(view.bannerText->pos(), QPoint(4, banner.fontMetrics().height()));
    EXPECT_GE(view.bannerText->width(), 152);
    // The height is exactly what the wrapped text needs at its width.
    EXPECT_EQ(view.bannerText->height(), view.bannerText->heightForWidth(view.bannerText->width()));
    // bottom() is the last row inside the banner, so "less than" means it does not overlap the
    // frame.
    EXPECT_LT(banner.geometry().bottom(), view.networkFrame->y());
    for (const auto& c : sizedToText) {
        const int width = c.label->fontMetrics().horizontalAdvance(c.label->text());
        // Example, comNumberLabel (x 7, box at 50): width 40 gives min(7, 9) = 7 and keeps its
        // place; width 45 gives 4; width 60 gives -11, raised to the border at 2.
        const int left = std::max(2, std::min(c.place.x(), c.boxLeft - 1 - width));
        EXPECT_EQ(c.label->pos(), QPoint(left, c.place.y())) << c.name;
        EXPECT_EQ(c.label->width(), width) << c.name;
    }
}

// The layout is given in pixels at 96 dpi and grows with the screen's logical dots per inch.
TEST(MainWindowViewLayout, PixelsAt96DpiScaleToTheScreensDotsPerInch) {
    const struct {
        int pixelsAt96Dpi;
        double dpi;
        int expected;
    } cases[] = {{441, 96.0, 441}, {441, 120.0, 551}, {140, 144.0, 210},
                 {1, 144.0, 2},    {-1, 192.0, -2},   {0, 120.0, 0}};
    for (const auto& c : cases) {
        // 441 at 120 dpi is 551.25 and becomes 551; 1 at 144 dpi is 1.5 and becomes 2, so values
        // are rounded, not truncated; negatives and zero scale the same way.
        EXPECT_EQ(MainWindowView::toPixels(c.pixelsAt96Dpi, c.dpi), c.expected)
            << c.pixelsAt96Dpi << " at " << c.dpi << " dpi";
    }
}

TEST_F(MainWindowViewTest, TextsAndTooltips) {
    const struct {
        const char* name;
        QWidget* widget;
        const char* tooltip;
    } tooltips[] = {
        {"comNumberEdit", &controls.comNumberEdit, "Serial RS232 COM Port number"},
        {"comSettingsEdit", &controls.comSettingsEdit, "Bauds,Parity,DataBits,StopBit"},
        {"localAddressEdit", &controls.localAddressEdit, ""},
        {"tcpPortEdit", &controls.tcpPortEdit, ""},
        {"bannerText", view.bannerText, "Instance Name"},
        {"helpPicture", view.helpPicture, "Support"},
        {"saveButton", &controls.saveButton, ""},
        {"hideButton", &controls.hideButton, "Minimize to Tray Icon"},
        {"resetButton", &controls.resetButton, "Reset TCP Connection"},
        {"portStatusLabel", &controls.portStatusLabel, "Status for Virtual Serial Port COMx"},
    };
    for (const auto& c : tooltips) {
        EXPECT_EQ(c.widget->toolTip(), QString::fromLatin1(c.tooltip)) << c.name;
    }
    const struct {
        const char* name;
        QString text;
        const char* expected;
    } texts[] = {
        // After the blanks that make room for the frame's picture: five, or more in a face
        // with narrow blanks.
        {"networkFrame", view.networkFrame->title().trimmed(), "TCP Connection"},
        {"serialFrame", view.serialFrame->title().trimmed(), "Serial Port"},
        {"errorBanner", controls.errorBanner.title(), "Error message"},
        {"bannerText", view.bannerText->text(),
         "In Korvenstaler Software:  Enable the Plugin option."},
        {"linkStatusHeading", view.linkStatusHeading->text(), "Status"},
        {"portStatusHeading", view.portStatusHeading->text(), "Status"},
        {"localAddressLabel", view.localAddressLabel->text(), "IP:"},
        {"tcpPortLabel", view.tcpPortLabel->text(), "Port:"},
        {"comNumberLabel", view.comNumberLabel->text(), "Comm #:"},
        {"comSettingsLabel", view.comSettingsLabel->text(), "Config:"},
        {"saveButton", controls.saveButton.text(), ""},
        {"hideButton", controls.hideButton.text(), ""},
    };
    for (const auto& c : texts) EXPECT_EQ(c.text, QString::fromLatin1(c.expected)) << c.name;
    // Titles are compared trimmed above, so this separately checks that at least five leading
    // blanks remain.
    for (const QGroupBox* frame : {view.networkFrame, view.serialFrame})
        EXPECT_TRUE(frame->title().startsWith(QStringLiteral("     ")))
            << frame->title().toStdString();
    // Both buttons have empty texts, so the icon is all they show.
    EXPECT_FALSE(controls.saveButton.icon().isNull());
    EXPECT_FALSE(controls.hideButton.icon().isNull());
}

TEST_F(MainWindowViewTest, ColoursAndBoldFaces) {
    EXPECT_EQ(view.bannerText->palette().color(QPalette::Window), QColor(255, 255, 0));
    EXPECT_EQ(view.bannerText->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // Without auto-fill the yellow Window colour in the palette would not be painted behind the
    // text.
    EXPECT_TRUE(view.bannerText->autoFillBackground());
    EXPECT_EQ(controls.errorBanner.palette().color(QPalette::Window), QColor(255, 0, 0));
    // The banner starts hidden and is only shown by code outside this view.
    EXPECT_TRUE(controls.errorBanner.isHidden());
    const struct {
        const char* name;
        QWidget* widget;
        bool bold;
    } faces[] = {
        {"bannerText", view.bannerText, true},
        {"linkStatusHeading", view.linkStatusHeading, true},
        {"portStatusLabel", &controls.portStatusLabel, true},
        {"closeButton", &controls.closeButton, true},
        {"errorBanner", &controls.errorBanner, true},
        {"networkFrame", view.networkFrame, true},
        // In a bold frame, yet regular.
        {"linkStatusLabel", &controls.linkStatusLabel, false},
        {"tcpPortEdit", &controls.tcpPortEdit, false},
        {"comNumberLabel", view.comNumberLabel, false},
        {"resetButton", &controls.resetButton, false},
    };
    for (const auto& c : faces) {
        EXPECT_EQ(c.widget->font().bold(), c.bold) << c.name;
        // Every listed widget is 8.25 points, bold or not, so boldness is the only difference
        // between them.
        EXPECT_DOUBLE_EQ(c.widget->font().pointSizeF(), 8.25) << c.name;
    }
    EXPECT_TRUE(manual.label().font().underline());
}

TEST(MainWindow, StartUpPointsTheSupportLinkAtAMailToTheMaker) {
    test::ensureWidgetApplication();
    QTemporaryDir home;
    // HOME and the prefix variable point into a temporary directory, which QTemporaryDir removes
    // when the test ends.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QUILLMERE_PREFIX", home.filePath(QStringLiteral("prefix")).toLocal8Bit());
    test::FakeWindow program;
    MainWindow& window = program.window;
    // Before startUp the link shows the address but has no target.
    EXPECT_EQ(window.supportLink().text(), maker::supportEmail());
    EXPECT_EQ(window.supportLink().url(), QString());
    window.startUp();
    // The target is a mailto with the window title as subject and a fixed body prefix, and its
    // spaces are left unencoded.
    EXPECT_EQ(window.supportLink().url(),
              QStringLiteral("mailto:") + maker::supportEmail() +
                  QStringLiteral(
                      "?subject=Request Support :Quillmere   Ver.:1.0D&body=Your Question:    "));
    // startUp leaves the window hidden here as well, so only the link's target changes visibly.
    EXPECT_TRUE(window.isHidden());
}

}  // namespace
}  // namespace quillmere
