// The main window as a screen reader and a keyboard user meet it: what Qt's accessibility layer
// reports for each control (the names and roles that reach AT-SPI), and what the keys do.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include "app/application.h"
#include "support/fakes.h"
#include "window/maker.h"

namespace quillmere {
namespace {

struct AccessibilityTest : test::WithApplication, ::testing::Test {
    QTemporaryDir home;
    test::FakeComponents fakes;
    test::RecordingShellOpener& shell = fakes.shell;
    test::RecordingMessageBoxes& boxes = fakes.boxes;
    std::unique_ptr<F_MAIN> window;
    MainControls* c = nullptr;
    MainWindowView* view = nullptr;

    void SetUp() override {
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("QUILLMERE_PREFIX", home.filePath(QStringLiteral("prefix")).toLocal8Bit());
        window = std::make_unique<F_MAIN>(std::move(fakes.components));
        window->Form_Load();
        c = &window->controls();
        view = &window->view();
    }

    QWidget* manualLink() { return view->Frame2->findChild<URLLink*>(); }

    static QAccessibleInterface* accessible(QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget);
    }
};

TEST_F(AccessibilityTest, ControlsAreNamedAndKnownAsWhatTheUserSees) {
    const struct {
        const char* what;
        QWidget* widget;
        QAccessible::Role role;
        QString name;
        bool reachedByTab;
    } cases[] = {
        // The text boxes, named by the labels before them.
        {"INP_IP_TCP", &c->INP_IP_TCP, QAccessible::EditableText, "IP:", false},  // disabled
        {"INP_IP_PORT", &c->INP_IP_PORT, QAccessible::EditableText, "Port:", true},
        {"INP_COMM_NO", &c->INP_COMM_NO, QAccessible::EditableText, "Comm #:", true},
        {"INP_COMM_CFG", &c->INP_COMM_CFG, QAccessible::EditableText, "Config:", true},
        // Buttons by their captions, picture buttons by the words on their faces.
        {"B_IP_RESET", &c->B_IP_RESET, QAccessible::Button, "Reset", true},
        {"B_SAVE_CFG", &c->B_SAVE_CFG, QAccessible::Button, "Save Configuration", true},
        {"Command1", &c->Command1, QAccessible::Button, "Close", true},
        {"B_MIN", &c->B_MIN, QAccessible::Button, "Minimize to Tray Icon", true},
        {"B_HLP", view->B_HLP, QAccessible::Button, "Support", true},
        // The links by their texts; the PDF picture is a link to the same manual.
        {"LNK_MANUAL", manualLink(), QAccessible::Link, "Manual", true},
        {"URL_SUPPORT", &window->supportLink(), QAccessible::Link, maker::supportEmail(), true},
        {"PIC_MANUAL", view->PIC_MANUAL, QAccessible::Link, "Manual (PDF)", true},
        // The status words as they stand.
        {"AFF_TCP_STATUS", &c->AFF_TCP_STATUS, QAccessible::StaticText, "LISTEN", false},
        {"PORT_MSG", &c->PORT_MSG, QAccessible::StaticText, "PORT OPEN", false},
        // Frames by their captions, without the room left for their pictures.
        {"Frame1", view->Frame1, QAccessible::Grouping, "TCP Connection", false},
        {"Frame2", view->Frame2, QAccessible::Grouping, "Serial Port", false},
        {"FR_ERROR", &c->FR_ERROR, QAccessible::Grouping, "Error message", false},
        // Pictures that only decorate.
        {"Picture1(1)", view->Picture1_1, QAccessible::Graphic, "", false},
        {"Picture3(0)", view->Picture3_0, QAccessible::Graphic, "", false},
        {"Picture4", view->Picture4, QAccessible::Graphic, "", false},
        {"Picture1(5)", view->Picture1_5, QAccessible::Graphic, "", false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        ASSERT_NE(t.widget, nullptr);
        QAccessibleInterface* control = accessible(t.widget);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->role(), t.role);
        EXPECT_EQ(control->text(QAccessible::Name), t.name);
        const QAccessible::State state = control->state();
        EXPECT_EQ(state.focusable && !state.disabled, t.reachedByTab);
        // Only Tab focuses them: a mouse click leaves the look of a link or a picture as it was.
        if (t.reachedByTab && (t.role == QAccessible::Link || t.widget == view->B_HLP)) {
            EXPECT_EQ(t.widget->focusPolicy(), Qt::TabFocus);
        }
    }
}

TEST_F(AccessibilityTest, TheTextBoxesAreLabelledByTheLabelsBeforeThem) {
    const struct {
        QWidget* box;
        QLabel* label;
    } cases[] = {{&c->INP_IP_TCP, view->Label1_14},
                 {&c->INP_IP_PORT, view->Label1_13},
                 {&c->INP_COMM_NO, view->Label2},
                 {&c->INP_COMM_CFG, view->Label3}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.label->text().toStdString());
        QList<QObject*> labels;
        for (const auto& relation : accessible(t.box)->relations(QAccessible::Label))
            labels.append(relation.first->object());
        EXPECT_TRUE(labels.contains(t.label));
    }
}

TEST_F(AccessibilityTest, StatusLabelsSayWhatTheyShow) {
    EXPECT_EQ(accessible(&c->AFF_TCP_STATUS)->text(QAccessible::Description),
              QStringLiteral("TCP connection status"));
    EXPECT_EQ(accessible(&c->PORT_MSG)->text(QAccessible::Description),
              QStringLiteral("Serial port status"));
    // The name follows the word.
    c->AFF_TCP_STATUS.setCaption(QStringLiteral("CONNECT"));
    EXPECT_EQ(accessible(&c->AFF_TCP_STATUS)->text(QAccessible::Name), QStringLiteral("CONNECT"));
}

TEST_F(AccessibilityTest, ALinkIsOneItemNamedByItsText) {
    QAccessibleInterface* link = accessible(manualLink());
    EXPECT_EQ(link->childCount(), 0);
    EXPECT_TRUE(link->state().linked);
}

// Enter and Space on a link or a pressable picture, and a screen reader's press action, each do
// what a left click does.
TEST_F(AccessibilityTest, KeysAndThePressActionDoWhatAClickDoes) {
    const QString mail = window->supportLink().URL();
    const struct {
        const char* what;
        QWidget* widget;
        QString opens;      // the target handed to the desktop, or empty
        bool showsSupport;  // the support box
    } cases[] = {
        {"LNK_MANUAL", manualLink(), maker::manualUrl(), false},
        {"PIC_MANUAL", view->PIC_MANUAL, maker::manualUrl(), false},
        {"URL_SUPPORT", &window->supportLink(), mail, false},
        {"B_HLP", view->B_HLP, QString(), true},
    };
    for (const auto& t : cases) {
        const auto press = [&](const char* how, const std::function<void()>& act) {
            SCOPED_TRACE(std::string(t.what) + " by " + how);
            shell.opened.clear();
            boxes.shown.clear();
            act();
            EXPECT_EQ(shell.opened, t.opens.isEmpty() ? QStringList() : QStringList{t.opens});
            ASSERT_EQ(boxes.shown.size(), t.showsSupport ? 1 : 0);
            if (t.showsSupport) {
                EXPECT_EQ(boxes.shown.first().title, QStringLiteral("Request Customize option"));
            }
        };
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            press(QKeySequence(key).toString().toLatin1().constData(), [&] {
                QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
                QApplication::sendEvent(t.widget, &event);
            });
        }
        press("the press action", [&] {
            QAccessibleInterface* control = accessible(t.widget);
            ASSERT_EQ(control->actionInterface()->actionNames().value(0),
                      QAccessibleActionInterface::pressAction());
            control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        });
    }
    // Other keys, and a key held down, press nothing.
    shell.opened.clear();
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"));
    QApplication::sendEvent(manualLink(), &letter);
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(manualLink(), &repeated);
    EXPECT_TRUE(shell.opened.isEmpty());
}

TEST_F(AccessibilityTest, DecorativePicturesDoNothingOnKeys) {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view->Picture1_5, &enter);
    EXPECT_TRUE(shell.opened.isEmpty());
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(accessible(view->Picture1_5)->actionInterface()->actionNames().indexOf(
                  QAccessibleActionInterface::pressAction()),
              -1);
}

// Tab goes down the left frame, then the right one, then along the bottom row, and round again;
// Shift+Tab goes back. The disabled IP box is passed over.
TEST_F(AccessibilityTest, TabFollowsTheLayout) {
    const struct {
        const char* what;
        QWidget* widget;
    } order[] = {
        {"Port", &c->INP_IP_PORT},
        {"Reset", &c->B_IP_RESET},
        {"Comm #", &c->INP_COMM_NO},
        {"Config", &c->INP_COMM_CFG},
        {"PDF picture", view->PIC_MANUAL},
        {"Manual", manualLink()},
        {"support address", &window->supportLink()},
        {"support picture", view->B_HLP},
        {"Save Configuration", &c->B_SAVE_CFG},
        {"Close", &c->Command1},
        {"Minimize to Tray Icon", &c->B_MIN},
    };
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(test::waitFor([&] { return window->isActiveWindow(); }));
    c->INP_IP_PORT.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == &c->INP_IP_PORT; }));
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
        return QApplication::focusWidget();
    };
    const auto n = static_cast<int>(std::size(order));
    for (int i = 1; i <= n; ++i) {
        const auto& expected = order[i % n];
        EXPECT_EQ(press(Qt::Key_Tab, Qt::NoModifier), expected.widget)
            << "Tab from " << order[i - 1].what << " should reach " << expected.what;
    }
    for (int i = n - 1; i >= 0; --i) {
        EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), order[i].widget)
            << "Shift+Tab from " << order[(i + 1) % n].what << " should reach " << order[i].what;
    }
}

}  // namespace
}  // namespace quillmere
