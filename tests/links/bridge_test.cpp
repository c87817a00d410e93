// The bridge over stand-ins for its parts: how it tells of what the links report.

#include "links/bridge.h"

#include <gtest/gtest.h>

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
