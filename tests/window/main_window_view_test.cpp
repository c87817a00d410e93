#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>

#include "app/application.h"
#include "support/fakes.h"
#include "window/main_window_view.h"
#include "window/maker.h"

namespace quillmere {
namespace {

// Declared so that the view goes first and the window last.
struct MainWindowViewTest : test::WithApplication, ::testing::Test {
    QWidget window;
    MainControls controls;
    test::RecordingShellOpener opener;
    test::RecordingMessageBoxes boxes;
    URLLink manual{opener, boxes};
    URLLink support{opener, boxes};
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
        {"Picture1(1)", view.Picture1_1, &window, {2107, 30, 2400, 600}},
        {"FR_ERROR", &controls.FR_ERROR, &window, {15, -15, 2415, 720}},
        {"Label4", view.Label4, &controls.FR_ERROR, {60, 210, 2280, 450}},
        {"Frame1", view.Frame1, &window, {30, 630, 2460, 1425}},
        {"Picture3(0)", view.Picture3_0, view.Frame1, {105, 0, 240, 210}},
        {"Label1(16)", view.Label1_16, view.Frame1, {60, 195, 2355, 195}},
        {"AFF_TCP_STATUS", &controls.AFF_TCP_STATUS, view.Frame1, {60, 390, 2340, 240}},
        {"INP_IP_TCP", &controls.INP_IP_TCP, view.Frame1, {405, 705, 1530, 285}},
        {"INP_IP_PORT", &controls.INP_IP_PORT, view.Frame1, {390, 1080, 825, 285}},
        {"B_IP_RESET", &controls.B_IP_RESET, view.Frame1, {1725, 1080, 675, 285}},
        {"Picture4", view.Picture4, &window, {2505, 750, 525, 1275}},
        {"Frame2", view.Frame2, &window, {3045, 630, 3570, 1425}},
        {"Picture3(1)", view.Picture3_1, view.Frame2, {105, 0, 255, 210}},
        {"Label1(1)", view.Label1_1, view.Frame2, {1335, 195, 2055, 195}},
        {"INP_COMM_NO", &controls.INP_COMM_NO, view.Frame2, {750, 405, 525, 315}},
        {"PORT_MSG", &controls.PORT_MSG, view.Frame2, {1290, 405, 2220, 315}},
        {"INP_COMM_CFG", &controls.INP_COMM_CFG, view.Frame2, {735, 750, 1590, 315}},
        {"PIC_MANUAL", view.PIC_MANUAL, view.Frame2, {2370, 765, 555, 555}},
        {"LNK_MANUAL", &manual, view.Frame2, {2955, 1110, 570, 225}},
        {"Picture1(5)", view.Picture1_5, &window, {45, 2100, 375, 450}},
        {"URL_SUPPORT", &support, &window, {435, 2355, 1725, 210}},
        {"B_HLP", view.B_HLP, &window, {2235, 2340, 225, 225}},
        {"B_SAVE_CFG", &controls.B_SAVE_CFG, &window, {2745, 2115, 1920, 450}},
        {"Command1", &controls.Command1, &window, {4680, 2115, 660, 450}},
        {"B_MIN", &controls.B_MIN, &window, {5355, 2115, 1245, 450}},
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
    } sizedToText[] = {{"Label1(14)", view.Label1_14, {180, 735}, 405},
                       {"Label1(13)", view.Label1_13, {60, 1080}, 390},
                       {"Label2", view.Label2, {105, 465}, 750},
                       {"Label3", view.Label3, {225, 810}, 735}};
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
        {"INP_COMM_NO", &controls.INP_COMM_NO, "Serial RS232 COM Port number"},
        {"INP_COMM_CFG", &controls.INP_COMM_CFG, "Bauds,Parity,DataBits,StopBit"},
        {"INP_IP_TCP", &controls.INP_IP_TCP, ""},
        {"INP_IP_PORT", &controls.INP_IP_PORT, ""},
        {"Label4", view.Label4, "Instance Name"},
        {"B_HLP", view.B_HLP, "Support"},
        {"B_SAVE_CFG", &controls.B_SAVE_CFG, ""},
        {"B_MIN", &controls.B_MIN, "Minimize to Tray Icon"},
        {"B_IP_RESET", &controls.B_IP_RESET, "Reset TCP Connection"},
        {"PORT_MSG", &controls.PORT_MSG, "Status for Virtual Serial Port COMx"},
    };
    for (const auto& c : tooltips) {
        EXPECT_EQ(c.widget->toolTip(), QString::fromLatin1(c.tooltip)) << c.name;
    }
    const struct {
        const char* name;
        QString text;
        const char* expected;
    } texts[] = {
        {"Frame1", view.Frame1->title(), "     TCP Connection"},
        {"Frame2", view.Frame2->title(), "     Serial Port"},
        {"FR_ERROR", controls.FR_ERROR.title(), "Error message"},
        {"Label4", view.Label4->text(), "In Korvenstaler Software:  Enable the Plugin option."},
        {"Label1(16)", view.Label1_16->text(), "Status"},
        {"Label1(1)", view.Label1_1->text(), "Status"},
        {"Label1(14)", view.Label1_14->text(), "IP:"},
        {"Label1(13)", view.Label1_13->text(), "Port:"},
        {"Label2", view.Label2->text(), "Comm #:"},
        {"Label3", view.Label3->text(), "Config:"},
        {"B_SAVE_CFG", controls.B_SAVE_CFG.text(), ""},
        {"B_MIN", controls.B_MIN.text(), ""},
    };
    for (const auto& c : texts) EXPECT_EQ(c.text, QString::fromLatin1(c.expected)) << c.name;
    EXPECT_FALSE(controls.B_SAVE_CFG.icon().isNull());
    EXPECT_FALSE(controls.B_MIN.icon().isNull());
}

TEST_F(MainWindowViewTest, ColoursAndBoldFaces) {
    EXPECT_EQ(view.Label4->palette().color(QPalette::Window), QColor(255, 255, 0));
    EXPECT_EQ(view.Label4->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(view.Label4->autoFillBackground());
    EXPECT_EQ(controls.FR_ERROR.palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_TRUE(controls.FR_ERROR.isHidden());
    const struct {
        const char* name;
        QWidget* widget;
        bool bold;
    } faces[] = {
        {"Label4", view.Label4, true},         {"Label1(16)", view.Label1_16, true},
        {"PORT_MSG", &controls.PORT_MSG, true}, {"Command1", &controls.Command1, true},
        {"FR_ERROR", &controls.FR_ERROR, true}, {"Frame1", view.Frame1, true},
        // In a bold frame, yet regular.
        {"AFF_TCP_STATUS", &controls.AFF_TCP_STATUS, false},
        {"INP_IP_PORT", &controls.INP_IP_PORT, false}, {"Label2", view.Label2, false},
        {"B_IP_RESET", &controls.B_IP_RESET, false},
    };
    for (const auto& c : faces) {
        EXPECT_EQ(c.widget->font().bold(), c.bold) << c.name;
        EXPECT_DOUBLE_EQ(c.widget->font().pointSizeF(), 8.25) << c.name;
    }
    EXPECT_TRUE(manual.lblURL.font().underline());
}

TEST(MainWindow, StartUpPointsTheSupportLinkAtAMailToTheMaker) {
    test::ensureApplication();
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QUILLMERE_PREFIX", home.filePath(QStringLiteral("prefix")).toLocal8Bit());
    test::FakeComponents fakes;
    F_MAIN window(std::move(fakes.components));
    EXPECT_EQ(window.supportLink().Text(), maker::supportEmail());
    EXPECT_EQ(window.supportLink().URL(), QString());
    window.Form_Load();
    EXPECT_EQ(window.supportLink().URL(),
              QStringLiteral("mailto:") + maker::supportEmail() +
                  QStringLiteral("?subject=Request Support :Quillmere   Ver.:1.0D&body=Your Question:    "));
    EXPECT_TRUE(window.isHidden());
}

}  // namespace
}  // namespace quillmere
