#include "bridge/serial_link.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <thread>

#include "support/fakes.h"
#include "support/frames.h"
#include "wire/outbound_frames.h"

namespace quillmere {
namespace {

using test::FakeDataSocket;
using test::FakeSerialPort;

class SerialLinkTest : public ::testing::Test, protected test::WithApplication {
  protected:
    QString status() const { return word(link.status().state); }
    // Lets the event loop run until the link has sent `frames` frames in all.
    bool framesSent(qsizetype frames) {
        return test::waitFor([&] { return data.sent.size() >= frames; });
    }
    // Lets the event loop run until the settle of a burst has begun.
    bool settling() {
        return test::waitFor([&] { return link.isSettling(); });
    }

    FakeSerialPort comm;
    FakeDataSocket data;
    SerialLink link{comm, data};
};

struct PortNumberCase {
    const char* text;
    bool opens;
    qint16 port;  // the component's port afterwards
};

class ReopenPortNumbers : public SerialLinkTest,
                          public ::testing::WithParamInterface<PortNumberCase> {};

TEST_P(ReopenPortNumbers, ReadsTheNumberTextAndShowsTheOutcome) {
    comm.setComNumber(7);
    link.setComNumberText(QString::fromLatin1(GetParam().text));
    link.reopenPort();  // also when the text did not change
    const bool opened = GetParam().opens;
    EXPECT_EQ(status(), opened ? "PORT OPEN" : "PORT ERROR");
    EXPECT_EQ(comm.isOpen(), opened);
    EXPECT_EQ(comm.comNumber(), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReopenPortNumbers,
    ::testing::Values(PortNumberCase{"", false, 0}, PortNumberCase{"70000", false, 7},
                      PortNumberCase{" 3", true, 3}, PortNumberCase{"3x", true, 3},
                      PortNumberCase{"2.5", true, 2}, PortNumberCase{"3.5", true, 4},
                      PortNumberCase{"&H10", true, 16}, PortNumberCase{"-2", false, -2}));

TEST_F(SerialLinkTest, AnEditOpensThePortOnceItHasSettled) {
    QStringList statuses;
    QStringList texts;
    QObject::connect(&link, &SerialLink::statusChanged, [&] { statuses << status(); });
    QObject::connect(&link, &SerialLink::comNumberTextChanged,
                     [&](const QString& text) { texts << text; });
    link.setEditSettleInterval(20);
    // Deleting the "1" and typing "1", "2" quickly: COM 1 is never opened on the way.
    for (const char* typed : {"", "1", "12", "12"}) link.setComNumberText(typed);
    EXPECT_TRUE(comm.openedPorts.isEmpty()) << "nothing opens before the edit settles";
    ASSERT_TRUE(test::waitFor([&] { return !link.isEditPending(); }));
    EXPECT_EQ(statuses, QStringList({"PORT OPEN"}));
    EXPECT_EQ(texts, QStringList({"", "1", "12"}));
    EXPECT_EQ(comm.openedPorts, QList<qint16>({12}));
    EXPECT_EQ(link.status().reason, "COM 12 = /dev/fake12, 9600,N,8,1");
}

TEST_F(SerialLinkTest, SettingsForTheOpenDeviceApplyWithoutClosingIt) {
    const auto edit = [&](const char* settings) {
        link.setSettingsText(settings);
        ASSERT_TRUE(test::waitFor([&] { return !link.isEditPending(); }));
    };
    link.setEditSettleInterval(0);
    link.reopenPort();
    edit("19200,e,7,1");
    EXPECT_EQ(status(), "PORT OPEN");
    EXPECT_EQ(comm.openedPorts, QList<qint16>({1})) << "kept open";
    EXPECT_EQ(comm.settingsWhileOpen, QList<SerialSettings>({{19200, 'E', 7, 1}}));
    EXPECT_EQ(link.status().reason, "COM 1 = /dev/fake1, 19200,e,7,1");

    // Settings the device refuses while open: it is reopened, and shows why it cannot be.
    comm.acceptsSettings = [](const SerialSettings& s) { return s.baud == 9600; };
    for (const char* unusable : {"38400,N,8,1", "96OO,N,8,1"}) {
        edit(unusable);
        EXPECT_EQ(status(), "PORT ERROR");
        EXPECT_FALSE(comm.isOpen());
    }
    EXPECT_EQ(link.status().reason, "settings \"96OO,N,8,1\" cannot be used");
    edit("9600,e,7,1");
    EXPECT_EQ(status(), "PORT OPEN");
    EXPECT_EQ(comm.settings(), (SerialSettings{9600, 'E', 7, 1}));
    EXPECT_EQ(comm.openedPorts, QList<qint16>({1, 1}));

    // Another device, or the number and the settings together: reopened.
    link.setComNumberText("4");
    edit("9600,N,8,1");
    EXPECT_EQ(comm.openedPorts, QList<qint16>({1, 1, 4}));
    EXPECT_EQ(comm.settingsWhileOpen.size(), 1);
}

TEST_F(SerialLinkTest, WhatTheDeviceRefusesOfTheLineControlIsToldOnce) {
    QStringList refusals;
    QObject::connect(&link, &SerialLink::lineRefused,
                     [&](const QString& text) { refusals << text; });
    comm.refusesLines = "the device could not hold DTR low (Inappropriate ioctl for device)";
    link.reopenPort();
    link.reopenPort();
    EXPECT_EQ(status(), "PORT OPEN");
    EXPECT_EQ(refusals, QStringList({"COM 1 = /dev/fake1: the device could not hold DTR low "
                                     "(Inappropriate ioctl for device)"}));
}

TEST_F(SerialLinkTest, FailedPortIsRetriedUntilItOpens) {
    comm.opens = false;
    link.setRetryInterval(10);
    link.reopenPort();
    EXPECT_EQ(status(), "PORT ERROR");
    comm.opens = true;
    EXPECT_TRUE(test::waitFor([&] { return status() == "PORT OPEN"; }));
}

TEST_F(SerialLinkTest, DeviceFailureShowsPortError) {
    link.reopenPort();
    comm.opens = false;
    emit comm.deviceFailed("gone");
    EXPECT_EQ(status(), "PORT ERROR");
}

TEST_F(SerialLinkTest, ADeviceThatFailsAgainAtOnceWaitsForTheRetry) {
    link.setRetryInterval(60000);  // no retry during the test
    link.reopenPort();
    emit comm.deviceFailed("gone");
    EXPECT_EQ(comm.openedPorts.size(), 2) << "one attempt at once";
    EXPECT_EQ(status(), "PORT OPEN");

    emit comm.deviceFailed("gone again");
    EXPECT_EQ(comm.openedPorts.size(), 2);
    EXPECT_FALSE(comm.isOpen());
    EXPECT_EQ(status(), "PORT ERROR");
}

TEST_F(SerialLinkTest, ADeviceThatWorkedForARetryIntervalIsReopenedAtOnceAgain) {
    link.setRetryInterval(50);
    link.reopenPort();
    for (int failure = 1; failure <= 3; ++failure) {
        emit comm.deviceFailed("gone");
        EXPECT_EQ(comm.openedPorts.size(), failure + 1);
        EXPECT_EQ(status(), "PORT OPEN");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(SerialLinkTest, BurstAndWhatArrivesDuringTheSettleBecomeOneFrame) {
    link.reopenPort();
    data.accepted = 1;
    comm.receive("AB");
    comm.receive("C");  // reported once: the first report is still pending
    ASSERT_TRUE(settling());
    comm.receive(QByteArray("\r\0", 2));
    ASSERT_TRUE(framesSent(1));
    EXPECT_EQ(data.sent[0], encodeFrame(QByteArray("ABC\r\0", 5)));
    EXPECT_FALSE(comm.hasInput());
    EXPECT_FALSE(link.isSettling());
}

// The settle is a timer: the event loop goes on serving everything else while a burst settles.
TEST_F(SerialLinkTest, TheSettleHoldsNothingElseBack) {
    link.reopenPort();
    data.accepted = 1;
    comm.receive("burst");
    ASSERT_TRUE(settling());
    bool servedMeanwhile = false;
    QTimer::singleShot(0, [&] { servedMeanwhile = data.sent.isEmpty(); });
    ASSERT_TRUE(framesSent(1));
    EXPECT_TRUE(servedMeanwhile);
}

TEST_F(SerialLinkTest, ALongStreamIsCutIntoFramesThatJoinBackWhole) {
    link.setSettleInterval(20);
    link.reopenPort();
    data.accepted = 1;
    QByteArray stream;
    for (int piece = 0; piece < 40; ++piece) {
        const QByteArray bytes(7, char('a' + piece % 26));
        stream += bytes;
        comm.receive(bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(test::waitFor([&] { return !comm.hasInput() && !link.isSettling(); }));
    QByteArray carried;
    for (const QByteArray& frame : std::as_const(data.sent)) {
        const QList<QByteArray> bursts = test::parseFrames(frame);
        ASSERT_EQ(bursts.size(), 1);
        carried += bursts[0];
    }
    EXPECT_EQ(carried, stream);
    EXPECT_GT(data.sent.size(), 1) << "a stream longer than the settle is cut";
}

TEST_F(SerialLinkTest, TheLinkWaitsWhileMoreThanTheLastFrameIsStillLeaving) {
    link.reopenPort();
    data.accepted = 1;
    comm.receive("one");
    ASSERT_TRUE(framesSent(1));

    // Only the last frame leaving: the next burst settles meanwhile.
    data.unsent = data.sent[0].size();
    comm.receive("two");
    ASSERT_TRUE(framesSent(2));

    // More than that: the bytes stay in the port, and no settle begins.
    data.unsent = data.sent[1].size() + 1;
    comm.receive("three");
    QCoreApplication::processEvents();
    EXPECT_FALSE(link.isSettling());
    EXPECT_TRUE(comm.hasInput());

    // Each step the companion catches up brings the link back.
    data.unsent = data.sent[1].size();
    emit data.bytesSent();
    ASSERT_TRUE(framesSent(3));
    EXPECT_EQ(data.sent[2], encodeFrame("three"));
}

TEST_F(SerialLinkTest, BurstWithoutCompanionIsDroppedAndTheNextOneSent) {
    link.reopenPort();
    comm.receive("lost");
    ASSERT_TRUE(test::waitFor([&] { return !comm.hasInput(); }));
    data.accepted = 1;
    comm.receive("kept");
    ASSERT_TRUE(framesSent(1));
    EXPECT_EQ(data.sent[0], encodeFrame("kept"));
}

TEST_F(SerialLinkTest, APortClosedDuringTheSettleSendsNothing) {
    link.reopenPort();
    data.accepted = 1;
    comm.receive("gone");
    ASSERT_TRUE(settling());
    comm.setOpen(false);
    ASSERT_TRUE(test::waitFor([&] { return !link.isSettling(); }));
    EXPECT_TRUE(data.sent.isEmpty());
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
    link.setSettleInterval(1);
    link.reopenPort();
    qint64 counted = 0;
    QObject::connect(&link, &SerialLink::burstSent, [&counted](qint64 bytes) { counted += bytes; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data.accepted = c.peer;
        data.peerGone = c.peerGone;
        counted = 0;
        comm.receive("burst");
        ASSERT_TRUE(test::waitFor([&] { return !comm.hasInput(); }));
        EXPECT_EQ(counted, c.counted ? 5 : 0);
    }
}

}  // namespace
}  // namespace quillmere
