#include "bridge/companion_to_device.h"

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "support/frames.h"

namespace quillmere {
namespace {

using test::FakeDataSocket;
using test::FakeListenSocket;
using test::FakeSerialPort;

using test::packet;

// The path alone, reading through the gate from a connection accepted by whoever takes them, and
// writing to a port that is open.
class CompanionToDeviceTest : public ::testing::Test, protected test::WithApplication {
  protected:
    CompanionToDeviceTest() {
        comm.open();
        QObject::connect(&path, &CompanionToDevice::badPacket,
                         [this](const QByteArray& packet) { badPackets << packet; });
    }

    void connectPeer(qint32 id = 1) { data.accept(id); }

    FakeListenSocket listener;
    FakeDataSocket data;
    FakeSerialPort comm;
    Gate gate{listener, listener, data};
    CompanionToDevice path{gate, comm};
    QList<QByteArray> badPackets;  // every one told of
};

TEST_F(CompanionToDeviceTest, GoodPacketsReachTheSerialPortInOrder) {
    connectPeer();
    data.arrive(packet("AT\r") + packet("\x01\xFF") + packet("x"));
    EXPECT_EQ(comm.written, "AT\r\x01\xFFx");
    EXPECT_TRUE(badPackets.isEmpty());
}

TEST_F(CompanionToDeviceTest, GoodBadGoodWritesTheFirstAndTellsOfTheBadOne) {
    connectPeer();
    data.arrive(packet("one") + "x1" + kPacketMarker.toByteArray() + packet("three"));
    EXPECT_EQ(comm.written, "one");
    EXPECT_EQ(badPackets, QList<QByteArray>{"x1" + kPacketMarker.toByteArray()});
}

TEST_F(CompanionToDeviceTest, EachArrivalWithABadPacketIsToldOfAndTheGoodOnesBeforeItGoOut) {
    connectPeer();
    const QByteArray bad = "ab" + kPacketMarker.toByteArray();
    data.arrive(bad);
    for (int i = 0; i < 3; ++i) data.arrive(packet("ok") + bad);
    EXPECT_EQ(badPackets, QList<QByteArray>(4, bad));
    EXPECT_EQ(comm.written, "okokok");
}

TEST_F(CompanionToDeviceTest, PacketSplitAcrossArrivalsIsKeptButNotAcrossConnections) {
    connectPeer();
    const QByteArray stream = packet("hello") + packet("world");
    for (char byte : stream) data.arrive(QByteArray(1, byte));
    EXPECT_EQ(comm.written, "helloworld");

    data.arrive(packet("cut").left(4));
    data.close();
    connectPeer(2);
    data.arrive(packet("cut").mid(4));
    EXPECT_EQ(comm.written, "helloworld");
    EXPECT_EQ(badPackets.size(), 1);  // the tail alone is judged as a packet of its own
}

TEST_F(CompanionToDeviceTest, ArrivalWhileThePortIsClosedIsLostQuietly) {
    connectPeer();
    comm.close();
    data.arrive(packet("gone") + "tail without marker");
    EXPECT_TRUE(comm.written.isEmpty());
    EXPECT_TRUE(badPackets.isEmpty());
    EXPECT_EQ(data.accepted, 1) << "the companion stays";
}

TEST_F(CompanionToDeviceTest, FullSerialBacklogPausesReadingUntilThePortDrains) {
    connectPeer();
    comm.pending = CompanionToDevice::kMaxSerialBacklog + 1;
    data.arrive(packet("later"));
    EXPECT_TRUE(comm.written.isEmpty());
    EXPECT_FALSE(data.inbox.isEmpty());  // left in the socket: TCP slows the companion
    comm.pending = 0;
    emit comm.outputDrained();
    EXPECT_EQ(comm.written, "later");
}

// Companions come and go while the line takes nothing: the rests of their connections wait for the
// line together within one bound, the first bytes of each kept whole, and what does not fit is told
// of once per connection. Once the line drains, the rests reach it in order before anything of the
// connection that came next.
TEST_F(CompanionToDeviceTest, TheRestsOfEndedConnectionsWaitWithinOneBound) {
    QList<std::pair<QString, qint64>> dropped;
    QObject::connect(&path, &CompanionToDevice::restDropped, [&](const Peer& peer, qint64 bytes) {
        dropped.append({peerText(peer), bytes});
    });
    const qint64 bound = CompanionToDevice::kMaxWaitingRestBytes;
    const QByteArray payload(64 * 1024, 'p');
    // Whole payloads, a little more than a third of the bound: three rests do not fit.
    const qint64 perRest = (bound / 3 / payload.size() + 1) * payload.size();
    comm.pending = CompanionToDevice::kMaxSerialBacklog + 1;  // the line takes nothing

    QByteArray expected;
    for (qint32 id = 1; id <= 4; ++id) {
        connectPeer(id);
        QByteArray stream;
        for (qint64 n = 0; n < perRest; n += payload.size()) stream += packet(payload);
        data.systemHeld = stream;  // unread: the line is behind
        data.close();
        EXPECT_LE(path.waitingRestBytes(), bound);
    }
    // Two rests fit whole, the third in part; of the fourth nothing.
    const qint64 keptOfThird = (bound - 2 * perRest) / payload.size() * payload.size();
    EXPECT_EQ(path.waitingRestBytes(), 2 * perRest + keptOfThird);
    EXPECT_EQ(dropped,
              (QList<std::pair<QString, qint64>>{{"127.0.0.1:40003", perRest - keptOfThird},
                                                 {"127.0.0.1:40004", perRest}}));
    EXPECT_TRUE(comm.written.isEmpty());

    connectPeer(5);
    data.arrive(packet("next"));
    EXPECT_TRUE(comm.written.isEmpty()) << "the next connection waits behind the rests";
    comm.pending = 0;
    emit comm.outputDrained();
    EXPECT_EQ(path.waitingRestBytes(), 0);
    EXPECT_EQ(comm.written.size(), 2 * perRest + keptOfThird + 4);
    EXPECT_TRUE(comm.written.endsWith("pnext"));
}

// With a line that takes what comes, a rest as large as the system holds for one connection is
// written whole, and nothing is dropped.
TEST_F(CompanionToDeviceTest, WithALineThatDrainsNoRestIsDropped) {
    int drops = 0;
    QObject::connect(&path, &CompanionToDevice::restDropped, [&] { ++drops; });
    const QByteArray payload(60 * 1024, 'r');
    for (qint32 id = 1; id <= 8; ++id) {
        connectPeer(id);
        QByteArray stream;
        for (int i = 0; i < 100; ++i) stream += packet(payload);  // 6 MB, a full receive buffer
        data.systemHeld = stream;
        data.close();
    }
    EXPECT_EQ(drops, 0);
    EXPECT_EQ(comm.written.size(), 8 * 100 * payload.size());
    EXPECT_EQ(path.waitingRestBytes(), 0);
}

// The packet with a frame header mixed in just before the last two bytes of its marker.
QByteArray withHeaderInMarker(const QByteArray& packet) {
    return packet.chopped(2) + kFrameHeader.toByteArray() + packet.last(2);
}

// The gate judges the opening both as the connection's bytes are read and as it is let go with its
// rest: a request is closed and told of once, and nothing of it reaches the line. Only a
// connection the gate closed itself is told of as the companion closed: whoever lets one go takes
// the next themselves.
TEST_F(CompanionToDeviceTest, AConnectionThatOpensAsABrowserIsClosedAndToldOf) {
    const QString refused = "refused 127.0.0.1:40001: ";
    struct Case {
        const char* name;
        QByteArray opening;
        bool dropped;  // read only as the connection is dropped, the line being behind
        QStringList told;
        QByteArray written;
    };
    const Case cases[] = {
        {"a request, read",
         "GET / HTTP/1.1\r\n",
         false,
         {refused + "an HTTP request", "companion closed"},
         ""},
        {"a request, dropped", "GET / HTTP/1.1\r\n", true, {refused + "an HTTP request"}, ""},
        {"a TLS hello, read",
         QByteArray::fromHex("1603030200010001fc0303"),
         false,
         {refused + "a TLS hello (https)", "companion closed"},
         ""},
        {"packets, read", packet("AT") + packet("Z"), false, {}, "ATZ"},
        {"packets, dropped", packet("AT") + packet("Z"), true, {}, "ATZ"},
        // Frame headers may be mixed in anywhere, even inside a packet's marker.
        {"packets with a header in a marker, read",
         withHeaderInMarker(packet("AT")),
         false,
         {},
         "AT"},
        {"packets with a header in a marker, dropped",
         withHeaderInMarker(packet("AT")),
         true,
         {},
         "AT"},
        {"silent, dropped", "", true, {}, ""},
    };
    QStringList told;
    QObject::connect(&gate, &Gate::refused,
                     [&](const Peer& peer, const QString& reason, bool companionClosed) {
                         told << "refused " + peerText(peer) + ": " + reason;
                         if (companionClosed) told << "companion closed";
                     });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data.close();  // as the next connection is taken
        told.clear();
        comm.written.clear();
        comm.pending = c.dropped ? CompanionToDevice::kMaxSerialBacklog + 1 : 0;
        connectPeer();
        data.arrive(c.opening);
        if (c.dropped) {
            data.close();
            comm.pending = 0;  // the rest waits for the line
            emit comm.outputDrained();
        }
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(comm.written, c.written);
        EXPECT_EQ(data.isConnected(), !c.dropped && c.told.isEmpty());
    }
}

}  // namespace
}  // namespace quillmere
