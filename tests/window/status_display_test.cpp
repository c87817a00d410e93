/*
 * Tests the status display. It covers the link label's colour for each link state, the
 * seconds-without-companion counter and the error banner over ticks and link changes, the support
 * message box behind the help picture, and the manual picture opening its link. The fixture wires
 * listen and data sockets, a serial port, a gate and a network link together. The status() helper
 * drives the link into a named state through socket signals and network calls, then asserts that
 * the link reports that word, so every case starts from a state the link itself reached.
 */
#include "window/status_display.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "bridge/maker.h"
#include "support/window/widget_fakes.h"
#include "support/window/window_test_access.h"
#include "window/app_look.h"

namespace quillmere {
namespace {

struct StatusDisplayTest : test::WithWidgets, ::testing::Test {
    StatusDisplayTest() { comm.open(); }

    test::FakeListenSocket listener;
    test::FakeDataSocket data;
    test::FakeSerialPort comm;
    MainControls controls;
    Picture help{QStringLiteral("help.svg")};
    Picture manualPicture{QStringLiteral("pdf.svg")};
    test::RecordingShellOpener opener;
    test::RecordingMessageBoxes boxes;
    LinkLabel manual{opener, boxes};
    Gate gate{listener, listener, data};
    CompanionToDevice toDevice{gate, comm};
    NetworkLink network{listener, data, gate};
    // display is declared last, so every object it refers to is constructed before it and
    // destroyed after it.
    StatusDisplay display{controls, network, help, manualPicture, manual, boxes};

    // Brings the link into the state the word names, as its sockets and the user do.
    void status(const char* shown) {
        const QString state = QString::fromLatin1(shown);
        if (state == "CONNECT") {
            emit data.connected();
        } else if (state == "LISTEN") {
            emit listener.closed();
            network.startListening();
        } else if (state == "-----") {
            listener.localIP.clear();  // not listening yet: no address to listen on
            network.startListening();
            // The address is restored so that later LISTEN steps can listen again.
            listener.localIP = "127.0.0.1";
        } else if (state == "RESET") {
            network.requestReset();
        } else if (state == "CLOSE") {
            emit listener.closed();
        } else {
            ASSERT_EQ(state, "ERROR");
            emit listener.error("x");
        }
        // If the setup did not reach the named state, the case stops here instead of checking
        // colours or counters for the wrong state.
        ASSERT_EQ(word(network.status().state), state);
    }
    bool bannerShown() const { return !controls.errorBanner.isHidden(); }
};

TEST_F(StatusDisplayTest, OnlyAConnectedLinkIsGreen) {
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    // Only CONNECT is green, and "-----" keeps the palette's button face. Every other state is
    // red.
    const struct {
        const char* caption;
        QColor back;
    } cases[] = {
        {"CONNECT", QColor(0, 255, 0)}, {"-----", buttonFace},        {"LISTEN", QColor(255, 0, 0)},
        {"RESET", QColor(255, 0, 0)},   {"CLOSE", QColor(255, 0, 0)}, {"ERROR", QColor(255, 0, 0)},
    };
    for (const auto& c : cases) {
        status("CONNECT");  // a different colour before each case
        status(c.caption);
        EXPECT_EQ(controls.linkStatusLabel.backgroundColor(), c.back) << "'" << c.caption << "'";
    }
}

// A run of ticks and link changes: each step sets the link status (when given), ticks, and
// states what the counter and the banner are afterwards.
struct Step {
    const char* status;  // nullptr: unchanged
    // ticks is how many times onSecondPassed is called; counter and banner are the expected values
    // after those ticks.
    int ticks;
    int counter;
    bool banner;
};

struct Scenario {
    const char* name;
    int initialCounter;
    QList<Step> steps;
};

TEST_F(StatusDisplayTest, BannerCounterOverTicksAndLinkStates) {
    // Trace of the first scenario: LISTEN plus one tick gives 1, and nine more ticks give 10 with
    // the banner still hidden. The eleventh tick shows the banner while the counter stays at 10.
    // In the second scenario the counter holds at 5 through three connected ticks, then climbs
    // again after CLOSE. In the third, CONNECT hides the banner without resetting a full counter,
    // and ERROR shows it again only at the next tick.
    const Scenario scenarios[] = {
        {"no connection: shown at the eleventh tick",
         0,
         {{"LISTEN", 1, 1, false},
          {nullptr, 9, 10, false},
          {nullptr, 1, 10, true},
          {nullptr, 5, 10, true}}},
        {"connect between the fifth and sixth tick",
         0,
         {{"LISTEN", 5, 5, false},
          {"CONNECT", 3, 5, false},
          {"CLOSE", 5, 10, false},
          {nullptr, 1, 10, true}}},
        {"counter full: a connection hides, a drop shows at the next tick",
         10,
         {{"LISTEN", 1, 10, true},
          {"CONNECT", 0, 10, false},
          {nullptr, 4, 10, false},
          {"ERROR", 0, 10, false},
          {nullptr, 1, 10, true}}},
        {"CONNECT while hidden leaves it hidden",
         3,
         {{"CONNECT", 0, 3, false}, {"CONNECT", 2, 3, false}}},
        {"ticks while CONNECT change nothing, whatever the counter",
         7,
         {{"CONNECT", 20, 7, false}}},
        {"the status word -----  counts like any other", 0, {{"-----", 2, 2, false}}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // Each scenario sets its own starting counter and hides the banner, so counter and banner
        // values do not carry over between scenarios.
        WindowTestAccess::setSecondsWithoutCompanion(display, scenario.initialCounter);
        controls.errorBanner.hide();
        int stepNumber = 0;
        for (const Step& step : scenario.steps) {
            ++stepNumber;
            if (step.status) status(step.status);
            for (int i = 0; i < step.ticks; ++i) display.onSecondPassed();
            EXPECT_EQ(display.secondsWithoutCompanion(), step.counter) << "step " << stepNumber;
            EXPECT_EQ(bannerShown(), step.banner) << "step " << stepNumber;
        }
    }
}

TEST_F(StatusDisplayTest, TheColourRuleNeverShowsTheBannerNorTouchesTheCounter) {
    // A full counter with no tick: changing the link state alone must neither show the banner nor
    // move the counter.
    WindowTestAccess::setSecondsWithoutCompanion(display, 10);
    for (const char* caption : {"LISTEN", "-----", "ERROR"}) {
        status(caption);
        EXPECT_FALSE(bannerShown()) << caption;
        EXPECT_EQ(display.secondsWithoutCompanion(), 10);
    }
}

TEST_F(StatusDisplayTest, SupportBoxEndsWithAnEmptyLine) {
    help.clicked();
    ASSERT_EQ(boxes.shown.size(), 1);
    const auto& box = boxes.shown.first();
    EXPECT_EQ(box.title, QStringLiteral("Request Customize option"));
    EXPECT_EQ(box.buttons, MessageBoxes::Buttons::Ok);
    EXPECT_EQ(box.icon, MessageBoxes::Icon::None);
    const QStringList lines = box.text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 7);  // five lines, the empty one, and nothing after the last CR LF
    EXPECT_EQ(lines[0], QStringLiteral("Custom Software Development"));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("business needs. ")));
    EXPECT_EQ(lines[4], QStringLiteral("Contact by email: ") + maker::supportEmail());
    EXPECT_EQ(lines[5], QString());
    EXPECT_EQ(lines[6], QString());
    // The help box only informs the user; it opens no link.
    EXPECT_TRUE(opener.opened.isEmpty());
}

TEST_F(StatusDisplayTest, ManualPictureOpensTheManualLink) {
    manual.setUrl(QStringLiteral("https://example.test/m.pdf"));
    AppPointer pointerWhileOpening = AppPointer::Default;
    // whileOpening runs inside the opener's call, so it captures the pointer during the open. The
    // pointer must be Wait then and Default again afterwards.
    opener.whileOpening = [&] { pointerWhileOpening = appPointer(); };
    manualPicture.clicked();
    EXPECT_EQ(opener.opened, QStringList{QStringLiteral("https://example.test/m.pdf")});
    EXPECT_EQ(pointerWhileOpening, AppPointer::Wait);
    EXPECT_EQ(appPointer(), AppPointer::Default);

    // A target that cannot be opened is told as the link tells it.
    opener.fails = true;
    manualPicture.clicked();
    EXPECT_EQ(opener.opened.size(), 2);
    ASSERT_EQ(boxes.shown.size(), 1);
    // The message shows the target, the failure text and its number, in the same format the URL
    // link uses.
    EXPECT_EQ(boxes.shown[0].text,
              QStringLiteral("Unable to load 'https://example.test/m.pdf' : no handler (Error 2)"));
    // The manual picture carries the link pointer, whose hot spot at (13, 5) is checked in the
    // LinkPointer test.
    EXPECT_EQ(manualPicture.cursor().hotSpot(), QPoint(13, 5));
}

}  // namespace
}  // namespace quillmere
