/*
 * Tests SerialLink over a fake serial port and a fake data socket: reopening the port from the
 * number and settings text, the status label that follows, and retries after a failure. Further
 * cases cover the poll that gathers the serial bytes waiting, lets them settle through an injected
 * clock and sends them to the companion as one encoded frame. SteppingClock replaces the real wait
 * clock so a test can count clock readings and feed bytes while the wait pauses. waitSeconds is
 * tested alone for when it ends.
 */
#include "links/serial_link.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "support/fakes.h"
#include "wire/outbound_frames.h"

namespace quillmere {
namespace {

using test::FakeDataSocket;
using test::FakeSerialPort;

// A clock that advances by a fixed step per reading and lets a test act while the wait pauses.
struct SteppingClock {
    float now = 1000.0f;
    float step = 0.01f;
    // Counts clock readings; an unchanged count shows that no settle wait was spent.
    int readings = 0;
    // Run at each pause of the wait; tests use it to make bytes arrive mid-settle.
    std::function<void()> duringPause;

    // The returned lambdas capture this, so the SteppingClock must outlive the WaitClock; the
    // fixture declares time before link for that.
    WaitClock clock() {
        // Each reading advances now by step before returning it, so readings 1, 2, 3 return about
        // 1000.01, 1000.02, 1000.03.
        return {[this] {
                    ++readings;
                    return now += step;
                },
                [this](double) {
                    if (duringPause) duringPause();
                }};
    }
};

class SerialLinkTest : public ::testing::Test, protected test::WithApplication {
  protected:
    MainControls controls;
    FakeSerialPort comm;
    FakeDataSocket data;
    SteppingClock time;
    // Declared after the controls, port, socket and clock it is given, so those are built before
    // it and destroyed after it.
    SerialLink link{controls, comm, data, time.clock()};
};

struct PortNumberCase {
    const char* text;
    bool opens;
    qint16 port;  // the component's port afterwards
};

class ReopenPortNumbers : public SerialLinkTest,
                          public ::testing::WithParamInterface<PortNumberCase> {};

TEST_P(ReopenPortNumbers, ReadsTheNumberTextAndShowsTheOutcome) {
    // A known earlier number shows what a text that does not open leaves behind.
    comm.setComNumber(7);
    controls.comNumberEdit.setText(QString::fromLatin1(GetParam().text));
    link.reopenPort();  // also when the text did not change
    const bool opened = GetParam().opens;
    EXPECT_EQ(controls.portStatusLabel.caption(), opened ? "PORT OPEN" : "PORT ERROR");
    EXPECT_EQ(controls.portStatusLabel.backColor(), opened ? look::kGreen : look::kRed);
    EXPECT_EQ(comm.isOpen(), opened);
    EXPECT_EQ(comm.comNumber(), GetParam().port);
}

// The text is read leniently: a leading space is skipped, trailing letters are ignored, halves
// round to the even number (2.5 to 2, 3.5 to 4), and &H marks hex. "70000" does not fit a qint16
// and keeps 7; "" gives 0; "-2" is stored but does not open.
INSTANTIATE_TEST_SUITE_P(
    Table, ReopenPortNumbers,
    ::testing::Values(PortNumberCase{"", false, 0}, PortNumberCase{"70000", false, 7},
                      PortNumberCase{" 3", true, 3}, PortNumberCase{"3x", true, 3},
                      PortNumberCase{"2.5", true, 2}, PortNumberCase{"3.5", true, 4},
                      PortNumberCase{"&H10", true, 16}, PortNumberCase{"-2", false, -2}));

TEST_F(SerialLinkTest, EveryKeystrokeReopensThePort) {
    QStringList statuses;
    QObject::connect(&controls.portStatusLabel, &CaptionLabel::changed,
                     [&] { statuses << controls.portStatusLabel.caption(); });
    controls.comNumberEdit.setText("");
    controls.comNumberEdit.setText("1");
    controls.comNumberEdit.setText("12");
    EXPECT_EQ(statuses, QStringList({"PORT OPEN", "PORT ERROR", "PORT OPEN", "PORT OPEN"}));
    // The empty text opens nothing, so only 1 and 12 reach the port.
    EXPECT_EQ(comm.openedPorts, QList<qint16>({1, 12}));
    EXPECT_EQ(controls.portStatusLabel.caption(), "PORT OPEN");
}

TEST_F(SerialLinkTest, SettingsChangeAppliesTheNumberAgainAndRecoversAfterCorrection) {
    // The rejected settings use the letter O for zero; the corrected ones reopen the same port 4,
    // so it appears twice.
    comm.acceptsSettings = [](const QString& s) { return s.startsWith("9600"); };
    controls.comNumberEdit.setText("4");
    controls.comSettingsEdit.setText("96OO,N,8,1");
    EXPECT_EQ(controls.portStatusLabel.caption(), "PORT ERROR");
    EXPECT_FALSE(comm.isOpen());
    controls.comSettingsEdit.setText("9600,E,7,1");
    EXPECT_EQ(controls.portStatusLabel.caption(), "PORT OPEN");
    EXPECT_EQ(comm.openedPorts, QList<qint16>({4, 4}));
}

TEST_F(SerialLinkTest, FailedPortIsRetriedUntilItOpens) {
    comm.opens = false;
    // A 10 ms retry lets waitFor see a retry succeed while the event loop runs.
    link.setRetryInterval(10);
    link.reopenPort();
    EXPECT_EQ(controls.portStatusLabel.caption(), "PORT ERROR");
    comm.opens = true;
    EXPECT_TRUE(test::waitFor([&] { return controls.portStatusLabel.caption() == "PORT OPEN"; }));
}

TEST_F(SerialLinkTest, DeviceFailureShowsPortError) {
    link.reopenPort();
    comm.opens = false;
    emit comm.deviceFailed("gone");
    EXPECT_EQ(controls.portStatusLabel.caption(), "PORT ERROR");
}

TEST_F(SerialLinkTest, ADeviceThatFailsAgainAtOnceWaitsForTheRetry) {
    link.setRetryInterval(60000);  // no retry during the test
    link.reopenPort();
    emit comm.deviceFailed("gone");
    // The first failure reopens at once: the first open plus this one make 2.
    EXPECT_EQ(comm.openedPorts.size(), 2) << "one attempt at once";
    EXPECT_EQ(controls.portStatusLabel.caption(), "PORT OPEN");

    // A second failure within the retry interval gets no immediate attempt and waits for the
    // timer.
    emit comm.deviceFailed("gone again");
    EXPECT_EQ(comm.openedPorts.size(), 2);
    EXPECT_FALSE(comm.isOpen());
    EXPECT_EQ(controls.portStatusLabel.caption(), "PORT ERROR");
}

TEST_F(SerialLinkTest, ADeviceThatWorkedForARetryIntervalIsReopenedAtOnceAgain) {
    link.setRetryInterval(50);
    link.reopenPort();
    for (int failure = 1; failure <= 3; ++failure) {
        emit comm.deviceFailed("gone");
        EXPECT_EQ(comm.openedPorts.size(), failure + 1);
        EXPECT_EQ(controls.portStatusLabel.caption(), "PORT OPEN");
        // Sleeping twice the 50 ms interval makes each failure follow a working interval, so each
        // is reopened at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(SerialLinkTest, PollWithNothingWaitingNeitherWaitsNorSends) {
    link.reopenPort();
    data.peer = 1;
    link.pollSerialPort();
    EXPECT_EQ(time.readings, 0);
    EXPECT_TRUE(data.sent.isEmpty());
}

TEST_F(SerialLinkTest, BurstAndWhatArrivesDuringTheSettleBecomeOneFrame) {
    link.reopenPort();
    data.peer = 1;
    comm.receive("AB");
    int pauses = 0;
    time.duringPause = [&] {
        // Explicit length 2 keeps the NUL byte in the frame.
        if (++pauses == 3) comm.receive(QByteArray("\r\0", 2));
    };
    link.pollSerialPort();
    ASSERT_EQ(data.sent.size(), 1);
    EXPECT_EQ(data.sent[0], encodeFrame(QByteArray("AB\r\0", 4)));
    EXPECT_FALSE(comm.hasInput());
}

TEST_F(SerialLinkTest, WaitingBytesStartThePollThroughTheEventLoop) {
    link.reopenPort();
    data.peer = 1;
    comm.receive("x");
    // Both arrivals are sent in the single frame "xy".
    comm.receive("y");  // reported once: the first report is still pending
    ASSERT_TRUE(test::waitFor([&] { return !data.sent.isEmpty(); }));
    ASSERT_EQ(data.sent.size(), 1);
    EXPECT_EQ(data.sent[0], encodeFrame("xy"));
}

TEST_F(SerialLinkTest, ThePollWaitsWhileMoreThanTheLastFrameIsStillLeaving) {
    link.reopenPort();
    data.peer = 1;
    comm.receive("one");
    link.pollSerialPort();
    ASSERT_EQ(data.sent.size(), 1);

    // Only the last frame leaving: the next burst settles meanwhile.
    data.unsent = data.sent[0].size();
    comm.receive("two");
    link.pollSerialPort();
    ASSERT_EQ(data.sent.size(), 2);

    // More than that: the bytes stay in the port, and no settle is spent.
    data.unsent = data.sent[1].size() + 1;
    comm.receive("three");
    const int readings = time.readings;
    link.pollSerialPort();
    EXPECT_EQ(data.sent.size(), 2);
    EXPECT_EQ(time.readings, readings);
    EXPECT_TRUE(comm.hasInput());

    // Back to only the last frame leaving: the held bytes now go out as the third frame.
    data.unsent = data.sent[1].size();
    link.pollSerialPort();
    ASSERT_EQ(data.sent.size(), 3);
    EXPECT_EQ(data.sent[2], encodeFrame("three"));
}

TEST_F(SerialLinkTest, BurstWithoutCompanionIsDroppedAndPollingGoesOn) {
    link.reopenPort();
    comm.receive("lost");
    link.pollSerialPort();
    EXPECT_FALSE(comm.hasInput());
    // peer 0 meant no companion: the burst was drained and dropped.
    data.peer = 1;
    comm.receive("kept");
    link.pollSerialPort();
    ASSERT_EQ(data.sent.size(), 1);
    EXPECT_EQ(data.sent[0], encodeFrame("kept"));
}

// Only a frame the data socket queued for a companion counts as sent, not one it dropped because
// the companion had gone before the link let go of its connection.
TEST_F(SerialLinkTest, OnlyBurstsQueuedForACompanionCountAsSent) {
    const struct {
        const char* name;
        qint32 peer;
        bool peerGone;
        bool counted;
    } cases[] = {
        {"no companion", 0, false, false},
        {"a companion that has gone", 1, true, false},
        {"a companion", 1, false, true},
    };
    link.reopenPort();
    qint64 counted = 0;
    QObject::connect(&link, &SerialLink::burstSent, [&counted](qint64 bytes) { counted += bytes; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data.peer = c.peer;
        // peerGone makes the socket drop the frame instead of queueing it.
        data.peerGone = c.peerGone;
        counted = 0;
        comm.receive("burst");
        link.pollSerialPort();
        EXPECT_FALSE(comm.hasInput());
        // 5 is the length of "burst".
        EXPECT_EQ(counted, c.counted ? 5 : 0);
    }
}

TEST(WaitSeconds, EndsWhenTheDelayHasPassed) {
    float now = 500.0f;
    int pauses = 0;
    // Each pause advances now by 0.01, so 0.1 s takes about ten pauses; float rounding allows the
    // 0.0999 bound and an eleventh pause.
    waitSeconds(0.1, {[&] { return now; },
                      [&](double) {
                          ++pauses;
                          now += 0.01f;
                      }});
    EXPECT_GE(now - 500.0f, 0.0999f);
    EXPECT_LE(pauses, 11);
}

TEST(WaitSeconds, EndsEarlyWhenTheClockPassesMidnight) {
    // Starting 0.05 s before 86400, steps of 0.02 wrap the clock to 0 within three pauses; the
    // wait must end at the wrap instead of waiting for 0.1 s to pass.
    float now = 86399.95f;
    int pauses = 0;
    waitSeconds(0.1, {[&] { return now; },
                      [&](double) {
                          ++pauses;
                          now += 0.02f;
                          if (now >= 86400.0f) now = 0.0f;
                      }});
    EXPECT_EQ(now, 0.0f);
    EXPECT_LE(pauses, 3);
}

}  // namespace
}  // namespace quillmere
