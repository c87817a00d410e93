#include "bridge/device_to_companion.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <thread>

#include "support/fakes.h"
#include "support/frames.h"
#include "support/test_access.h"
#include "wire/outbound_frames.h"

namespace quillmere {
namespace {

using test::FakeDataSocket;
using test::FakeSerialPort;

// The path alone, over a port that is open: whoever keeps the port is not needed for the data.
class DeviceToCompanionTest : public ::testing::Test, protected test::WithApplication {
  protected:
    DeviceToCompanionTest() { comm.open(); }

    // Lets the event loop run until the path has sent `frames` frames in all.
    bool framesSent(qsizetype frames) {
        return test::waitFor([&] { return data.sent.size() >= frames; });
    }
    // Lets the event loop run until the settle of a burst has begun.
    bool settling() {
        return test::waitFor([&] { return path.isSettling(); });
    }

    FakeSerialPort comm;
    FakeDataSocket data;
    DeviceToCompanion path{comm, data};
};

TEST_F(DeviceToCompanionTest, BurstAndWhatArrivesDuringTheSettleBecomeOneFrame) {
    data.accepted = 1;
    comm.receive("AB");
    comm.receive("C");  // reported once: the first report is still pending
    ASSERT_TRUE(settling());
    comm.receive(QByteArray("\r\0", 2));
    ASSERT_TRUE(framesSent(1));
    EXPECT_EQ(data.sent[0], encodeFrame(QByteArray("ABC\r\0", 5)));
    EXPECT_FALSE(comm.hasInput());
    EXPECT_FALSE(path.isSettling());
}

// The settle is a timer: the event loop goes on serving everything else while a burst settles.
TEST_F(DeviceToCompanionTest, TheSettleHoldsNothingElseBack) {
    data.accepted = 1;
    comm.receive("burst");
    ASSERT_TRUE(settling());
    bool servedMeanwhile = false;
    QTimer::singleShot(0, [&] { servedMeanwhile = data.sent.isEmpty(); });
    ASSERT_TRUE(framesSent(1));
    EXPECT_TRUE(servedMeanwhile);
}

TEST_F(DeviceToCompanionTest, ALongStreamIsCutIntoFramesThatJoinBackWhole) {
    TestAccess::settleTimer(path).setInterval(20);
    data.accepted = 1;
    QByteArray stream;
    for (int piece = 0; piece < 40; ++piece) {
        const QByteArray bytes(7, char('a' + piece % 26));
        stream += bytes;
        comm.receive(bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(test::waitFor([&] { return !comm.hasInput() && !path.isSettling(); }));
    QByteArray carried;
    for (const QByteArray& frame : std::as_const(data.sent)) {
        const QList<QByteArray> bursts = test::parseFrames(frame);
        ASSERT_EQ(bursts.size(), 1);
        carried += bursts[0];
    }
    EXPECT_EQ(carried, stream);
    EXPECT_GT(data.sent.size(), 1) << "a stream longer than the settle is cut";
}

TEST_F(DeviceToCompanionTest, ThePathWaitsWhileMoreThanTheLastFrameIsStillLeaving) {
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
    EXPECT_FALSE(path.isSettling());
    EXPECT_TRUE(comm.hasInput());

    // Each step the companion catches up brings the path back.
    data.unsent = data.sent[1].size();
    emit data.bytesSent();
    ASSERT_TRUE(framesSent(3));
    EXPECT_EQ(data.sent[2], encodeFrame("three"));
}

TEST_F(DeviceToCompanionTest, BurstWithoutCompanionIsDroppedAndTheNextOneSent) {
    comm.receive("lost");
    ASSERT_TRUE(test::waitFor([&] { return !comm.hasInput(); }));
    data.accepted = 1;
    comm.receive("kept");
    ASSERT_TRUE(framesSent(1));
    EXPECT_EQ(data.sent[0], encodeFrame("kept"));
}

TEST_F(DeviceToCompanionTest, APortClosedDuringTheSettleSendsNothing) {
    data.accepted = 1;
    comm.receive("gone");
    ASSERT_TRUE(settling());
    comm.close();
    ASSERT_TRUE(test::waitFor([&] { return !path.isSettling(); }));
    EXPECT_TRUE(data.sent.isEmpty());
}

// Only a frame the data socket queued for a companion counts as sent, not one it dropped because
// the companion had gone before the link let go of its connection.
TEST_F(DeviceToCompanionTest, OnlyBurstsQueuedForACompanionCountAsSent) {
    const struct {
        const char* name;
        qint32 accepted;
        bool peerGone;
        bool counted;
    } cases[] = {
        {"no companion", 0, false, false},
        {"a companion that has gone", 1, true, false},
        {"a companion", 1, false, true},
    };
    TestAccess::settleTimer(path).setInterval(1);
    qint64 counted = 0;
    QObject::connect(&path, &DeviceToCompanion::burstSent,
                     [&counted](qint64 bytes) { counted += bytes; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data.accepted = c.accepted;
        data.peerGone = c.peerGone;
        counted = 0;
        comm.receive("burst");
        ASSERT_TRUE(test::waitFor([&] { return !comm.hasInput(); }));
        EXPECT_EQ(counted, c.counted ? 5 : 0);
    }
}

// At the end of the program a burst that is settling is left where it is.
TEST_F(DeviceToCompanionTest, StopEndsTheSettle) {
    data.accepted = 1;
    comm.receive("late");
    ASSERT_TRUE(settling());
    path.stop();
    EXPECT_FALSE(path.isSettling());
    EXPECT_TRUE(comm.hasInput());
}

}  // namespace
}  // namespace quillmere
