/*
 * Tests a clickable link control that wraps a QLabel, opens its target through a shell opener and
 * reports a failed start in a message box, with both replaced by recording fakes. The fixture
 * builds one LinkLabel over those fakes and presses its inner label with real mouse events. Each
 * test then checks what the opener recorded, which boxes were shown and which application pointer
 * is set. The last test compares the link pointer's image with the drawing routine's output.
 */
#include "window/link_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include "bridge/maker.h"
#include "support/window/widget_fakes.h"
#include "window/app_look.h"
#include "window/link_pointer.h"
#include "window/link_pointer_drawing.h"

namespace quillmere {
namespace {

struct LinkLabelTest : test::WithWidgets, ::testing::Test {
    test::RecordingShellOpener opener;
    test::RecordingMessageBoxes boxes;
    // Members are built in declaration order, so the two fakes exist before the link is
    // constructed from them.
    LinkLabel link{opener, boxes};

    // Some cases set the busy pointer themselves, so it is reset here and the next test starts
    // from the default pointer.
    ~LinkLabelTest() override { setAppPointer(AppPointer::Default); }

    // A press of `button` on the text, as the mouse makes it.
    void press(Qt::MouseButton button) {
        // The press goes to the inner QLabel, not to the LinkLabel, because that is the widget a
        // real click lands on.
        auto* text = link.findChild<QLabel*>();
        // Point (2, 2) lies inside the label; the global position is mapped from it, and the
        // pressed button is also the only button held.
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), text->mapToGlobal(QPointF(2, 2)),
                          button, button, Qt::NoModifier);
        QApplication::sendEvent(text, &event);
    }
};

TEST_F(LinkLabelTest, ANewInstanceHasNoTextNoTargetAndNoTooltip) {
    EXPECT_EQ(link.text(), QString());
    EXPECT_EQ(link.url(), QString());
    EXPECT_FALSE(link.showsToolTip());
    EXPECT_EQ(link.label().toolTip(), QString());
    EXPECT_EQ(link.label().pos(), QPoint(0, 0));
}

TEST_F(LinkLabelTest, OnlyALeftPressOpens) {
    link.setUrl(QStringLiteral("https://example.test/"));
    const struct {
        Qt::MouseButton button;
        bool opens;
    } cases[] = {{Qt::LeftButton, true},
                 {Qt::RightButton, false},
                 {Qt::MiddleButton, false},
                 {Qt::BackButton, false}};
    for (const auto& c : cases) {
        opener.opened.clear();
        // Starting each case from the busy pointer makes the later check meaningful: a press that
        // opens nothing must actively restore Default, not merely keep it.
        setAppPointer(AppPointer::Wait);
        press(c.button);
        EXPECT_EQ(opener.opened.size(), c.opens ? 1 : 0) << "button " << c.button;
        // Either way the pointer is the default afterwards.
        EXPECT_EQ(appPointer(), AppPointer::Default) << "button " << c.button;
    }
}

TEST_F(LinkLabelTest, TheBusyPointerShowsWhileOpening) {
    AppPointer pointerWhileOpening = AppPointer::Default;
    // The hook runs inside the opener's call, so it samples the pointer while the opening is under
    // way.
    opener.whileOpening = [&] { pointerWhileOpening = appPointer(); };
    link.setUrl(QStringLiteral("https://example.test/"));
    link.open();
    EXPECT_EQ(pointerWhileOpening, AppPointer::Wait);
    EXPECT_EQ(appPointer(), AppPointer::Default);
}

TEST_F(LinkLabelTest, EachOpeningOpensTheTargetSetAtThatTime) {
    link.setUrl(QStringLiteral("https://example.test/a"));
    link.open();
    link.setUrl(QStringLiteral("https://example.test/b"));
    press(Qt::LeftButton);
    EXPECT_EQ(opener.opened, (QStringList{QStringLiteral("https://example.test/a"),
                                          QStringLiteral("https://example.test/b")}));
}

TEST_F(LinkLabelTest, OpeningLeavesTheTargetAsItWas) {
    link.setUrl(QStringLiteral("https://example.test/a"));
    link.open();
    link.open();
    EXPECT_EQ(opener.opened, (QStringList{QStringLiteral("https://example.test/a"),
                                          QStringLiteral("https://example.test/a")}));
    EXPECT_EQ(link.url(), QStringLiteral("https://example.test/a"));
}

TEST_F(LinkLabelTest, AFailedStartIsReportedWithTheOpenedTarget) {
    opener.fails = true;
    link.setUrl(QStringLiteral("x y"));
    link.open();
    ASSERT_EQ(boxes.shown.size(), 1);
    // The message quotes the target exactly as it was set, spaces included, followed by the
    // opener's reason and error number.
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Unable to load 'x y' : no handler (Error 2)"));
    EXPECT_EQ(boxes.shown[0].title, maker::programTitle());
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::None);
    EXPECT_EQ(appPointer(), AppPointer::Wait);  // until the box is closed
    boxes.close(MessageBoxes::Answer::Ok);
    EXPECT_EQ(appPointer(), AppPointer::Default);
}

TEST_F(LinkLabelTest, TooltipShowsTheTargetOnlyWhenAskedTo) {
    const struct {
        bool show;
        const char* url;
        const char* tooltip;
    } cases[] = {{true, "https://a.test/", "https://a.test/"},
                 {true, "", ""},
                 {false, "https://a.test/", ""}};
    for (const auto& c : cases) {
        link.setShowsToolTip(c.show);
        link.setUrl(QString::fromLatin1(c.url));
        EXPECT_EQ(link.label().toolTip(), QString::fromLatin1(c.tooltip)) << c.show << c.url;
    }
    // Turning it on shows the target already set.
    link.setShowsToolTip(false);
    link.setUrl(QStringLiteral("https://b.test/"));
    link.setShowsToolTip(true);
    EXPECT_TRUE(link.showsToolTip());
    EXPECT_EQ(link.label().toolTip(), QStringLiteral("https://b.test/"));
}

TEST_F(LinkLabelTest, ALongerTextWidensTheLabelButNotTheControl) {
    link.resize(40, 14);
    link.setText(QStringLiteral("A text much wider than forty pixels"));
    EXPECT_EQ(link.size(), QSize(40, 14));
    EXPECT_GT(link.label().width(), 40);
    EXPECT_EQ(link.label().pos(), QPoint(0, 0));
    EXPECT_TRUE(link.label().font().underline());
    // This is the link pointer's hot spot, so the label uses that cursor.
    EXPECT_EQ(link.label().cursor().hotSpot(), QPoint(13, 5));
}

TEST_F(LinkLabelTest, EveryNewTextIsSignalledAndTheOtherSettersAreNot) {
    int changes = 0;
    QObject::connect(&link, &LinkLabel::textChanged, &link, [&] { ++changes; });
    link.setText(QStringLiteral("Manual"));
    EXPECT_EQ(link.text(), QStringLiteral("Manual"));
    EXPECT_EQ(changes, 1);
    link.setUrl(QStringLiteral("https://m.test/"));
    link.setShowsToolTip(true);
    EXPECT_EQ(changes, 1);
    // Clearing the text is still a change from "Manual", so it emits once more.
    link.setText(QString());
    EXPECT_EQ(link.text(), QString());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(link.url(), QStringLiteral("https://m.test/"));
}

TEST(LinkPointer, IsAHandClickingWithItsFingertip) {
    test::ensureWidgetApplication();
    const QCursor pointer = linkPointer();
    const QImage image = pointer.pixmap().toImage();
    EXPECT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(pointer.hotSpot(), QPoint(13, 5));
    // Drawn just below the hot spot, nothing above it.
    EXPECT_GT(qAlpha(image.pixel(13, 6)), 128);
    EXPECT_EQ(qAlpha(image.pixel(13, 2)), 0);
    // The pixels made at build time are the drawing's, pixel for pixel.
    EXPECT_EQ(image, drawLinkPointer());
}

}  // namespace
}  // namespace quillmere
