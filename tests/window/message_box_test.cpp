// The real boxes, on the offscreen platform: opening one returns at once, the answer comes when
// the user closes it, and boxes still up when their owner goes answer nothing.

#include "window/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "support/window/widget_fakes.h"

namespace quillmere {
namespace {

using Answer = MessageBoxes::Answer;
using Buttons = MessageBoxes::Buttons;
using Icon = MessageBoxes::Icon;

// The fixture holds its DesktopMessageBoxes in an optional so that a test can destroy it with
// reset() while boxes it opened are still up.
class DesktopMessageBoxesTest : public ::testing::Test, protected test::WithWidgets {
  protected:
    // Opens a box whose answer goes to `answers`.
    void open(Buttons buttons, const QObject* context = nullptr) {
        // Every box shows the same text, title and error icon; only the buttons and the context
        // differ, and each answer is appended to `answers` in the order the callbacks run.
        boxes->open(QStringLiteral("the text"), QStringLiteral("the title"), buttons, Icon::Error,
                    context, [this](Answer answer) { answers.append(answer); });
    }

    std::optional<DesktopMessageBoxes> boxes{std::in_place};
    QList<Answer> answers;
};

TEST_F(DesktopMessageBoxesTest, TheAnswerComesWhenTheUserClosesTheBox) {
    const struct {
        const char* name;
        Buttons buttons;
        std::function<void(QMessageBox&)> close;
        Answer answer;
    } cases[] = {
        {"OK", Buttons::Ok, [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); },
         Answer::Ok},
        {"OK box closed by the window system", Buttons::Ok, [](QMessageBox& box) { box.close(); },
         Answer::Ok},
        {"Yes", Buttons::YesNo, [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); },
         Answer::Yes},
        {"No", Buttons::YesNo, [](QMessageBox& box) { box.button(QMessageBox::No)->click(); },
         Answer::No},
        {"question closed by the window system", Buttons::YesNo,
         [](QMessageBox& box) { box.close(); }, Answer::No},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's `boxes` and `answers` are shared by all cases, so the answers are cleared
        // and each case's box must be closed before the next case opens one.
        answers.clear();
        open(c.buttons);
        const QList<QMessageBox*> up = boxes->boxesUp();
        ASSERT_EQ(up.size(), 1);
        QMessageBox& box = *up.first();
        // Opening returns before any answer, so the list is still empty here.
        EXPECT_TRUE(answers.isEmpty()) << "answered before it was closed";
        EXPECT_EQ(box.text(), "the text");
        EXPECT_EQ(box.windowTitle(), "the title");
        // Icon::Error is shown as the Critical icon.
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
        if (c.buttons == Buttons::Ok) {
            EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        } else {
            EXPECT_EQ(box.standardButtons(), QMessageBox::Yes | QMessageBox::No);
            // In a Yes/No box, Yes is the default button.
            EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Yes));
        }
        // A box closed by the window system answers Ok when it has only Ok and No when it asks Yes
        // or No.
        c.close(box);
        EXPECT_EQ(answers, QList<Answer>{c.answer});
        EXPECT_TRUE(boxes->boxesUp().isEmpty());
        // Handles the events the close posted before the next case opens its box.
        QCoreApplication::processEvents();
    }
}

// A box opened while another is up comes on top of it; each answers for itself.
TEST_F(DesktopMessageBoxesTest, BoxesUpTogetherAnswerEachForItself) {
    open(Buttons::YesNo);
    open(Buttons::Ok);
    // boxesUp lists the boxes oldest first, so up[1] is the Ok box opened last.
    const QList<QMessageBox*> up = boxes->boxesUp();
    ASSERT_EQ(up.size(), 2);
    up[1]->button(QMessageBox::Ok)->click();
    up[0]->button(QMessageBox::No)->click();
    // Answers arrive in the order the boxes are closed, not the order they were opened.
    EXPECT_EQ(answers, QList<Answer>({Answer::Ok, Answer::No}));
}

TEST_F(DesktopMessageBoxesTest, AnAskerThatIsGoneGetsNoAnswer) {
    auto asker = std::make_unique<QObject>();
    open(Buttons::YesNo, asker.get());
    // The asker is destroyed while its box is still up, so clicking Yes must not reach the
    // callback.
    asker.reset();
    boxes->boxesUp().first()->button(QMessageBox::Yes)->click();
    EXPECT_TRUE(answers.isEmpty());
}

// The program can end with boxes up, one of them just closed: each is deleted, none answers.
TEST_F(DesktopMessageBoxesTest, BoxesStillUpWhenTheyGoAnswerNothing) {
    open(Buttons::YesNo);
    open(Buttons::Ok);
    open(Buttons::Ok);
    QList<QPointer<QMessageBox>> made;
    for (QMessageBox* box : boxes->boxesUp()) made.append(box);
    made.last()->button(QMessageBox::Ok)->click();
    // Drops the answer from the box just closed, so only answers that come during or after
    // teardown are counted.
    answers.clear();
    boxes.reset();
    // Each QPointer is null, so every box was deleted, including the one already closed.
    for (const QPointer<QMessageBox>& box : made) EXPECT_TRUE(box.isNull());
    // Any answer queued by the teardown would arrive here, so the list must stay empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.isEmpty());
}

}  // namespace
}  // namespace quillmere
