// The bridge over stand-ins for its parts: how it tells of what the links report.

#include "links/bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>

#include "support/fakes.h"
#include "support/frames.h"
#include "support/program.h"
#include "wire/wire_format.h"

namespace quillmere::test {
namespace {

const QByteArray kBad = "ab" + kPacketMarker.toByteArray();

class BridgeTest : public ::testing::Test, protected WithApplication {
  protected:
    BridgeTest() {
        fakes.comm.setOpen(true);
        emit fakes.listener.connectionRequest(1);
    }

    Sandbox sandbox;
    FakeBridgeParts fakes;
    Bridge bridge{std::move(fakes.parts)};
};

// One box at a time: a peer sending garbage must not stack boxes while one is up. What arrives
// meanwhile is handled as ever.
TEST_F(BridgeTest, ABadPacketIsToldInOneBoxAtATime) {
    fakes.data.arrive(packet("one") + kBad + packet("three"));
    ASSERT_EQ(fakes.boxes.shown.size(), 1);
    const RecordingMessageBoxes::Shown& box = fakes.boxes.shown[0];
    EXPECT_EQ(box.title, "Korvenstaler BAD version !");
    EXPECT_EQ(box.text, "Use Korvenstaler version 6.0A or more");
    EXPECT_EQ(box.icon, MessageBoxes::Icon::Error);
    EXPECT_EQ(box.buttons, MessageBoxes::Buttons::Ok);

    for (int i = 0; i < 3; ++i) fakes.data.arrive(packet("ok") + kBad);
    EXPECT_EQ(fakes.boxes.shown.size(), 1);
    EXPECT_EQ(fakes.comm.written, "oneokokok");
    fakes.boxes.close(MessageBoxes::Answer::Ok);
    fakes.data.arrive(kBad);
    EXPECT_EQ(fakes.boxes.shown.size(), 2);  // once closed, the next bad packet is told again
}

// After stop() nothing the parts raise reaches the links, the status lines or the boxes.
TEST_F(BridgeTest, AfterStopThePartsReachNobody) {
    bridge.openPort();
    fakes.data.arrive(packet("before"));
    QCoreApplication::processEvents();
    const QString linkStatus = statusText(bridge.network().status());
    const QString serialStatus = statusText(bridge.serial().status());
    const QByteArray written = fakes.comm.written;
    const qsizetype lines = fakes.lines.size();
    bridge.stop();

    const struct {
        const char* name;
        std::function<void()> raise;
    } events[] = {
        {"data", [&] { fakes.data.arrive(packet("after") + kBad); }},
        {"a connection request", [&] { emit fakes.listener.connectionRequest(2); }},
        {"a refusal", [&] { emit fakes.listener.refused("127.0.0.1:40009", "no"); }},
        {"a notice", [&] { emit fakes.listener.notice("anyone may write"); }},
        {"the listener closed", [&] { emit fakes.listener.closed(); }},
        {"a listener error", [&] { emit fakes.listener.error("gone"); }},
        {"the companion closed", [&] { emit fakes.data.closed(); }},
        {"a connection error", [&] { emit fakes.data.error("reset"); }},
        {"the port drained", [&] { emit fakes.comm.outputDrained(); }},
        {"serial bytes", [&] { fakes.comm.receive("12345"); }},
        {"the device failed", [&] { emit fakes.comm.deviceFailed("unplugged"); }},
    };
    for (const auto& e : events) {
        SCOPED_TRACE(e.name);
        e.raise();
        QCoreApplication::processEvents();
        EXPECT_EQ(statusText(bridge.network().status()), linkStatus);
        EXPECT_EQ(statusText(bridge.serial().status()), serialStatus);
        EXPECT_EQ(fakes.comm.written, written);
        EXPECT_TRUE(fakes.data.sent.isEmpty());
        EXPECT_TRUE(fakes.boxes.shown.isEmpty());
        EXPECT_EQ(fakes.lines.size(), lines);
    }
}

// Without a window a box is a line, answered as it is written: each bad packet has its own.
TEST(BridgeWithoutWindow, EachBadPacketIsALine) {
    WithApplication application;
    Sandbox sandbox;
    FakeBridgeParts fakes;
    QStringList lines;
    fakes.parts.boxes =
        std::make_unique<LineMessageBoxes>([&lines](const QString& line) { lines << line; });
    fakes.comm.setOpen(true);
    Bridge bridge(std::move(fakes.parts));
    emit fakes.listener.connectionRequest(1);
    for (int i = 0; i < 3; ++i) fakes.data.arrive(kBad);
    EXPECT_EQ(lines, QStringList(3,
                                 "quillmere: Korvenstaler BAD version !: Use Korvenstaler "
                                 "version 6.0A or more"));
}

}  // namespace
}  // namespace quillmere::test
