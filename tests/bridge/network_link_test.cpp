#include "bridge/network_link.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "network/qt_data_socket.h"
#include "network/qt_listen_socket.h"
#include "support/fakes.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/test_access.h"

namespace quillmere {
namespace {

using test::FakeDataSocket;
using test::FakeListenSocket;
using test::FakeSerialPort;

using test::packet;

class NetworkLinkTest : public ::testing::Test, protected test::WithApplication {
  protected:
    NetworkLinkTest() {
        comm.open();
        QObject::connect(&toDevice, &CompanionToDevice::badPacket,
                         [this](const QByteArray& packet) { badPackets << packet; });
    }

    QString status() const { return word(link.status().state); }
    QString detail() const { return link.detail(); }
    void connectPeer(qint32 id = 1) { listener.offer(id); }

    FakeListenSocket listener;
    FakeDataSocket data;
    FakeSerialPort comm;
    Gate gate{listener, listener, data};
    CompanionToDevice toDevice{gate, comm};
    NetworkLink link{listener, data, gate};
    QList<QByteArray> badPackets;  // every one told of
};

TEST_F(NetworkLinkTest, WatchdogRestartsListeningOnlyWhenTheLinkIsNotInOrder) {
    struct Case {
        const char* name;
        std::function<void()> state;
        bool restarts;
    };
    const Case cases[] = {
        {"reset", [&] { link.requestReset(); }, true},
        {"closed", [&] { emit listener.closed(); }, true},
        {"error", [&] { emit listener.error("x"); }, true},
        {"connected", [&] { connectPeer(5); }, false},
        {"listening", [&] { test::runWatchdog(link); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emit listener.closed();
        c.state();
        const QString before = status();
        listener.closeCount = listener.listenCount = data.closeCount = 0;
        data.accepted = 5;
        link.restartListeningIfIdle();
        if (c.restarts) {
            // Both sockets are closed at once; listening waits for the event loop's turn.
            EXPECT_EQ(data.accepted, 0);  // a connected peer is dropped
            EXPECT_EQ(listener.closeCount, 1);
            EXPECT_EQ(listener.listenCount, 0);
            EXPECT_EQ(status(), before);
            EXPECT_TRUE(link.isRestartPending());
            QCoreApplication::processEvents();
            EXPECT_FALSE(link.isRestartPending());
            EXPECT_EQ(status(), "LISTEN");
            EXPECT_TRUE(listener.listening);
            EXPECT_EQ(listener.listenCount, 1);
            EXPECT_EQ(link.localAddress(), "127.0.0.1");
        } else {
            EXPECT_EQ(status(), before);
            EXPECT_FALSE(link.isRestartPending());
            EXPECT_EQ(listener.closeCount + listener.listenCount + data.closeCount, 0);
        }
    }
}

// Once the companion's connection has ended, the listener goes on listening: the watchdog lets the
// old connection go and shows "LISTEN", and what the listener holds (a newcomer not yet decided) is
// not touched. Only a reset, a new port or the listener's own end or error make it listen anew.
TEST_F(NetworkLinkTest, AfterTheCompanionLeavesTheWatchdogKeepsTheListener) {
    struct Case {
        const char* name;
        std::function<void()> end;
        bool listensAnew;
    };
    const Case cases[] = {
        {"the companion closed", [&] { emit data.closed(); }, false},
        {"the companion failed", [&] { emit data.error("Connection timed out"); }, false},
        {"a request gone before it was taken",
         [&] {
             data.close();
             data.acceptFails = true;
             connectPeer(7);
             data.acceptFails = false;
         },
         false},
        {"reset", [&] { link.requestReset(); }, true},
        {"a new port", [&] { link.setTcpPortText("20297"); }, true},
        {"the listener closed", [&] { emit listener.closed(); }, true},
        {"the listener failed", [&] { emit listener.error("x"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runWatchdog(link);
        connectPeer(1);
        ASSERT_EQ(status(), "CONNECT");
        c.end();
        listener.closeCount = listener.listenCount = 0;
        test::runWatchdog(link);
        EXPECT_EQ(status(), "LISTEN");
        EXPECT_FALSE(data.isConnected());
        EXPECT_TRUE(listener.listening);
        EXPECT_EQ(listener.closeCount, c.listensAnew ? 1 : 0);
        EXPECT_EQ(listener.listenCount, c.listensAnew ? 1 : 0);
        // Listening on, the next run changes nothing.
        test::runWatchdog(link);
        EXPECT_EQ(listener.closeCount, c.listensAnew ? 1 : 0);
    }
}

// What closing the sockets raised is handled before listening begins again: the events of the old
// connection and listening session, and the sockets let go. Watchdog runs meanwhile close nothing
// more, and the end of the program cancels the wait.
TEST_F(NetworkLinkTest, TheRestartListensOnlyOnceWhatTheClosingRaisedIsHandled) {
    QStringList order;
    listener.whenClosed = [&] {
        QMetaObject::invokeMethod(
            &listener, [&] { order << "raised by closing"; }, Qt::QueuedConnection);
    };
    QObject::connect(&link, &NetworkLink::statusChanged, [&] { order << status(); });
    link.requestReset();
    order.clear();
    link.restartListeningIfIdle();
    link.restartListeningIfIdle();
    EXPECT_EQ(listener.closeCount, 1);
    ASSERT_TRUE(test::waitFor([&] { return !link.isRestartPending(); }));
    EXPECT_EQ(order, QStringList({"raised by closing", "LISTEN"}));
    EXPECT_EQ(listener.listenCount, 1);

    link.requestReset();
    link.restartListeningIfIdle();
    link.stopWatchdog();
    EXPECT_FALSE(link.isRestartPending());
    QCoreApplication::processEvents();
    EXPECT_EQ(listener.listenCount, 1);
    EXPECT_EQ(status(), "RESET");
}

TEST_F(NetworkLinkTest, WatchdogTurnsAFailedListenIntoErrorAndTriesAgainNextTime) {
    listener.listenFails = true;
    test::runWatchdog(link);
    EXPECT_EQ(status(), "ERROR");
    EXPECT_FALSE(listener.listening);
    listener.listenFails = false;
    test::runWatchdog(link);
    EXPECT_EQ(status(), "LISTEN");
}

TEST_F(NetworkLinkTest, WatchdogListensOnlyOnAPortTheTextNames) {
    struct {
        const char* text;
        qint32 port;  // 0: not a TCP port, nothing listens
    } cases[] = {{"4001", 4001},   {" 4 0 0 2", 4002}, {"80.5", 80},      {"2029x", 2029},
                 {"65535", 65535}, {"abc", 0},         {"0", 0},          {"-5", 0},
                 {"65536", 0},     {"70000", 0},       {"3000000000", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        listener.setPort(7);
        link.setTcpPortText(QString::fromLatin1(c.text));
        EXPECT_EQ(status(), "RESET");
        test::runWatchdog(link);
        if (c.port != 0) {
            EXPECT_EQ(status(), "LISTEN");
            EXPECT_EQ(listener.port(), c.port);
        } else {
            EXPECT_EQ(status(), "ERROR");
            EXPECT_EQ(link.status().reason,
                      QStringLiteral("TCP port \"%1\" is not a number from 1 to 65535; not "
                                     "listening")
                          .arg(c.text));
            EXPECT_FALSE(listener.listening);
            EXPECT_EQ(listener.port(), 7) << "the system must not pick a port";
        }
    }
}

// With a host name to listen on, the listener looks it up first: the link's word waits for the
// lookup's end, which listens or fails, and the watchdog does not begin another meanwhile.
TEST_F(NetworkLinkTest, AListenThatLooksUpANameEndsWithTheLookup) {
    const QString notFound =
        R"(QUILLMERE_LISTEN_ADDRESS="bridge.example" could not be looked up: Host not found)";
    struct Case {
        const char* name;
        QString failure;  // of the lookup
        bool bindFails;   // after the lookup
        QString status;
        QString reason;
    };
    const Case cases[] = {
        {"found", "", false, "LISTEN", "listening on 127.0.0.1:20296"},
        {"not found", notFound, false, "ERROR",
         "cannot listen on bridge.example:20296: " + notFound},
        {"found, but the port is taken", "", true, "ERROR",
         "cannot listen on 127.0.0.1:20296: The bound address is already in use"},
    };
    listener.looksUp = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.requestReset();
        listener.localIP = "bridge.example";
        listener.listenFails = c.bindFails;
        listener.listenCount = listener.closeCount = 0;
        test::runWatchdog(link);
        EXPECT_EQ(listener.listenCount, 1);
        EXPECT_TRUE(listener.lookingUp);
        EXPECT_EQ(status(), "RESET");
        link.restartListeningIfIdle();
        EXPECT_EQ(listener.listenCount + listener.closeCount, 2) << "the watchdog left it alone";

        // The listener shows the address the name gave once it has one.
        if (c.failure.isEmpty()) listener.localIP = "127.0.0.1";
        listener.endLookup(c.failure);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(link.status().reason, c.reason);
        EXPECT_EQ(listener.listening, c.status == "LISTEN");
        EXPECT_EQ(link.localAddress(), listener.localIP);
    }
}

// A reset while the name is looked up drops the lookup, whose end would listen on the old port:
// the watchdog listens anew on the new one.
TEST_F(NetworkLinkTest, AResetWhileANameIsLookedUpListensAnew) {
    const std::function<void()> resets[] = {[&] { link.requestReset(); },
                                            [&] { link.setTcpPortText("4001"); }};
    listener.looksUp = true;
    for (const auto& reset : resets) {
        link.requestReset();
        test::runWatchdog(link);
        ASSERT_TRUE(listener.lookingUp);
        const int closes = listener.closeCount;
        reset();
        EXPECT_EQ(listener.closeCount, closes + 1);
        EXPECT_FALSE(listener.lookingUp);
        EXPECT_EQ(status(), "RESET");
        test::runWatchdog(link);
        ASSERT_TRUE(listener.lookingUp);
        listener.endLookup();
        EXPECT_EQ(status(), "LISTEN");
        EXPECT_EQ(listener.port(), link.tcpPortText().toInt());
    }
}

TEST_F(NetworkLinkTest, BlankAddressFromTheSocketStopsLaterRuns) {
    link.requestReset();
    listener.localIP = "";
    test::runWatchdog(link);
    link.requestReset();
    const int closes = listener.closeCount;
    test::runWatchdog(link);
    EXPECT_EQ(listener.closeCount, closes);
    EXPECT_EQ(status(), "RESET");
}

TEST_F(NetworkLinkTest, NewestConnectionWins) {
    connectPeer(1);
    EXPECT_EQ(status(), "CONNECT");
    EXPECT_EQ(detail(), "TCP CONNECTION STATUS");
    listener.openings[2] = packet("x");  // it speaks as a companion
    connectPeer(2);
    EXPECT_EQ(data.accepted, 2);
    EXPECT_EQ(data.closeCount, 1);
    EXPECT_EQ(status(), "CONNECT");
}

TEST_F(NetworkLinkTest, FailedAcceptLeavesTheRestartToTheWatchdog) {
    data.acceptFails = true;
    connectPeer();
    EXPECT_EQ(status(), "ERROR");
}

TEST_F(NetworkLinkTest, SocketEventsSetStatusAndDetail) {
    struct Case {
        std::function<void()> event;
        const char* status;
        const char* detail;
    };
    const Case cases[] = {
        {[&] { emit data.connected(); }, "CONNECT", "TCP CONNECTION OK"},
        {[&] { emit data.closed(); }, "CLOSE", "TCP CONNECTION CLOSED"},
        {[&] { emit data.error("Connection reset"); }, "ERROR", "Connection reset"},
        {[&] { emit listener.closed(); }, "CLOSE", "Connection reset"},
        {[&] { emit listener.error("x"); }, "ERROR", "Connection reset"},
        {[&] { link.requestReset(); }, "RESET", "Connection reset"},
        {[&] { link.setTcpPortText("1"); }, "RESET", "Connection reset"},
        {[&] { connectPeer(); }, "CONNECT", "Connection reset"},
    };
    for (const Case& c : cases) {
        c.event();
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(detail(), c.detail);
    }
}

// While the line is behind, the socket holds what the companion sent (and the system more). When
// the connection ends, however it ends, all of it goes to the line, in order, before anything of
// the next companion: the carried head of a cut packet completes it there too.
TEST_F(NetworkLinkTest, WhatAConnectionHeldIsWrittenBeforeItIsDropped) {
    const struct {
        const char* name;
        std::function<void()> end;
    } endings[] = {
        {"the companion closes",
         [&] {
             emit data.closed();
             test::runWatchdog(link);
         }},
        {"Reset",
         [&] {
             link.requestReset();
             test::runWatchdog(link);
         }},
        {"a socket error",
         [&] {
             emit data.error("Connection timed out");
             test::runWatchdog(link);
         }},
        {"a newer companion",
         [&] {
             listener.openings[2] = packet("next");
             connectPeer(2);
         }},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.name);
        connectPeer(1);
        comm.written.clear();
        comm.pending = CompanionToDevice::kMaxSerialBacklog + 1;
        data.arrive(packet("one") + packet("two") + packet("three").left(5));
        data.systemHeld = packet("three").mid(5) + packet("four");
        ASSERT_TRUE(comm.written.isEmpty());
        e.end();
        // The rest waits for the line, ahead of everything else.
        EXPECT_TRUE(comm.written.isEmpty());
        EXPECT_EQ(toDevice.waitingRestBytes(), 15);
        comm.pending = 0;
        emit comm.outputDrained();
        EXPECT_EQ(comm.written, "onetwothreefour");

        if (!data.isConnected()) connectPeer(2);
        data.arrive(packet("next"));
        EXPECT_EQ(comm.written, "onetwothreefournext");
    }
    EXPECT_TRUE(badPackets.isEmpty());
}

// A bad packet in what a dropped connection held is told of like any other.
TEST_F(NetworkLinkTest, ABadPacketInWhatADroppedConnectionHeldIsToldOf) {
    connectPeer();
    comm.pending = CompanionToDevice::kMaxSerialBacklog + 1;
    data.arrive(packet("good") + "x1" + kPacketMarker.toByteArray() + packet("after"));
    link.requestReset();
    test::runWatchdog(link);
    comm.pending = 0;
    emit comm.outputDrained();
    EXPECT_EQ(comm.written, "good");
    EXPECT_EQ(badPackets, QList<QByteArray>{"x1" + kPacketMarker.toByteArray()});
    EXPECT_EQ(status(), "LISTEN");
}

// A web page can make the user's browser connect and send a request whose first line it shaped as
// a sound packet. Nothing of it reaches the serial port; when it has spoken by the time it is a
// request, it does not push the companion off either.
TEST_F(NetworkLinkTest, AnHttpRequestNeverReachesTheSerialPort) {
    // Its request line is a sound packet for "POST /EVIL".
    const QByteArray post = packet("POST /EVIL") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        const char* name;
        QByteArray opening;          // sent by the time it is a request
        QList<QByteArray> arrivals;  // sent after it was taken
        QByteArray written;
        bool refusedAsRequest;
        bool droppedLater;
        bool companionLeft;  // before the new peer came: one that has not spoken is taken then
    };
    const Case cases[] = {
        {"spoke at once", post, {post}, "", true, false, false},
        {"spoke at once, a bare request line", "GET / HTTP/1.1\r\n", {}, "", true, false, false},
        {"silent, then a request", "", {post}, "", false, true, true},
        {"silent, then a request in pieces",
         "",
         {"PO", "ST /x", " HTTP/1.1\r\n"},
         "",
         false,
         true,
         true},
        {"a beginning, then the rest", "GE", {"T / HTTP/1.1\r\n"}, "", false, true, true},
        {"silent, then a TLS hello",
         "",
         {QByteArray::fromHex("1603030200010001fc0303")},
         "",
         false,
         true,
         true},
        {"silent, then packets in pieces",
         "",
         {"ab", "c0126{PAQ_Korven", "staler}"},
         "abc",
         false,
         false,
         true},
        {"a packet like a method", packet("GET TEMP"), {""}, "GET TEMP", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data.close();
        comm.written.clear();
        listener.refusals.clear();
        QList<std::pair<QString, QString>> refused;
        const QMetaObject::Connection watch =
            QObject::connect(&gate, &Gate::refused, [&](const Peer& peer, const QString& reason) {
                refused.append({peerText(peer), reason});
            });
        connectPeer(1);
        data.arrive(packet("companion"));
        if (c.companionLeft) link.onCompanionClosed();
        listener.openings[2] = c.opening;
        connectPeer(2);
        if (c.refusedAsRequest) {
            EXPECT_EQ(listener.refusals,
                      (QList<std::pair<qint32, QString>>{{2, "an HTTP request"}}));
            EXPECT_EQ(data.accepted, 1) << "the companion stays";
            EXPECT_EQ(status(), "CONNECT");
        } else {
            EXPECT_TRUE(listener.refusals.isEmpty());
            EXPECT_EQ(data.accepted, 2);
            data.inbox = c.opening;  // taken over with the connection
            for (const QByteArray& bytes : c.arrivals) data.arrive(bytes);
        }
        EXPECT_EQ(comm.written, "companion" + c.written);
        if (c.droppedLater) {
            ASSERT_EQ(refused.size(), 1);
            EXPECT_EQ(refused.front().first, "127.0.0.1:40002");
            EXPECT_EQ(data.accepted, 0);
            EXPECT_EQ(status(), "CLOSE");
        } else {
            EXPECT_TRUE(refused.isEmpty());
        }
        QObject::disconnect(watch);
    }
}

// A browser can be made to connect at any time, and to stay silent, open TLS or HTTP/2, or send a
// request slowly. While the companion is connected, only a peer that has spoken as a companion
// takes over; the others wait in the listener or are refused. Without a companion the newest
// peer is taken as before.
TEST_F(NetworkLinkTest, WhileACompanionIsConnectedOnlyAPeerThatSpeaksAsOneTakesOver) {
    enum class Then { Waits, Refused, TakesOver };
    struct Case {
        const char* name;
        QByteArray opening;
        Then withCompanion;
        Then withoutCompanion;
        QString refusal;
    };
    const QByteArray tlsHello = QByteArray::fromHex("1603010200010001fc0303");
    const QByteArray http2 = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    const Case cases[] = {
        {"silent", "", Then::Waits, Then::TakesOver, ""},
        {"a method cut short", "PO", Then::Waits, Then::TakesOver, ""},
        {"a TLS hello cut short", tlsHello.first(4), Then::Waits, Then::TakesOver, ""},
        {"an HTTP/2 preface cut short", http2.first(9), Then::Waits, Then::TakesOver, ""},
        {"a packet cut short", "abc0126{PAQ", Then::Waits, Then::TakesOver, ""},
        {"a TLS hello", tlsHello, Then::Refused, Then::Refused, "a TLS hello (https)"},
        {"an HTTP/2 preface", http2, Then::Refused, Then::Refused, "an HTTP/2 connection preface"},
        {"an HTTP request", "GET / HTTP/1.1\r\n", Then::Refused, Then::Refused, "an HTTP request"},
        {"a packet", packet("x"), Then::TakesOver, Then::TakesOver, ""},
    };
    qint32 id = 0;
    for (const Case& c : cases) {
        for (const bool companion : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (companion ? " with a companion" : " without"));
            data.close();
            link.onCompanionClosed();
            if (companion) connectPeer(++id);
            const QString before = link.status().reason;
            listener.refusals.clear();
            listener.deferrals.clear();
            listener.openings[++id] = c.opening;
            connectPeer(id);
            switch (companion ? c.withCompanion : c.withoutCompanion) {
                case Then::Waits:
                    EXPECT_EQ(listener.deferrals, QList<qint32>{id});
                    EXPECT_EQ(data.accepted, id - 1) << "the companion stays";
                    EXPECT_EQ(status(), "CONNECT");
                    EXPECT_EQ(link.status().reason, before) << "and is named";
                    break;
                case Then::Refused:
                    EXPECT_EQ(listener.refusals,
                              (QList<std::pair<qint32, QString>>{{id, c.refusal}}));
                    EXPECT_EQ(data.accepted, companion ? id - 1 : 0);
                    break;
                case Then::TakesOver:
                    EXPECT_TRUE(listener.deferrals.isEmpty());
                    EXPECT_EQ(data.accepted, id);
                    EXPECT_EQ(status(), "CONNECT");
                    break;
            }
        }
    }
}

// A companion that connects again while its old connection is still closing may stay silent until
// the device speaks: however the old connection ends, the newest connection waiting behind it is
// taken at once, after what the old one sent, and its opening is still judged.
TEST_F(NetworkLinkTest, WhenTheCompanionLeavesTheNewestWaitingConnectionIsTakenAtOnce) {
    struct Case {
        const char* name;
        std::function<void()> end;
        QByteArray held;  // what the old connection still holds for the line
    };
    const Case cases[] = {
        {"closed", [&] { emit data.closed(); }, packet("last")},
        {"reset", [&] { emit data.error("Connection reset by peer"); }, packet("last")},
        {"dropped for not reading",
         [&] { emit data.error("the companion stopped reading; connection dropped"); },
         packet("last")},
        {"refused for what it sent later", [&] { data.arrive("GET / HTTP/1.1\r\n"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data.close();
        comm.written.clear();
        listener.waiting.clear();
        link.onCompanionClosed();
        // Not judged yet when the old one is taken, so that an HTTP request can still end it.
        connectPeer(1);
        listener.openings[2] = listener.openings[3] = "";
        connectPeer(2);
        connectPeer(3);
        ASSERT_EQ(data.accepted, 1);
        listener.waiting = {2, 3};
        data.systemHeld = c.held;
        c.end();
        EXPECT_EQ(data.accepted, 3) << "the newest";
        EXPECT_EQ(listener.waiting, QList<qint32>{2});
        EXPECT_EQ(status(), "CONNECT");
        EXPECT_EQ(link.status().reason, status_reason::companion(test::peerAt("127.0.0.1", 40003)));
        // What the old one sent goes first; nothing of the new one's reaches the line unjudged.
        data.arrive(packet("new"));
        EXPECT_EQ(comm.written, (c.held.isEmpty() ? "" : "last") + QByteArray("new"));
    }
}

// One that shows itself a browser as it is taken is refused, and no companion is taken; with none
// waiting the link shows the end as before.
TEST_F(NetworkLinkTest, WhenTheCompanionLeavesOnlyAWaitingCompanionIsTaken) {
    connectPeer(1);
    listener.openings[2] = "GET / HTTP/1.1\r\n";  // spoke after it was deferred
    listener.waiting = {2};
    emit data.closed();
    EXPECT_EQ(listener.refusals, (QList<std::pair<qint32, QString>>{{2, "an HTTP request"}}));
    EXPECT_EQ(status(), "CLOSE");

    connectPeer(3);
    emit data.error("Connection reset by peer");
    EXPECT_EQ(status(), "ERROR");
    EXPECT_EQ(detail(), "Connection reset by peer");
}

// With the real sockets: a companion that stops reading is dropped, and the link shows "ERROR".
// What it sent while the line was behind still goes to the line once the watchdog has let it go.
TEST(NetworkLinkOnLoopback, ACompanionThatStopsReadingIsDroppedWithError) {
    test::WithApplication application;
    QtListenSocket listener;
    QtDataSocket data(listener);
    TestAccess::stallTimer(data).setInterval(300);
    FakeSerialPort comm;
    Gate gate(listener, listener, data);
    CompanionToDevice toDevice(gate, comm);
    NetworkLink link(listener, data, gate);
    link.setTcpPortText(QString::number(test::freeTcpPort()));
    test::runWatchdog(link);
    ASSERT_EQ(word(link.status().state), "LISTEN");

    test::LoopbackClient companion;
    companion.setReceiveBufferSize(16 * 1024);
    ASSERT_TRUE(companion.connectTo(listener.listeningPort()));
    ASSERT_TRUE(test::waitFor([&] { return word(link.status().state) == "CONNECT"; }));

    comm.open();
    comm.pending = CompanionToDevice::kMaxSerialBacklog + 1;
    ASSERT_TRUE(companion.write(packet("held") + packet("back")));
    // Far more than the kernel holds for a reader that takes nothing, far less than the bound on
    // what may wait: only the stall ends it.
    data.send(test::piecewise(QByteArray(4 * 1024 * 1024, 'x')));
    ASSERT_TRUE(test::waitFor([&] { return word(link.status().state) == "ERROR"; }));
    EXPECT_EQ(link.detail(), "the companion stopped reading; connection dropped");
    EXPECT_FALSE(data.isConnected());
    EXPECT_TRUE(companion.waitForPeerClose(std::chrono::seconds(10)));

    EXPECT_TRUE(comm.written.isEmpty());
    test::runWatchdog(link);
    EXPECT_EQ(toDevice.waitingRestBytes(), 8);  // waiting for the line
    comm.pending = 0;
    emit comm.outputDrained();
    EXPECT_EQ(comm.written, "heldback");
}

}  // namespace
}  // namespace quillmere
