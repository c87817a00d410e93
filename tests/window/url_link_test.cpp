/*
 * Tests URLLink and the link pointer. A left press sets the busy pointer and emits GoToURL with
 * the target and a cancel flag. Unless the handler cancels, the link opens whatever target the
 * handler leaves, reports a failure in a message box naming that target, and restores the default
 * pointer. Further tests cover the tooltip, label sizing and the stored property form: defaults
 * left out, keys read in any case, and one unreadable value resetting every property.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "support/fakes.h"
#include "window/app_look.h"
#include "window/link_pointer.h"
#include "window/link_pointer_drawing.h"
#include "window/maker.h"
#include "window/url_link.h"

namespace quillmere {
namespace {

struct URLLinkTest : test::WithApplication, ::testing::Test {
    test::RecordingShellOpener opener;
    test::RecordingMessageBoxes boxes;
    URLLink link{opener, boxes};

    // InitProperties puts each fixture's link into its starting state.
    URLLinkTest() { link.InitProperties(); }
    // Resetting the pointer keeps a test that ends on Hourglass from affecting the next one.
    ~URLLinkTest() override { setAppPointer(AppPointer::Default); }

    template <typename Handler>
    void onGoToURL(Handler handler) {
        // A direct connection runs the handler inside the emit, so its changes to url and cancel
        // are seen before the link goes on.
        QObject::connect(&link, &URLLink::GoToURL, &link, handler, Qt::DirectConnection);
    }
};

TEST_F(URLLinkTest, ANewInstanceHasNoTextNoTargetAndNoTooltip) {
    EXPECT_EQ(link.Text(), QString());
    EXPECT_EQ(link.URL(), QString());
    EXPECT_FALSE(link.ShowToolTip());
    EXPECT_EQ(link.lblURL.toolTip(), QString());
    EXPECT_EQ(link.lblURL.pos(), QPoint(0, 0));
}

TEST_F(URLLinkTest, OnlyALeftPressOpens) {
    link.setURL(QStringLiteral("https://example.test/"));
    const struct {
        qint16 button;
        bool opens;
    } cases[] = {{1, true}, {2, false}, {4, false}, {0, false}, {3, true}, {6, false}};
    for (const auto& c : cases) {
        opener.opened.clear();
        setAppPointer(AppPointer::Hourglass);
        link.lblURL_MouseDown(c.button, 0, 0, 0);
        EXPECT_EQ(opener.opened.size(), c.opens ? 1 : 0) << "button " << c.button;
        // Either way the pointer is the default afterwards.
        EXPECT_EQ(appPointer(), AppPointer::Default) << "button " << c.button;
    }
}

TEST_F(URLLinkTest, TheBusyPointerShowsWhileOpening) {
    AppPointer pointerWhileOpening = AppPointer::Default;
    opener.whileOpening = [&] { pointerWhileOpening = appPointer(); };
    link.setURL(QStringLiteral("https://example.test/"));
    link.lblURL_MouseDown(1, 0, 0, 0);
    EXPECT_EQ(pointerWhileOpening, AppPointer::Hourglass);
    EXPECT_EQ(appPointer(), AppPointer::Default);
}

TEST_F(URLLinkTest, CancelStopsTheOpeningAndLeavesThePointer) {
    link.setURL(QStringLiteral("https://example.test/"));
    // Cancelling returns before the pointer is reset, so the Hourglass set here is still shown
    // afterwards.
    onGoToURL([](QString&, bool& cancel) { cancel = true; });
    setAppPointer(AppPointer::Hourglass);
    link.lblURL_MouseDown(1, 0, 0, 0);
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_EQ(appPointer(), AppPointer::Hourglass);
}

TEST_F(URLLinkTest, TheHandlersTargetIsOpenedWhileThePropertyKeepsItsValue) {
    link.setURL(QStringLiteral("https://example.test/a"));
    QString seen;
    bool cancelSeen = true;
    onGoToURL([&](QString& url, bool& cancel) {
        seen = url;
        cancelSeen = cancel;
        url = QStringLiteral("https://example.test/b");
    });
    link.lblURL_MouseDown(1, 0, 0, 0);
    EXPECT_EQ(seen, QStringLiteral("https://example.test/a"));
    EXPECT_FALSE(cancelSeen);
    EXPECT_EQ(opener.opened, QStringList{QStringLiteral("https://example.test/b")});
    // The handler's "b" is what gets opened, but the URL property still reads "a".
    EXPECT_EQ(link.URL(), QStringLiteral("https://example.test/a"));
}

TEST_F(URLLinkTest, AFailedStartIsReportedWithTheOpenedTarget) {
    opener.fails = true;
    link.setURL(QStringLiteral("https://example.test/a"));
    onGoToURL([](QString& url, bool&) { url = QStringLiteral("x y"); });
    link.lblURL_MouseDown(1, 0, 0, 0);
    ASSERT_EQ(boxes.shown.size(), 1);
    // The message names the target the handler left ("x y"), not the URL property. It uses the
    // program title and no icon, and the pointer returns to default.
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Unable to load 'x y' : no handler (Error 2)"));
    EXPECT_EQ(boxes.shown[0].title, maker::programTitle());
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::None);
    EXPECT_EQ(appPointer(), AppPointer::Default);
}

TEST_F(URLLinkTest, TooltipShowsTheTargetOnlyWhenAskedTo) {
    const struct {
        bool show;
        const char* url;
        const char* tooltip;
    } cases[] = {{true, "https://a.test/", "https://a.test/"},
                 {true, "", ""},
                 {false, "https://a.test/", ""}};
    // The tooltip equals the target only while ShowToolTip is on, and an empty target gives an
    // empty tooltip either way.
    for (const auto& c : cases) {
        link.setShowToolTip(c.show);
        link.setURL(QString::fromLatin1(c.url));
        EXPECT_EQ(link.lblURL.toolTip(), QString::fromLatin1(c.tooltip)) << c.show << c.url;
    }
    // Turning it on shows the target already set.
    link.setShowToolTip(false);
    link.setURL(QStringLiteral("https://b.test/"));
    link.setShowToolTip(true);
    EXPECT_EQ(link.lblURL.toolTip(), QStringLiteral("https://b.test/"));
}

TEST_F(URLLinkTest, ALongerTextWidensTheLabelButNotTheControl) {
    // The control keeps its 40 by 14 size while the inner label grows to fit the text. The label
    // stays at the origin, is underlined and carries the link pointer.
    link.resize(40, 14);
    link.setText(QStringLiteral("A text much wider than forty pixels"));
    EXPECT_EQ(link.size(), QSize(40, 14));
    EXPECT_GT(link.lblURL.width(), 40);
    EXPECT_EQ(link.lblURL.pos(), QPoint(0, 0));
    EXPECT_TRUE(link.lblURL.font().underline());
    EXPECT_EQ(link.lblURL.cursor().hotSpot(), QPoint(13, 5));
}

TEST_F(URLLinkTest, StoredFormLeavesOutDefaults) {
    PropertyBag empty;
    // With every property at its default, nothing is written.
    link.WriteProperties(empty);
    EXPECT_EQ(empty.size(), 0);

    link.setText(QStringLiteral("Manual"));
    link.setURL(QStringLiteral("https://m.test/"));
    PropertyBag some;
    link.WriteProperties(some);
    EXPECT_EQ(some.toMap(), (QVariantMap{{QStringLiteral("Text"), QStringLiteral("Manual")},
                                         {QStringLiteral("URL"), QStringLiteral("https://m.test/")}}));

    link.setShowToolTip(true);
    PropertyBag all;
    link.WriteProperties(all);
    // Reading with a lower-case key still finds the ShowToolTip value that was written.
    EXPECT_EQ(all.read(QStringLiteral("showtooltip")), QVariant(true));
}

TEST_F(URLLinkTest, ReadPropertiesTakesKeysInAnyCase) {
    // Keys match regardless of case, and the string "True" reads as true. The tooltip then shows
    // the target.
    link.ReadProperties(PropertyBag({{QStringLiteral("text"), QStringLiteral("Manual")},
                                     {QStringLiteral("url"), QStringLiteral("https://m.test/")},
                                     {QStringLiteral("SHOWTOOLTIP"), QStringLiteral("True")}}));
    EXPECT_EQ(link.Text(), QStringLiteral("Manual"));
    EXPECT_EQ(link.URL(), QStringLiteral("https://m.test/"));
    EXPECT_TRUE(link.ShowToolTip());
    EXPECT_EQ(link.lblURL.toolTip(), QStringLiteral("https://m.test/"));
}

TEST_F(URLLinkTest, AnUnreadableValueResetsEveryProperty) {
    // Neither a non-boolean word nor a list can be read as ShowToolTip. Either one also resets the
    // Text and URL read in the same call.
    const QVariant unreadable[] = {QStringLiteral("maybe"), QVariant(QVariantList{1, 2})};
    for (const QVariant& value : unreadable) {
        link.ReadProperties(PropertyBag({{QStringLiteral("Text"), QStringLiteral("Manual")},
                                         {QStringLiteral("URL"), QStringLiteral("https://m.test/")},
                                         {QStringLiteral("ShowToolTip"), value}}));
        EXPECT_EQ(link.Text(), QString());
        EXPECT_EQ(link.URL(), QString());
        EXPECT_FALSE(link.ShowToolTip());
    }
}

TEST(LinkPointer, IsAHandClickingWithItsFingertip) {
    test::ensureApplication();
    // The pointer is a 32 by 32 cursor with its hot spot at the fingertip.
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
