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
    MainWindowView view{window, controls, manual, support};

    void SetUp() override {
        ASSERT_DOUBLE_EQ(window.screen()->logicalDotsPerInchX(), 96.0) << "cases are at 96 dpi";
    }
};

TEST_F(MainWindowViewTest, WindowIsFixedWithoutTitleBarButtons) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillmere   Ver.:1.0D"));
    EXPECT_EQ(window.minimumSize(), QSize(441, 175));
    EXPECT_EQ(window.maximumSize(), QSize(441, 175));
    const Qt::WindowFlags flags = window.windowFlags();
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
        QRect twips;
    } cases[] = {
        {"makerLogo", view.makerLogo, &window, {2107, 30, 2400, 600}},
        {"networkFrame", view.networkFrame, &window, {30, 630, 2460, 1425}},
        {"networkPicture", view.networkPicture, view.networkFrame, {105, 0, 240, 210}},
        {"linkStatusCaption", view.linkStatusCaption, view.networkFrame, {60, 195, 2355, 195}},
        {"linkStatusLabel", &controls.linkStatusLabel, view.networkFrame, {60, 390, 2340, 240}},
        {"localAddressEdit", &controls.localAddressEdit, view.networkFrame, {405, 705, 1530, 285}},
        {"tcpPortEdit", &controls.tcpPortEdit, view.networkFrame, {390, 1080, 825, 285}},
        {"resetButton", &controls.resetButton, view.networkFrame, {1725, 1080, 675, 285}},
        {"arrows", view.arrows, &window, {2505, 750, 525, 1275}},
        {"serialFrame", view.serialFrame, &window, {3045, 630, 3570, 1425}},
        {"serialPicture", view.serialPicture, view.serialFrame, {105, 0, 255, 210}},
        {"portStatusCaption", view.portStatusCaption, view.serialFrame, {1335, 195, 2055, 195}},
        {"comNumberEdit", &controls.comNumberEdit, view.serialFrame, {750, 405, 525, 315}},
        {"portStatusLabel", &controls.portStatusLabel, view.serialFrame, {1290, 405, 2220, 315}},
        {"comSettingsEdit", &controls.comSettingsEdit, view.serialFrame, {735, 750, 1590, 315}},
        {"manualPicture", view.manualPicture, view.serialFrame, {2370, 765, 555, 555}},
        {"manualLink", &manual, view.serialFrame, {2955, 1110, 570, 225}},
        {"supportPicture", view.supportPicture, &window, {45, 2100, 375, 450}},
        {"supportLink", &support, &window, {435, 2355, 1725, 210}},
        {"helpPicture", view.helpPicture, &window, {2235, 2340, 225, 225}},
        {"saveButton", &controls.saveButton, &window, {2745, 2115, 1920, 450}},
        {"closeButton", &controls.closeButton, &window, {4680, 2115, 660, 450}},
        {"hideButton", &controls.hideButton, &window, {5355, 2115, 1245, 450}},
    };
    for (const auto& c : cases) {
        const QRect expected(qRound(c.twips.x() / 15.0), qRound(c.twips.y() / 15.0),
                             qRound(c.twips.width() / 15.0), qRound(c.twips.height() / 15.0));
        EXPECT_EQ(c.widget->parentWidget(), c.parent) << c.name;
        EXPECT_EQ(c.widget->geometry(), expected) << c.name;
    }
    // Labels sized to their text keep their place, unless the text would reach under the box it
    // names: then it ends a pixel before the box, though not left of the frame's 2-pixel border.
    const struct {
        const char* name;
        QLabel* label;
        QPoint twips;
        int boxLeftTwips;
    } sizedToText[] = {{"localAddressCaption", view.localAddressCaption, {180, 735}, 405},
                       {"tcpPortCaption", view.tcpPortCaption, {60, 1080}, 390},
                       {"comNumberCaption", view.comNumberCaption, {105, 465}, 750},
                       {"comSettingsCaption", view.comSettingsCaption, {225, 810}, 735}};
    // The banner keeps its left edges and at least its design's width; its text sits right under
    // its caption and takes its whole height, and the banner ends above the TCP frame's caption.
    const QGroupBox& banner = controls.errorBanner;
    EXPECT_EQ(view.bannerText->parentWidget(), &banner);
    EXPECT_EQ(banner.x(), 1);
    EXPECT_GE(banner.width(), 161);
    EXPECT_EQ(view.bannerText->pos(), QPoint(4, banner.fontMetrics().height()));
    EXPECT_GE(view.bannerText->width(), 152);
    EXPECT_EQ(view.bannerText->height(), view.bannerText->heightForWidth(view.bannerText->width()));
    EXPECT_LT(banner.geometry().bottom(), view.networkFrame->y());
    for (const auto& c : sizedToText) {
        const int width = c.label->fontMetrics().horizontalAdvance(c.label->text());
        const int left = std::max(2, std::min(c.twips.x() / 15, c.boxLeftTwips / 15 - 1 - width));
        EXPECT_EQ(c.label->pos(), QPoint(left, c.twips.y() / 15)) << c.name;
        EXPECT_EQ(c.label->width(), width) << c.name;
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
        {"networkFrame", view.networkFrame->title(), "     TCP Connection"},
        {"serialFrame", view.serialFrame->title(), "     Serial Port"},
        {"errorBanner", controls.errorBanner.title(), "Error message"},
        {"bannerText", view.bannerText->text(),
         "In Korvenstaler Software:  Enable the Plugin option."},
        {"linkStatusCaption", view.linkStatusCaption->text(), "Status"},
        {"portStatusCaption", view.portStatusCaption->text(), "Status"},
        {"localAddressCaption", view.localAddressCaption->text(), "IP:"},
        {"tcpPortCaption", view.tcpPortCaption->text(), "Port:"},
        {"comNumberCaption", view.comNumberCaption->text(), "Comm #:"},
        {"comSettingsCaption", view.comSettingsCaption->text(), "Config:"},
        {"saveButton", controls.saveButton.text(), ""},
        {"hideButton", controls.hideButton.text(), ""},
    };
    for (const auto& c : texts) EXPECT_EQ(c.text, QString::fromLatin1(c.expected)) << c.name;
    EXPECT_FALSE(controls.saveButton.icon().isNull());
    EXPECT_FALSE(controls.hideButton.icon().isNull());
}

TEST_F(MainWindowViewTest, ColoursAndBoldFaces) {
    EXPECT_EQ(view.bannerText->palette().color(QPalette::Window), QColor(255, 255, 0));
    EXPECT_EQ(view.bannerText->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(view.bannerText->autoFillBackground());
    EXPECT_EQ(controls.errorBanner.palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_TRUE(controls.errorBanner.isHidden());
    const struct {
        const char* name;
        QWidget* widget;
        bool bold;
    } faces[] = {
        {"bannerText", view.bannerText, true},
        {"linkStatusCaption", view.linkStatusCaption, true},
        {"portStatusLabel", &controls.portStatusLabel, true},
        {"closeButton", &controls.closeButton, true},
        {"errorBanner", &controls.errorBanner, true},
        {"networkFrame", view.networkFrame, true},
        // In a bold frame, yet regular.
        {"linkStatusLabel", &controls.linkStatusLabel, false},
        {"tcpPortEdit", &controls.tcpPortEdit, false},
        {"comNumberCaption", view.comNumberCaption, false},
        {"resetButton", &controls.resetButton, false},
    };
    for (const auto& c : faces) {
        EXPECT_EQ(c.widget->font().bold(), c.bold) << c.name;
        EXPECT_DOUBLE_EQ(c.widget->font().pointSizeF(), 8.25) << c.name;
    }
    EXPECT_TRUE(manual.label().font().underline());
}

TEST(MainWindow, StartUpPointsTheSupportLinkAtAMailToTheMaker) {
    test::ensureWidgetApplication();
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QUILLMERE_PREFIX", home.filePath(QStringLiteral("prefix")).toLocal8Bit());
    test::FakeWindow program;
    MainWindow& window = program.window;
    EXPECT_EQ(window.supportLink().text(), maker::supportEmail());
    EXPECT_EQ(window.supportLink().url(), QString());
    window.startUp();
    EXPECT_EQ(window.supportLink().url(),
              QStringLiteral("mailto:") + maker::supportEmail() +
                  QStringLiteral(
                      "?subject=Request Support :Quillmere   Ver.:1.0D&body=Your Question:    "));
    EXPECT_TRUE(window.isHidden());
}

}  // namespace
}  // namespace quillmere
