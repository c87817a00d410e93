// The main window as a screen reader and a keyboard user meet it: what Qt's accessibility layer
// reports for each control (the names and roles that reach AT-SPI), and what the keys do.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include "bridge/maker.h"
#include "support/window/widget_fakes.h"
#include "window/main_window.h"

namespace quillmere {
namespace {

struct AccessibilityTest : test::WithWidgets, ::testing::Test {
    QTemporaryDir home;
    std::unique_ptr<test::FakeWindow> program;
    test::RecordingShellOpener* shell = nullptr;
    test::RecordingMessageBoxes* boxes = nullptr;
    MainWindow* window = nullptr;
    MainControls* c = nullptr;
    MainWindowView* view = nullptr;

    void SetUp() override {
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("QUILLMERE_PREFIX", home.filePath(QStringLiteral("prefix")).toLocal8Bit());
        program = std::make_unique<test::FakeWindow>();
        shell = &program->windowFakes.shell;
        boxes = &program->fakes.boxes;
        window = &program->window;
        window->startUp();
        c = &window->controls();
        view = &window->view();
    }

    QWidget* manualLink() { return view->serialFrame->findChild<LinkLabel*>(); }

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
        // Disabled:
        {"localAddressEdit", &c->localAddressEdit, QAccessible::EditableText, "IP:", false},
        {"tcpPortEdit", &c->tcpPortEdit, QAccessible::EditableText, "Port:", true},
        {"comNumberEdit", &c->comNumberEdit, QAccessible::EditableText, "Comm #:", true},
        {"comSettingsEdit", &c->comSettingsEdit, QAccessible::EditableText, "Config:", true},
        // Buttons by their captions, picture buttons by the words on their faces.
        {"resetButton", &c->resetButton, QAccessible::Button, "Reset", true},
        {"saveButton", &c->saveButton, QAccessible::Button, "Save Configuration", true},
        {"closeButton", &c->closeButton, QAccessible::Button, "Close", true},
        {"hideButton", &c->hideButton, QAccessible::Button, "Minimize to Tray Icon", true},
        {"helpPicture", view->helpPicture, QAccessible::Button, "Support", true},
        // The links by their texts; the PDF picture is a link to the same manual.
        {"manualLink", manualLink(), QAccessible::Link, "Manual", true},
        {"supportLink", &window->supportLink(), QAccessible::Link, maker::supportEmail(), true},
        {"manualPicture", view->manualPicture, QAccessible::Link, "Manual (PDF)", true},
        // The status words as they stand.
        {"linkStatusLabel", &c->linkStatusLabel, QAccessible::StaticText, "LISTEN", false},
        {"portStatusLabel", &c->portStatusLabel, QAccessible::StaticText, "PORT OPEN", false},
        // Frames by their captions, without the room left for their pictures.
        {"networkFrame", view->networkFrame, QAccessible::Grouping, "TCP Connection", false},
        {"serialFrame", view->serialFrame, QAccessible::Grouping, "Serial Port", false},
        {"errorBanner", &c->errorBanner, QAccessible::Grouping, "Error message", false},
        // Pictures that only decorate.
        {"makerLogo", view->makerLogo, QAccessible::Graphic, "", false},
        {"networkPicture", view->networkPicture, QAccessible::Graphic, "", false},
        {"arrows", view->arrows, QAccessible::Graphic, "", false},
        {"supportPicture", view->supportPicture, QAccessible::Graphic, "", false},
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
        if (t.reachedByTab && (t.role == QAccessible::Link || t.widget == view->helpPicture)) {
            EXPECT_EQ(t.widget->focusPolicy(), Qt::TabFocus);
        }
    }
}

TEST_F(AccessibilityTest, TheTextBoxesAreLabelledByTheLabelsBeforeThem) {
    const struct {
        QWidget* box;
        QLabel* label;
    } cases[] = {{&c->localAddressEdit, view->localAddressLabel},
                 {&c->tcpPortEdit, view->tcpPortLabel},
                 {&c->comNumberEdit, view->comNumberLabel},
                 {&c->comSettingsEdit, view->comSettingsLabel}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.label->text().toStdString());
        QList<QObject*> labels;
        for (const auto& relation : accessible(t.box)->relations(QAccessible::Label))
            labels.append(relation.first->object());
        EXPECT_TRUE(labels.contains(t.label));
    }
}

TEST_F(AccessibilityTest, StatusLabelsSayWhatTheyShow) {
    // What the word is the status of, then why on a line of its own.
    EXPECT_EQ(
        accessible(&c->linkStatusLabel)->text(QAccessible::Description),
        QStringLiteral("TCP connection status\n") + program->bridge.network().status().reason);
    EXPECT_EQ(accessible(&c->portStatusLabel)->text(QAccessible::Description),
              QStringLiteral("Serial port status\n") + program->bridge.serial().status().reason);
    // The name follows the word.
    c->linkStatusLabel.setText(QStringLiteral("CONNECT"));
    EXPECT_EQ(accessible(&c->linkStatusLabel)->text(QAccessible::Name), QStringLiteral("CONNECT"));
}

TEST_F(AccessibilityTest, ALinkIsOneItemNamedByItsText) {
    QAccessibleInterface* link = accessible(manualLink());
    EXPECT_EQ(link->childCount(), 0);
    EXPECT_TRUE(link->state().linked);
}

// Enter and Space on a link or a pressable picture, and a screen reader's press action, each do
// what a left click does.
TEST_F(AccessibilityTest, KeysAndThePressActionDoWhatAClickDoes) {
    const QString mail = window->supportLink().url();
    const struct {
        const char* what;
        QWidget* widget;
        QString opens;      // the target handed to the desktop, or empty
        bool showsSupport;  // the support box
    } cases[] = {
        {"manualLink", manualLink(), maker::manualUrl(), false},
        {"manualPicture", view->manualPicture, maker::manualUrl(), false},
        {"supportLink", &window->supportLink(), mail, false},
        {"helpPicture", view->helpPicture, QString(), true},
    };
    for (const auto& t : cases) {
        const auto press = [&](const char* how, const std::function<void()>& act) {
            SCOPED_TRACE(std::string(t.what) + " by " + how);
            shell->opened.clear();
            boxes->shown.clear();
            act();
            EXPECT_EQ(shell->opened, t.opens.isEmpty() ? QStringList() : QStringList{t.opens});
            ASSERT_EQ(boxes->shown.size(), t.showsSupport ? 1 : 0);
            if (t.showsSupport) {
                EXPECT_EQ(boxes->shown.first().title, QStringLiteral("Request Customize option"));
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
    shell->opened.clear();
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"));
    QApplication::sendEvent(manualLink(), &letter);
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(manualLink(), &repeated);
    EXPECT_TRUE(shell->opened.isEmpty());
}

TEST_F(AccessibilityTest, DecorativePicturesDoNothingOnKeys) {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view->supportPicture, &enter);
    EXPECT_TRUE(shell->opened.isEmpty());
    EXPECT_TRUE(boxes->shown.isEmpty());
    EXPECT_EQ(accessible(view->supportPicture)
                  ->actionInterface()
                  ->actionNames()
                  .indexOf(QAccessibleActionInterface::pressAction()),
              -1);
}

// Tab goes down the left frame, then the right one, then along the bottom row, and round again;
// Shift+Tab goes back. The disabled IP box is passed over.
TEST_F(AccessibilityTest, TabFollowsTheLayout) {
    const struct {
        const char* what;
        QWidget* widget;
    } order[] = {
        {"Port", &c->tcpPortEdit},
        {"Reset", &c->resetButton},
        {"Comm #", &c->comNumberEdit},
        {"Config", &c->comSettingsEdit},
        {"PDF picture", view->manualPicture},
        {"Manual", manualLink()},
        {"support address", &window->supportLink()},
        {"support picture", view->helpPicture},
        {"Save Configuration", &c->saveButton},
        {"Close", &c->closeButton},
        {"Minimize to Tray Icon", &c->hideButton},
    };
    window->show();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(test::waitFor([&] { return window->isActiveWindow(); }));
    c->tcpPortEdit.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == &c->tcpPortEdit; }));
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
