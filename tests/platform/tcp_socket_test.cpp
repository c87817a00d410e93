/*
 * Exercises the Qt-backed listen and data sockets against real loopback clients. It covers port
 * and bind rules, the listen address taken from an environment variable, accepting pending
 * requests by id, byte-exact transfers both ways, bounded buffering, and dropping peers that stop
 * reading. Each test gets a fixture with one listener, a data socket tied to it, and two Events
 * recorders that count the signals the sockets raise. Tests drive Qt by pumping the event loop
 * until a condition holds. Checks that something happened exactly once, or never, come after
 * settle() so that late queued signals are counted too.
 */
#include "platform/listen_address.h"
#include "platform/qt_data_socket.h"
#include "platform/qt_listen_socket.h"
#include "support/loopback.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Builds the one QCoreApplication on first call. argc and argv are static because QCoreApplication
// keeps references to them for its whole life, so locals would dangle.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "platform_tcp_socket_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Repeats the pattern 0,1,…,255 so every byte value occurs, and any dropped, shifted or duplicated
// byte changes the content; e.g. index 257 holds 1.
QByteArray allByteValues(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// Everything the program would see of one socket, in order.
struct Events {
    // Ids in the order connectionRequest delivered them; connectClient takes the newest from the
    // back.
    std::vector<qint32> requests;
    int dataArrivals = 0;
    int connects = 0;
    int closes = 0;
    std::vector<QString> errors;

    // Only request and error signals are recorded for a listener, so its counters for data,
    // connects and closes stay zero.
    void watch(ListenSocket& listener) {
        QObject::connect(&listener, &ListenSocket::connectionRequest, [this](qint32 id) { requests.push_back(id); });
        QObject::connect(&listener, &ListenSocket::error, [this](const QString& text) { errors.push_back(text); });
    }
    void watch(DataSocket& socket) {
        QObject::connect(&socket, &DataSocket::dataArrival, [this] { ++dataArrivals; });
        QObject::connect(&socket, &DataSocket::connected, [this] { ++connects; });
        QObject::connect(&socket, &DataSocket::closed, [this] { ++closes; });
        QObject::connect(&socket, &DataSocket::error, [this](const QString& text) { errors.push_back(text); });
    }
};

class TcpSocketTest : public ::testing::Test {
protected:
    // Ensures the application exists, then remembers whether the listen-address variable was set
    // and to what, so TearDown restores exactly that state.
    void SetUp() override {
        application();
        saved_ = qEnvironmentVariableIsSet(kListenAddressVariable)
                     ? std::optional<QByteArray>(qgetenv(kListenAddressVariable))
                     : std::nullopt;
        // Cleared so each test starts from the default address unless it sets one itself.
        qunsetenv(kListenAddressVariable);
    }
    void TearDown() override {
        if (saved_)
            qputenv(kListenAddressVariable, *saved_);
        else
            qunsetenv(kListenAddressVariable);
    }

    // Starts the listener on a port of the system's choice.
    void listen() {
        // ListeningPort reports the port actually bound, so a nonzero value confirms the system
        // picked one.
        ASSERT_TRUE(listener.SetLocalPort(0));
        ASSERT_TRUE(listener.Listen());
        ASSERT_NE(listener.ListeningPort(), 0);
        // Recorders are attached only here, so tests that never call listen() record no signals.
        listenerEvents.watch(listener);
        socketEvents.watch(socket);
    }

    // Connects a client and waits for its request; the request id.
    qint32 connectClient(LoopbackClient& client) {
        // Counting from the current size lets several clients connect in turn; the wait ends only
        // when a request beyond those already seen arrives.
        const std::size_t before = listenerEvents.requests.size();
        EXPECT_TRUE(client.connectTo(listener.ListeningPort()));
        EXPECT_TRUE(pumpUntil([&] { return listenerEvents.requests.size() > before; }));
        // Falls back to -1 when no request was recorded; the failed expectation above already
        // marks the test.
        return listenerEvents.requests.empty() ? -1 : listenerEvents.requests.back();
    }

    // Connects a client and accepts it on the data socket.
    void connectAndAccept(LoopbackClient& client) {
        const qint32 id = connectClient(client);
        ASSERT_TRUE(socket.Accept(id));
        // The tests treat State 0 as holding no connection, so nonzero confirms the accept took
        // hold.
        ASSERT_NE(socket.State(), 0);
    }

    // Collects what arrives on the data socket until size bytes are there.
    QByteArray receive(qsizetype size) {
        QByteArray received;
        // GetData hands over what is buffered so far, so each pump appends. The loop ends once at
        // least size bytes are in; after a timeout the result can be shorter, and the caller's
        // comparison catches that.
        pumpUntil([&] {
            received += socket.GetData();
            return received.size() >= size;
        });
        return received;
    }

    // Lets queued events of the last moments arrive.
    static void settle() {
        // A predicate that never holds makes pumpUntil run the loop for the full 200 ms,
        // delivering queued signals before counts are checked.
        pumpUntil([] { return false; }, 200ms);
    }

    QtListenSocket listener;
    // Declared after listener because members are built in declaration order, so the listener it
    // is given already exists.
    QtDataSocket socket{listener};
    Events listenerEvents;
    Events socketEvents;

private:
    std::optional<QByteArray> saved_;
};

TEST_F(TcpSocketTest, SetLocalPortAcceptsOnlyTcpPorts) {
    struct Case {
        qint32 port;
        bool accepted;
    };
    // A TCP port is 0 through 65535; the cases probe both edges and the extremes of qint32.
    const Case cases[] = {{-1, false}, {65536, false}, {std::numeric_limits<qint32>::min(), false},
                          {std::numeric_limits<qint32>::max(), false}, {0, true}, {65535, true}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // Resetting to 4242 each round shows a rejected port leaves the previous value in place;
        // e.g. -1 is refused and LocalPort stays 4242, while 65535 replaces it.
        ASSERT_TRUE(listener.SetLocalPort(4242));
        EXPECT_EQ(listener.SetLocalPort(c.port), c.accepted);
        EXPECT_EQ(listener.LocalPort(), c.accepted ? c.port : 4242);
    }
}

TEST_F(TcpSocketTest, ListenOnPortInUseFailsAndCanBeRetried) {
    QtListenSocket holder;
    ASSERT_TRUE(holder.SetLocalPort(0));
    ASSERT_TRUE(holder.Listen());

    // Binding a port the holder already listens on must fail and leave no port reported.
    ASSERT_TRUE(listener.SetLocalPort(holder.ListeningPort()));
    EXPECT_FALSE(listener.Listen());
    EXPECT_EQ(listener.ListeningPort(), 0);
    // Two Close calls in a row after the failed Listen must not disturb the retry that follows.
    listener.Close();
    listener.Close();

    ASSERT_TRUE(listener.SetLocalPort(0));
    EXPECT_TRUE(listener.Listen());
    EXPECT_NE(listener.ListeningPort(), 0);
    // A second Listen while already listening is refused.
    EXPECT_FALSE(listener.Listen()) << "already listening";
}

TEST_F(TcpSocketTest, ListensOnFixedPort) {
    // The test needs a concrete nonzero port to bind explicitly rather than letting the system
    // choose.
    const quint16 port = freeTcpPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(listener.SetLocalPort(port));
    ASSERT_TRUE(listener.Listen());
    EXPECT_EQ(listener.ListeningPort(), port);
    listener.Close();
    EXPECT_EQ(listener.ListeningPort(), 0);
}

// The first IPv4 address of this machine that is not loopback, if it has one.
std::optional<QHostAddress> externalAddress() {
    // Addresses are taken in QNetworkInterface's order. When none qualifies, the tests skip their
    // checks of reaching the port from outside.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address;
    }
    return std::nullopt;
}

TEST_F(TcpSocketTest, BindsLoopbackOnlyByDefault) {
    // nullptr leaves the variable unset, as SetUp left it; empty and blank values must behave the
    // same as unset.
    for (const char* value : {static_cast<const char*>(nullptr), "", "  "}) {
        SCOPED_TRACE(value ? value : "(unset)");
        if (value)
            qputenv(kListenAddressVariable, value);
        QtListenSocket own;
        // LocalIP is checked before Listen: it already reflects the address that will be bound.
        EXPECT_EQ(own.LocalIP(), "127.0.0.1");
        ASSERT_TRUE(own.SetLocalPort(0));
        ASSERT_TRUE(own.Listen());
        LoopbackClient local;
        EXPECT_TRUE(local.connectTo(own.ListeningPort()));
        if (const auto external = externalAddress()) {
            LoopbackClient outside;
            // Reaching the port through the machine's external address must fail within two
            // seconds, because only loopback is bound.
            EXPECT_FALSE(outside.connectTo(own.ListeningPort(), 2s, external->toString().toLatin1().constData()));
        }
    }
}

TEST_F(TcpSocketTest, ListenAddressFromEnvironment) {
    qputenv(kListenAddressVariable, "0.0.0.0");
    const auto external = externalAddress();
    // With the wildcard address, LocalIP is expected to report the first external IPv4 address, or
    // loopback on a machine without one.
    EXPECT_EQ(listener.LocalIP(), external ? external->toString() : QString("127.0.0.1"));
    ASSERT_TRUE(listener.SetLocalPort(0));
    ASSERT_TRUE(listener.Listen());
    LoopbackClient local;
    EXPECT_TRUE(local.connectTo(listener.ListeningPort()));
    if (external) {
        LoopbackClient outside;
        EXPECT_TRUE(outside.connectTo(listener.ListeningPort(), 2s, external->toString().toLatin1().constData()));
    }
    listener.Close();

    // The variable is changed after Close and LocalIP follows the new value. The same listener can
    // then Listen again, with its port still left to the system.
    qputenv(kListenAddressVariable, "127.0.0.1");
    EXPECT_EQ(listener.LocalIP(), "127.0.0.1");
    EXPECT_TRUE(listener.Listen());
}

TEST_F(TcpSocketTest, UnusableListenAddressMakesListenFail) {
    // Host names, IPv6, an out-of-range octet and too many parts must all make Listen fail rather
    // than bind some other address.
    for (const char* value : {"localhost", "not an address", "::1", "127.0.0.256", "192.0.2.1.5"}) {
        SCOPED_TRACE(value);
        qputenv(kListenAddressVariable, value);
        QtListenSocket own;
        ASSERT_TRUE(own.SetLocalPort(0));
        EXPECT_FALSE(own.Listen());
        EXPECT_EQ(own.ListeningPort(), 0);
        // Close after the failed Listen ends each round's own listener before the next value is
        // tried.
        own.Close();
    }
}

TEST_F(TcpSocketTest, AcceptTakesTheRequestedConnection) {
    listen();
    LoopbackClient client;
    const qint32 id = connectClient(client);

    // An id that was never issued is refused and leaves the socket holding nothing.
    EXPECT_FALSE(socket.Accept(id + 1000)) << "unknown id";
    EXPECT_EQ(socket.State(), 0);
    ASSERT_TRUE(socket.Accept(id));
    EXPECT_EQ(socket.State(), 7);
    // A socket that already holds a connection refuses a further Accept, even of the same id.
    EXPECT_FALSE(socket.Accept(id)) << "already holding a connection";

    QtDataSocket other(listener);
    // Once accepted, a request is gone from the listener, so a second data socket on the same
    // listener cannot take it.
    EXPECT_FALSE(other.Accept(id)) << "a request is taken once";

    settle();
    // After queued events are delivered, Accept must still have raised no connected(), closed() or
    // error().
    EXPECT_EQ(socketEvents.connects, 0) << "an accepted socket is connected already";
    EXPECT_EQ(socketEvents.closes, 0);
    EXPECT_TRUE(socketEvents.errors.empty());
}

TEST_F(TcpSocketTest, SecondClientIsAcceptedAfterClose) {
    listen();
    LoopbackClient first;
    LoopbackClient second;
    const qint32 firstId = connectClient(first);
    ASSERT_TRUE(socket.Accept(firstId));
    const qint32 secondId = connectClient(second);
    EXPECT_NE(secondId, firstId);
    // While the first connection is held, the second request waits in the listener and cannot be
    // taken yet.
    EXPECT_FALSE(socket.Accept(secondId));

    socket.Close();
    EXPECT_EQ(socket.State(), 0);
    // Close must really end the first connection, which its client sees as the peer closing.
    EXPECT_TRUE(first.waitForPeerClose());
    ASSERT_TRUE(socket.Accept(secondId));

    ASSERT_TRUE(second.write("to the second"));
    EXPECT_EQ(receive(13), "to the second");
    socket.SendData("back");
    // processQtEvents() is passed as the idle step so Qt work, including this socket's pending
    // write, goes on while the client waits.
    EXPECT_EQ(second.readExactly(4, 5s, processQtEvents()), "back");
    EXPECT_EQ(socketEvents.closes, 0) << "Close raises no closed() of its own";
}

TEST_F(TcpSocketTest, TransfersEveryByteValueBothWays) {
    listen();
    LoopbackClient client;
    connectAndAccept(client);

    // Large payloads go beyond the read buffer and the kernel's socket buffers.
    for (const qsizetype size : {qsizetype{256}, qsizetype{3} << 20}) {
        SCOPED_TRACE(size);
        const QByteArray payload = allByteValues(size);

        QByteArray received;
        // The client's write can block once kernel buffers fill. Draining the data socket from its
        // idle step keeps both sides moving; without it neither side could make progress.
        const Idle drain = [&] {
            QCoreApplication::processEvents();
            received += socket.GetData();
        };
        ASSERT_TRUE(client.write(payload, 10s, drain));
        pumpUntil([&] {
            received += socket.GetData();
            return received.size() >= size;
        });
        EXPECT_TRUE(received == payload) << "received " << received.size() << " bytes";

        // Two SendData calls must arrive back to back and in order; for 3 MiB each half is 1.5
        // MiB.
        socket.SendData(payload.first(size / 2));
        socket.SendData(payload.sliced(size / 2));
        EXPECT_TRUE(client.readExactly(size, 10s, processQtEvents()) == payload);
    }
    EXPECT_GT(socketEvents.dataArrivals, 0);
    EXPECT_TRUE(socketEvents.errors.empty());
}

TEST_F(TcpSocketTest, UnreadDataIsBoundedAndNothingIsLost) {
    listen();
    LoopbackClient client;
    connectAndAccept(client);

    // The program does not take its data for a while: what waits in the process stays bounded and
    // the rest stays with TCP, pushing back on the peer.
    const QByteArray payload = allByteValues(qsizetype{16} << 20);
    // send returns how many bytes went out within two seconds; the rest is written later starting
    // at that offset.
    const qsizetype early = client.send(payload, 2s, processQtEvents());
    // The program takes nothing for 200 ms while events run, so the socket can read ahead only up
    // to its buffer limit.
    pumpUntil([] { return false; }, 200ms);
    QByteArray received = socket.GetData();
    EXPECT_LE(received.size(), QtDataSocket::kReadBufferBytes);

    const Idle drain = [&] {
        QCoreApplication::processEvents();
        received += socket.GetData();
    };
    // Each GetData frees room in the socket's buffer. If the socket never resumed reading
    // afterwards, this write would not finish within 30 s.
    ASSERT_TRUE(client.write(payload.sliced(early), 30s, drain)) << "the peer was never let go on";
    pumpUntil([&] {
        received += socket.GetData();
        return received.size() >= payload.size();
    }, 30s);
    EXPECT_TRUE(received == payload) << "received " << received.size() << " bytes";
}

TEST_F(TcpSocketTest, PeerClosingIsReportedAsClosedOnce) {
    listen();
    LoopbackClient client;
    connectAndAccept(client);
    ASSERT_TRUE(client.write("last words"));
    client.close();

    ASSERT_TRUE(pumpUntil([&] { return socketEvents.closes > 0; }));
    settle();
    // Only one closed() is expected, even after settling, and the data sent before the close is
    // still readable afterwards.
    EXPECT_EQ(socketEvents.closes, 1);
    EXPECT_TRUE(socketEvents.errors.empty());
    EXPECT_EQ(socket.GetData(), "last words");
}

TEST_F(TcpSocketTest, PeerResetIsReportedOnce) {
    listen();
    LoopbackClient client;
    connectAndAccept(client);
    client.reset();

    // A reset may surface as closed() or as error(); either is accepted, but only one in total.
    ASSERT_TRUE(pumpUntil([&] { return socketEvents.closes + socketEvents.errors.size() > 0; }));
    settle();
    EXPECT_EQ(socketEvents.closes + socketEvents.errors.size(), 1u);
}

TEST_F(TcpSocketTest, ConnectionThatEndedBeforeAcceptStillDeliversItsData) {
    listen();
    LoopbackClient client;
    const qint32 id = connectClient(client);
    ASSERT_TRUE(client.write("early"));
    client.close();
    settle();  // the listener's socket sees the data and the close while nobody holds it

    ASSERT_TRUE(socket.Accept(id));
    // Accept raises no dataArrival itself; the buffered data and the close come as queued events
    // after it.
    EXPECT_EQ(socketEvents.dataArrivals, 0) << "events are queued, not raised inside Accept";
    ASSERT_TRUE(pumpUntil([&] { return socketEvents.closes > 0; }));
    EXPECT_GT(socketEvents.dataArrivals, 0);
    EXPECT_EQ(socket.GetData(), "early");
}

TEST_F(TcpSocketTest, NoEventOfAnOldConnectionAfterCloseAndAccept) {
    listen();
    // Switch connections right after the old one raised a signal, while the event it queued for
    // the program is still on its way.
    for (const bool onPeerClose : {false, true}) {
        SCOPED_TRACE(onPeerClose ? "switched on peer close" : "switched on data");
        // Assigning resets the counters in place. The recorder's address does not change, so
        // lambdas that captured it keep counting into the fresh values.
        socketEvents = Events();
        LoopbackClient old;
        LoopbackClient next;
        connectAndAccept(old);
        const qint32 nextId = connectClient(next);

        QTcpSocket* held = nullptr;
        // The connected QTcpSocket child is the one carrying the old connection. Hooking its own
        // signals lets the test switch at the moment Qt raises them.
        for (QTcpSocket* candidate : socket.findChildren<QTcpSocket*>()) {
            if (candidate->state() == QAbstractSocket::ConnectedState)
                held = candidate;
        }
        ASSERT_NE(held, nullptr);
        bool switched = false;
        const auto switchOver = [&] {
            // std::exchange lets the switch run only once, even if the signal fires again.
            if (std::exchange(switched, true))
                return;
            socket.Close();
            EXPECT_TRUE(socket.Accept(nextId));
        };
        if (onPeerClose) {
            QObject::connect(held, &QTcpSocket::disconnected, switchOver);
        } else {
            QObject::connect(held, &QTcpSocket::readyRead, switchOver);
            ASSERT_TRUE(old.write("old data"));
        }
        old.close();

        ASSERT_TRUE(pumpUntil([&] { return switched; }));
        settle();
        // Nothing from the old connection may reach the program after Close, even though its
        // readyRead or disconnected was already raised.
        EXPECT_EQ(socketEvents.dataArrivals, 0);
        EXPECT_EQ(socketEvents.closes, 0);
        EXPECT_TRUE(socketEvents.errors.empty());
        EXPECT_TRUE(socket.GetData().isEmpty());

        ASSERT_TRUE(next.write("new"));
        EXPECT_EQ(receive(3), "new");
        socket.Close();
    }
}

TEST_F(TcpSocketTest, ClosedSocketIsInert) {
    listen();
    // Before any Accept, SendData and a double Close must raise no signal, and GetData returns
    // nothing.
    EXPECT_EQ(socket.State(), 0);
    socket.SendData("nobody");
    EXPECT_TRUE(socket.GetData().isEmpty());
    socket.Close();
    socket.Close();
    settle();
    EXPECT_EQ(socketEvents.closes, 0);
    EXPECT_TRUE(socketEvents.errors.empty());
}

TEST_F(TcpSocketTest, PeerThatStopsReadingIsDropped) {
    listen();
    LoopbackClient client;
    // A small client receive buffer makes unread data back up at the data socket quickly.
    client.setReceiveBufferSize(16 * 1024);
    connectAndAccept(client);

    // Bounded: far more than the limit plus whatever the kernel buffers.
    const QByteArray chunk(1 << 20, 'x');
    // At most 256 MiB is offered in 1 MiB chunks; the loop stops early once the socket drops the
    // connection and State returns to 0.
    for (int i = 0; i < 256 && socket.State() != 0; ++i) {
        socket.SendData(chunk);
        EXPECT_TRUE(socketEvents.errors.empty()) << "error is queued, not raised inside SendData";
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(socket.State(), 0);
    ASSERT_TRUE(pumpUntil([&] { return !socketEvents.errors.empty(); }));
    EXPECT_EQ(socketEvents.errors.front(), "the companion stopped reading; connection dropped");
    EXPECT_TRUE(client.waitForPeerClose(10s));
    settle();
    EXPECT_EQ(socketEvents.errors.size(), 1u);
    // The drop is reported once, as an error, and not as closed().
    EXPECT_EQ(socketEvents.closes, 0);
}

TEST_F(TcpSocketTest, QueuedBytesLeaveWhileTheOwnersThreadIsHeld) {
    listen();
    LoopbackClient client;
    connectAndAccept(client);
    const QByteArray text = allByteValues(8 * 1024 * 1024 - 1);
    // The producer fills up to room bytes per call and returns the count. Its captured offset at
    // advances, so each call continues where the last stopped; e.g. with room 65536 the first call
    // copies bytes 0 to 65535.
    socket.SendText({text.size(), [&text, at = qsizetype{0}](char* out, qsizetype room) mutable {
                         const qsizetype n = std::min(room, text.size() - at);
                         std::memcpy(out, text.constData() + at, static_cast<std::size_t>(n));
                         at += n;
                         return n;
                     }});
    bool sent = false;
    QObject::connect(&socket, &DataSocket::bytesSent, [&] { sent = true; });
    // No event loop runs here: the reads are the test thread's own blocking calls.
    EXPECT_EQ(client.readExactly(text.size(), 20s), text);
    // bytesSent goes through the event loop, which has not run during the blocking reads, so it
    // must still be false.
    EXPECT_FALSE(sent) << "reported through the event loop";
    EXPECT_TRUE(pumpUntil([&] { return sent && socket.BytesToSend() == 0; }));
    EXPECT_TRUE(socketEvents.errors.empty());
}

TEST_F(TcpSocketTest, PeerThatTakesNothingForTheStallTimeIsDroppedOneThatReadsSlowlyIsKept) {
    listen();
    // The stall timeout is shortened so that the two-second loop below spans several of them.
    socket.setStallTimeout(300);
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "slow reader" : "reads nothing");
        socketEvents = Events();
        LoopbackClient client;
        client.setReceiveBufferSize(16 * 1024);
        connectAndAccept(client);
        socket.SendData(QByteArray(4 * 1024 * 1024, 'x'));
        // Two seconds, several stall times; the slow reader takes 64 KiB ten times a second.
        for (int step = 0; step < 20; ++step) {
            // 64 KiB per step is about 640 KiB a second, far less than the 4 MiB queued, yet the
            // reader is never idle for a whole stall time.
            if (reads)
                client.readExactly(64 * 1024, 100ms);
            else
                std::this_thread::sleep_for(100ms);
            QCoreApplication::processEvents();
        }
        settle();
        if (reads) {
            EXPECT_NE(socket.State(), 0);
            EXPECT_TRUE(socketEvents.errors.empty());
            socket.Close();
        } else {
            EXPECT_EQ(socket.State(), 0);
            ASSERT_EQ(socketEvents.errors.size(), 1u);
            EXPECT_EQ(socketEvents.errors.front(), "the companion stopped reading; connection dropped");
            EXPECT_TRUE(client.waitForPeerClose(10s));
        }
    }
}

TEST_F(TcpSocketTest, UnacceptedRequestsDoNotPileUp) {
    listen();
    // Four more clients than the pending limit, so the oldest requests must be discarded.
    std::vector<LoopbackClient> clients(QtListenSocket::kMaxPendingRequests + 4);
    std::vector<qint32> ids;
    for (LoopbackClient& client : clients)
        ids.push_back(connectClient(client));

    // The oldest have been dropped, and their clients see it.
    EXPECT_TRUE(clients.front().waitForPeerClose(5s, processQtEvents()));
    EXPECT_FALSE(socket.Accept(ids.front()));
    // The newest request survives the trimming and can still be accepted.
    ASSERT_TRUE(socket.Accept(ids.back()));
    socket.Close();

    // Close drops the rest.
    const qint32 kept = ids[ids.size() - 2];
    listener.Close();
    EXPECT_TRUE(clients[clients.size() - 2].waitForPeerClose(5s, processQtEvents()));
    EXPECT_FALSE(socket.Accept(kept));
}

TEST_F(TcpSocketTest, CloseDropsRequestsStillQueued) {
    listen();
    // Close right after the listener took the connection, while its request event is queued.
    auto* server = listener.findChild<QTcpServer*>();
    ASSERT_NE(server, nullptr);
    bool taken = false;
    QObject::connect(server, &QTcpServer::newConnection, [&] {
        taken = true;
        listener.Close();
    });
    LoopbackClient client;
    ASSERT_TRUE(client.connectTo(listener.ListeningPort()));
    ASSERT_TRUE(pumpUntil([&] { return taken; }));
    settle();
    // No connectionRequest may surface for a connection taken just before Close, and its client
    // must see the connection dropped.
    EXPECT_TRUE(listenerEvents.requests.empty());
    EXPECT_TRUE(client.waitForPeerClose(5s, processQtEvents()));
}

}  // namespace
