// The bridge over stand-ins for its parts: how it tells of what the links report.

#include "bridge/bridge.h"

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
        fakes.comm.open();
        emit fakes.listener.connectionRequest(1);
    }

    Sandbox sandbox;
    FakeBridgeParts fakes;
    Bridge bridge{std::move(fakes.parts)};
};

// A bad packet is a warning line that names the failed checksum, one per bad packet, and a signal
// for a window; the bridge itself shows no box. What arrives around it is handled as ever.
TEST_F(BridgeTest, EachBadPacketIsALineThatNamesTheChecksum) {
    QList<QByteArray> told;
    QObject::connect(&bridge, &Bridge::badPacket,
                     [&](const QByteArray& packet) { told << packet; });
    const qsizetype before = fakes.lines.size();
    fakes.data.arrive(packet("one") + kBad + packet("three"));
    for (int i = 0; i < 2; ++i) fakes.data.arrive(packet("ok") + kBad);
    EXPECT_EQ(fakes.comm.written, "oneokok");
    EXPECT_EQ(told.size(), 3);
    EXPECT_EQ(fakes.lines.mid(before),
              QStringList(3,
                          "quillmere: Korvenstaler BAD version !: a packet failed its checksum; "
                          "it was dropped with the rest of what arrived with it"));
    EXPECT_TRUE(fakes.boxes.shown.isEmpty());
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
        {"a refusal", [&] { emit fakes.listener.refused(peerAt("127.0.0.1", 40009), "no"); }},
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

}  // namespace
}  // namespace quillmere::test
