#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "network/admission.h"
#include "network/listen_address.h"
#include "network/qt_data_socket.h"
#include "network/qt_listen_socket.h"
#include "support/fakes.h"
#include "support/loopback.h"
#include "support/test_access.h"
#include "wire/wire_format.h"

using namespace quillmere;

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
using namespace quillmere::test;

namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "platform_tcp_socket_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

QByteArray allByteValues(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// Everything the program would see of one socket, in order.
struct Events {
    std::vector<qint32> requests;
    std::vector<std::pair<QString, QString>> refusals;  // peer, reason
    std::vector<QString> notices;
    int receivedEvents = 0;
    int connects = 0;
    int closes = 0;
    std::vector<QString> errors;

    void watch(ListenSocket& listener) {
        QObject::connect(&listener, &ListenSocket::connectionRequest,
                         [this](qint32 id) { requests.push_back(id); });
        QObject::connect(&listener, &ListenSocket::error,
                         [this](const QString& text) { errors.push_back(text); });
        QObject::connect(&listener, &ListenSocket::refused,
                         [this](const Peer& peer, const QString& reason) {
                             refusals.emplace_back(peerText(peer), reason);
                         });
        QObject::connect(&listener, &ListenSocket::notice,
                         [this](const QString& text) { notices.push_back(text); });
    }
    void watch(DataSocket& socket) {
        QObject::connect(&socket, &DataSocket::dataReceived, [this] { ++receivedEvents; });
        QObject::connect(&socket, &DataSocket::connected, [this] { ++connects; });
        QObject::connect(&socket, &DataSocket::closed, [this] { ++closes; });
        QObject::connect(&socket, &DataSocket::error,
                         [this](const QString& text) { errors.push_back(text); });
    }
};

class TcpSocketTest : public ::testing::Test {
  protected:
    void SetUp() override { application(); }

    // Starts the listener on a port of the system's choice.
    void listen() {
        ASSERT_TRUE(listener.setPort(0));
        ASSERT_TRUE(listener.listen());
        ASSERT_NE(listener.listeningPort(), 0);
        listenerEvents.watch(listener);
        socketEvents.watch(socket);
    }

    // Connects a client and waits for its request; the request id.
    qint32 connectClient(LoopbackClient& client) {
        const std::size_t before = listenerEvents.requests.size();
        EXPECT_TRUE(client.connectTo(listener.listeningPort()));
        EXPECT_TRUE(waitFor([&] { return listenerEvents.requests.size() > before; }));
        return listenerEvents.requests.empty() ? -1 : listenerEvents.requests.back();
    }

    // Connects a client that stays silent and waits until it waits behind the companion.
    void connectWaiting(LoopbackClient& client) {
        const auto* admission = listener.findChild<Admission*>();
        ASSERT_NE(admission, nullptr);
        const std::size_t before = TestAccess::waitingCount(*admission);
        ASSERT_TRUE(client.connectTo(listener.listeningPort()));
        ASSERT_TRUE(waitFor([&] { return TestAccess::waitingCount(*admission) > before; }));
    }

    // Connects a client and accepts it on the data socket.
    void connectAndAccept(LoopbackClient& client) {
        const qint32 id = connectClient(client);
        ASSERT_TRUE(socket.accept(id));
        ASSERT_TRUE(socket.isConnected());
    }

    // Collects what arrives on the data socket until size bytes are there.
    QByteArray receive(qsizetype size) {
        QByteArray received;
        waitFor([&] {
            received += socket.takeReceived();
            return received.size() >= size;
        });
        return received;
    }

    // Lets queued events of the last moments arrive.
    static void settle() {
        waitFor([] { return false; }, 200ms);
    }

    QtListenSocket listener;
    QtDataSocket socket{listener};
    Events listenerEvents;
    Events socketEvents;
};

TEST_F(TcpSocketTest, SetLocalPortAcceptsOnlyTcpPorts) {
    struct Case {
        qint32 port;
        bool accepted;
    };
    const Case cases[] = {{-1, false},
                          {65536, false},
                          {std::numeric_limits<qint32>::min(), false},
                          {std::numeric_limits<qint32>::max(), false},
                          {0, true},
                          {65535, true},
                          {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        ASSERT_TRUE(listener.setPort(4242));
        EXPECT_EQ(listener.setPort(c.port), c.accepted);
        EXPECT_EQ(listener.port(), c.accepted ? c.port : 4242);
    }
}

TEST_F(TcpSocketTest, ListenOnPortInUseFailsAndCanBeRetried) {
    QtListenSocket holder;
    ASSERT_TRUE(holder.setPort(0));
    ASSERT_TRUE(holder.listen());

    ASSERT_TRUE(listener.setPort(holder.listeningPort()));
    EXPECT_FALSE(listener.listen());
    EXPECT_EQ(listener.listeningPort(), 0);
    listener.close();
    listener.close();

    ASSERT_TRUE(listener.setPort(0));
    EXPECT_TRUE(listener.listen());
    EXPECT_NE(listener.listeningPort(), 0);
    EXPECT_FALSE(listener.listen()) << "already listening";
}

TEST_F(TcpSocketTest, ListensOnFixedPort) {
    const quint16 port = freeTcpPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(listener.setPort(port));
    ASSERT_TRUE(listener.listen());
    EXPECT_EQ(listener.listeningPort(), port);
    listener.close();
    EXPECT_EQ(listener.listeningPort(), 0);
}

// The first IPv4 address of this machine that is not loopback, if it has one.
std::optional<QHostAddress> externalAddress() {
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address;
    }
    return std::nullopt;
}

TEST_F(TcpSocketTest, BindsLoopbackOnlyByDefault) {
    for (const char* value : {static_cast<const char*>(nullptr), "", "  "}) {
        SCOPED_TRACE(value ? value : "(unset)");
        QtListenSocket own(ListenSettings{value ? QString::fromLatin1(value) : QString(), {}});
        EXPECT_EQ(own.localAddress(), "127.0.0.1");
        ASSERT_TRUE(own.setPort(0));
        ASSERT_TRUE(own.listen());
        LoopbackClient local;
        EXPECT_TRUE(local.connectTo(own.listeningPort()));
        if (const auto external = externalAddress()) {
            LoopbackClient outside;
            EXPECT_FALSE(outside.connectTo(own.listeningPort(), 2s,
                                           external->toString().toLatin1().constData()));
        }
    }
}

TEST_F(TcpSocketTest, ListensOnTheAddressItIsGiven) {
    QtListenSocket everywhere(ListenSettings{"0.0.0.0", {}});
    const auto external = externalAddress();
    EXPECT_EQ(everywhere.localAddress(), external ? external->toString() : QString("127.0.0.1"));
    ASSERT_TRUE(everywhere.setPort(0));
    ASSERT_TRUE(everywhere.listen());
    LoopbackClient local;
    EXPECT_TRUE(local.connectTo(everywhere.listeningPort()));
    if (external) {
        LoopbackClient outside;
        EXPECT_TRUE(outside.connectTo(everywhere.listeningPort(), 2s,
                                      external->toString().toLatin1().constData()));
    }
    everywhere.close();

    QtListenSocket loopback(ListenSettings{"127.0.0.1", {}});
    EXPECT_EQ(loopback.localAddress(), "127.0.0.1");
    EXPECT_TRUE(loopback.listen());
}

TEST_F(TcpSocketTest, UnusableListenAddressMakesListenFail) {
    // Neither an address nor a name: the resolver would read the numbers as other addresses.
    for (const char* value : {"not an address", "127.0.0.256", "192.0.2.1.5", "127.1", "010.0.0.1",
                              "0x7f.1", "host.123", "::1%lo", "::1/128", "bad_name",
                              "-dash.example", "two..dots", "lo\u00e7al"}) {
        SCOPED_TRACE(value);
        QtListenSocket own(ListenSettings{QString::fromUtf8(value), {}});
        ASSERT_TRUE(own.setPort(0));
        EXPECT_FALSE(own.listen());
        EXPECT_FALSE(own.isLookingUp());
        EXPECT_EQ(own.listeningPort(), 0);
        EXPECT_EQ(own.errorText(),
                  QString("QUILLMERE_LISTEN_ADDRESS=\"%1\" is not an IP address or "
                          "host name")
                      .arg(QString::fromUtf8(value)));
        EXPECT_EQ(own.localAddress(), QString::fromUtf8(value));
        own.close();
    }
}

// The resolver's first answer for the name, as the listener must take it; empty when none.
QString firstAddressOf(const QString& name) {
    const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
    return addresses.isEmpty() ? QString() : addresses.first().toString();
}

// A name is looked up without holding the event loop, at every listen, and listening begins on its
// first address; a name that finds none fails with the name and the resolver's reason. No lookup
// is left running: one still running as the test program ends would outlive Qt's lookup manager.
TEST_F(TcpSocketTest, AHostNameIsLookedUpAndItsFirstAddressListenedOn) {
    struct Case {
        const char* name;
        QString listenOn;
        QString address;  // listened on and shown; empty: the lookup fails
    };
    const QString localhost = firstAddressOf("localhost");
    ASSERT_FALSE(localhost.isEmpty()) << "localhost does not resolve on this machine";
    const Case cases[] = {
        {"localhost", "localhost", localhost},
        {"in capitals", "LOCALHOST", localhost},
        {"a name that cannot exist", "nosuch.invalid", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QtListenSocket own(ListenSettings{c.listenOn, {}});
        int ends = 0;
        QObject::connect(&own, &ListenSocket::lookupEnded, [&] { ++ends; });
        ASSERT_TRUE(own.setPort(0));
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            ends = 0;
            ASSERT_TRUE(own.listen()) << own.errorText().toStdString();
            // Nothing is decided inside listen(): the answer comes through the event loop.
            EXPECT_TRUE(own.isLookingUp());
            EXPECT_EQ(own.listeningPort(), 0);
            EXPECT_FALSE(own.listen()) << "a second listen while looking up";
            // Bounded only so that a resolver that hangs cannot hang the test.
            ASSERT_TRUE(waitFor([&] { return ends > 0; }, 60s));
            EXPECT_FALSE(own.isLookingUp());
            if (c.address.isEmpty()) {
                EXPECT_EQ(own.listeningPort(), 0);
                const QString failed =
                    "QUILLMERE_LISTEN_ADDRESS=\"" + c.listenOn + "\" could not be looked up: ";
                EXPECT_TRUE(own.errorText().startsWith(failed)) << own.errorText().toStdString();
                EXPECT_GT(own.errorText().size(), failed.size()) << "the resolver's reason";
                EXPECT_EQ(own.localAddress(), c.listenOn);
            } else {
                ASSERT_NE(own.listeningPort(), 0) << own.errorText().toStdString();
                EXPECT_EQ(own.boundAddress(), c.address);
                EXPECT_EQ(own.localAddress(), c.address);
                LoopbackClient client;
                EXPECT_TRUE(
                    client.connectTo(own.listeningPort(), 5s, c.address.toLatin1().constData()));
            }
            settle();
            EXPECT_EQ(ends, 1);
            own.close();
            EXPECT_EQ(own.listeningPort(), 0);
            // Shown as before while listening begins anew.
            EXPECT_EQ(own.localAddress(), c.address.isEmpty() ? c.listenOn : c.address);
        }
    }
}

TEST_F(TcpSocketTest, AcceptTakesTheRequestedConnection) {
    listen();
    LoopbackClient client;
    const qint32 id = connectClient(client);

    EXPECT_FALSE(socket.accept(id + 1000)) << "unknown id";
    EXPECT_FALSE(socket.isConnected());
    ASSERT_TRUE(socket.accept(id));
    EXPECT_TRUE(socket.isConnected());
    EXPECT_FALSE(socket.accept(id)) << "already holding a connection";

    QtDataSocket other(listener);
    EXPECT_FALSE(other.accept(id)) << "a request is taken once";

    settle();
    EXPECT_EQ(socketEvents.connects, 0) << "an accepted socket is connected already";
    EXPECT_EQ(socketEvents.closes, 0);
    EXPECT_TRUE(socketEvents.errors.empty());
}

// The data socket needs only somewhere to take the connections it accepts from.
TEST_F(TcpSocketTest, TheDataSocketTakesItsConnectionFromAnySource) {
    struct OneServer : RequestSource {
        QTcpServer server;
        QTcpSocket* takeRequest(qint32 requestId) override {
            return requestId == 7 ? server.nextPendingConnection() : nullptr;
        }
    } source;
    ASSERT_TRUE(source.server.listen(QHostAddress::LocalHost));
    QtDataSocket data(source);
    LoopbackClient client;
    ASSERT_TRUE(client.connectTo(source.server.serverPort()));
    ASSERT_TRUE(waitFor([&] { return source.server.hasPendingConnections(); }));
    EXPECT_FALSE(data.accept(8));
    ASSERT_TRUE(data.accept(7));
    ASSERT_TRUE(client.write("hello"));
    QByteArray received;
    EXPECT_TRUE(waitFor([&] {
        received += data.takeReceived();
        return received.size() >= 5;
    }));
    EXPECT_EQ(received, "hello");
}

TEST_F(TcpSocketTest, SecondClientIsAcceptedAfterClose) {
    listen();
    LoopbackClient first;
    LoopbackClient second;
    const qint32 firstId = connectClient(first);
    ASSERT_TRUE(socket.accept(firstId));
    const qint32 secondId = connectClient(second);
    EXPECT_NE(secondId, firstId);
    EXPECT_FALSE(socket.accept(secondId));

    socket.close();
    EXPECT_FALSE(socket.isConnected());
    EXPECT_TRUE(first.waitForPeerClose());
    ASSERT_TRUE(socket.accept(secondId));

    ASSERT_TRUE(second.write("to the second"));
    EXPECT_EQ(receive(13), "to the second");
    EXPECT_TRUE(socket.send(test::piecewise("back")));
    EXPECT_EQ(second.readExactly(4, 5s, processQtEvents()), "back");
    EXPECT_EQ(socketEvents.closes, 0) << "close raises no closed() of its own";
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
        const Idle drain = [&] {
            QCoreApplication::processEvents();
            received += socket.takeReceived();
        };
        ASSERT_TRUE(client.write(payload, 10s, drain));
        waitFor([&] {
            received += socket.takeReceived();
            return received.size() >= size;
        });
        EXPECT_TRUE(received == payload) << "received " << received.size() << " bytes";

        socket.send(test::piecewise(payload.first(size / 2)));
        socket.send(test::piecewise(payload.sliced(size / 2)));
        EXPECT_TRUE(client.readExactly(size, 10s, processQtEvents()) == payload);
    }
    EXPECT_GT(socketEvents.receivedEvents, 0);
    EXPECT_TRUE(socketEvents.errors.empty());
}

TEST_F(TcpSocketTest, UnreadDataIsBoundedAndNothingIsLost) {
    listen();
    LoopbackClient client;
    connectAndAccept(client);

    // The program does not take its data for a while: what waits in the process stays bounded and
    // the rest stays with TCP, pushing back on the peer.
    const QByteArray payload = allByteValues(qsizetype{16} << 20);
    const qsizetype early = client.send(payload, 2s, processQtEvents());
    waitFor([] { return false; }, 200ms);
    QByteArray received = socket.takeReceived();
    EXPECT_LE(received.size(), QtDataSocket::kReadBufferBytes);

    const Idle drain = [&] {
        QCoreApplication::processEvents();
        received += socket.takeReceived();
    };
    ASSERT_TRUE(client.write(payload.sliced(early), 30s, drain)) << "the peer was never let go on";
    waitFor(
        [&] {
            received += socket.takeReceived();
            return received.size() >= payload.size();
        },
        30s);
    EXPECT_TRUE(received == payload) << "received " << received.size() << " bytes";
}

TEST_F(TcpSocketTest, PeerClosingIsReportedAsClosedOnce) {
    listen();
    LoopbackClient client;
    connectAndAccept(client);
    ASSERT_TRUE(client.write("last words"));
    client.close();

    ASSERT_TRUE(waitFor([&] { return socketEvents.closes > 0; }));
    settle();
    EXPECT_EQ(socketEvents.closes, 1);
    EXPECT_TRUE(socketEvents.errors.empty());
    EXPECT_FALSE(socket.send(test::piecewise("too late")))
        << "queued for a companion that has gone";
    EXPECT_EQ(socket.takeReceived(), "last words");
}

TEST_F(TcpSocketTest, PeerResetIsReportedOnce) {
    listen();
    LoopbackClient client;
    connectAndAccept(client);
    client.reset();

    ASSERT_TRUE(waitFor([&] { return socketEvents.closes + socketEvents.errors.size() > 0; }));
    settle();
    EXPECT_EQ(socketEvents.closes + socketEvents.errors.size(), 1u);
}

// While the program takes nothing, the socket's buffer fills and the socket stops reading from the
// system, which holds the rest and with it the news that the peer closed or reset. The end is
// reported all the same, and everything received is still there to be taken: also when a send
// is what finds the connection reset.
TEST_F(TcpSocketTest, TheEndIsReportedWhileReceivedBytesWaitUnread) {
    const struct {
        const char* name;
        void (*end)(LoopbackClient&);
        bool sending;  // a long text waits to be sent to the peer, which reads nothing
    } endings[] = {
        {"closed", [](LoopbackClient& client) { client.close(); }, false},
        {"reset", [](LoopbackClient& client) { client.reset(); }, false},
        {"reset while sending", [](LoopbackClient& client) { client.reset(); }, true},
    };
    listen();
    for (const auto& e : endings) {
        SCOPED_TRACE(e.name);
        LoopbackClient client;
        connectAndAccept(client);
        const QByteArray payload = allByteValues(QtDataSocket::kReadBufferBytes + 16 * 1024);
        ASSERT_TRUE(client.write(payload, 5s, processQtEvents()));
        ASSERT_TRUE(waitFor([&] { return client.unacknowledged() == 0; }))
            << "the system took too little for the test";
        if (e.sending) {
            ASSERT_TRUE(socket.send(test::piecewise(QByteArray(16 << 20, 'x'))));
            settle();
            ASSERT_GT(socket.bytesToSend(), 0) << "the system took it all";
        }
        const std::size_t endsBefore = socketEvents.closes + socketEvents.errors.size();
        e.end(client);

        EXPECT_TRUE(waitFor([&] {
            return socketEvents.closes + socketEvents.errors.size() > endsBefore;
        })) << "no end reported";
        // Let go, the connection reports its whole rest with its end, at once.
        QByteArray rest;
        const QMetaObject::Connection taken = QObject::connect(
            &socket, &DataSocket::released, [&](const Peer&, const QByteArray& r) { rest = r; });
        socket.close();
        QObject::disconnect(taken);
        EXPECT_TRUE(rest == payload);
    }
}

TEST_F(TcpSocketTest, ConnectionThatEndedBeforeAcceptStillDeliversItsData) {
    listen();
    LoopbackClient client;
    const qint32 id = connectClient(client);
    ASSERT_TRUE(client.write("early"));
    client.close();
    settle();  // the listener's socket sees the data and the close while nobody holds it

    ASSERT_TRUE(socket.accept(id));
    EXPECT_EQ(socketEvents.receivedEvents, 0) << "events are queued, not raised inside accept";
    ASSERT_TRUE(waitFor([&] { return socketEvents.closes > 0; }));
    EXPECT_GT(socketEvents.receivedEvents, 0);
    EXPECT_EQ(socket.takeReceived(), "early");
}

TEST_F(TcpSocketTest, NoEventOfAnOldConnectionAfterCloseAndAccept) {
    listen();
    // Switch connections right after the old one raised a signal, while the event it queued for
    // the program is still on its way.
    for (const bool onPeerClose : {false, true}) {
        SCOPED_TRACE(onPeerClose ? "switched on peer close" : "switched on data");
        socketEvents = Events();
        LoopbackClient old;
        LoopbackClient next;
        connectAndAccept(old);
        const qint32 nextId = connectClient(next);

        QTcpSocket* held = nullptr;
        for (QTcpSocket* candidate : socket.findChildren<QTcpSocket*>()) {
            if (candidate->state() == QAbstractSocket::ConnectedState) held = candidate;
        }
        ASSERT_NE(held, nullptr);
        bool switched = false;
        const auto switchOver = [&] {
            if (std::exchange(switched, true)) return;
            socket.close();
            EXPECT_TRUE(socket.accept(nextId));
        };
        if (onPeerClose) {
            QObject::connect(held, &QTcpSocket::disconnected, switchOver);
        } else {
            QObject::connect(held, &QTcpSocket::readyRead, switchOver);
            ASSERT_TRUE(old.write("old data"));
        }
        old.close();

        ASSERT_TRUE(waitFor([&] { return switched; }));
        settle();
        EXPECT_EQ(socketEvents.receivedEvents, 0);
        EXPECT_EQ(socketEvents.closes, 0);
        EXPECT_TRUE(socketEvents.errors.empty());
        EXPECT_TRUE(socket.takeReceived().isEmpty());

        ASSERT_TRUE(next.write("new"));
        EXPECT_EQ(receive(3), "new");
        socket.close();
    }
}

TEST_F(TcpSocketTest, ClosedSocketIsInert) {
    listen();
    EXPECT_FALSE(socket.isConnected());
    EXPECT_FALSE(socket.send(test::piecewise("nobody")));
    EXPECT_TRUE(socket.takeReceived().isEmpty());
    socket.close();
    socket.close();
    settle();
    EXPECT_EQ(socketEvents.closes, 0);
    EXPECT_TRUE(socketEvents.errors.empty());
}

TEST_F(TcpSocketTest, PeerThatStopsReadingIsDropped) {
    listen();
    LoopbackClient client;
    client.setReceiveBufferSize(16 * 1024);
    connectAndAccept(client);

    // Bounded: far more than the limit plus whatever the kernel buffers.
    const QByteArray chunk(1 << 20, 'x');
    for (int i = 0; i < 256 && socket.isConnected(); ++i) {
        socket.send(test::piecewise(chunk));
        EXPECT_TRUE(socketEvents.errors.empty()) << "error is queued, not raised inside send";
        QCoreApplication::processEvents();
    }
    ASSERT_FALSE(socket.isConnected());
    ASSERT_TRUE(waitFor([&] { return !socketEvents.errors.empty(); }));
    EXPECT_EQ(socketEvents.errors.front(), "the companion stopped reading; connection dropped");
    EXPECT_TRUE(client.waitForPeerClose(10s));
    settle();
    EXPECT_EQ(socketEvents.errors.size(), 1u);
    EXPECT_EQ(socketEvents.closes, 0);
}

// A long text is made a piece at a time as the system takes it, never far ahead of it.
TEST_F(TcpSocketTest, ALongTextIsMadeAsItLeavesAndArrivesWhole) {
    listen();
    LoopbackClient client;
    client.setReceiveBufferSize(64 * 1024);
    connectAndAccept(client);
    const QByteArray text = allByteValues(8 * 1024 * 1024 - 1);
    qint64 mostAhead = 0;
    socket.send({text.size(), [&, at = qsizetype{0}](char* out, qsizetype room) mutable {
                     const qint64 taken = text.size() - socket.bytesToSend();
                     mostAhead = std::max(mostAhead, at - taken);
                     const qsizetype n = std::min(room, text.size() - at);
                     std::memcpy(out, text.constData() + at, static_cast<std::size_t>(n));
                     at += n;
                     return n;
                 }});
    bool sent = false;
    QObject::connect(&socket, &DataSocket::bytesSent, [&] { sent = true; });
    EXPECT_TRUE(client.readExactly(text.size(), 20s, processQtEvents()) == text);
    EXPECT_TRUE(waitFor([&] { return sent && socket.bytesToSend() == 0; }));
    EXPECT_LT(mostAhead, QtDataSocket::kPieceBytes) << "made ahead of what the system took";
    EXPECT_TRUE(socketEvents.errors.empty());
}

TEST_F(TcpSocketTest, PeerThatTakesNothingForTheStallTimeIsDroppedOneThatReadsSlowlyIsKept) {
    listen();
    TestAccess::stallTimer(socket).setInterval(300);
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "slow reader" : "reads nothing");
        socketEvents = Events();
        LoopbackClient client;
        client.setReceiveBufferSize(16 * 1024);
        connectAndAccept(client);
        socket.send(test::piecewise(QByteArray(4 * 1024 * 1024, 'x')));
        // Two seconds, several stall times; the slow reader takes 64 KiB ten times a second.
        for (int step = 0; step < 20; ++step) {
            if (reads)
                client.readExactly(64 * 1024, 100ms);
            else
                std::this_thread::sleep_for(100ms);
            QCoreApplication::processEvents();
        }
        settle();
        if (reads) {
            EXPECT_TRUE(socket.isConnected());
            EXPECT_TRUE(socketEvents.errors.empty());
            socket.close();
        } else {
            EXPECT_FALSE(socket.isConnected());
            ASSERT_EQ(socketEvents.errors.size(), 1u);
            EXPECT_EQ(socketEvents.errors.front(),
                      "the companion stopped reading; connection dropped");
            EXPECT_TRUE(client.waitForPeerClose(10s));
        }
    }
}

TEST_F(TcpSocketTest, UnacceptedRequestsDoNotPileUp) {
    listen();
    std::vector<LoopbackClient> clients(Admission::kMaxPendingRequests + 4);
    std::vector<qint32> ids;
    for (LoopbackClient& client : clients) ids.push_back(connectClient(client));

    // The oldest have been dropped, and their clients see it.
    EXPECT_TRUE(clients.front().waitForPeerClose(5s, processQtEvents()));
    EXPECT_FALSE(socket.accept(ids.front()));
    ASSERT_TRUE(socket.accept(ids.back()));
    socket.close();

    // close drops the rest.
    const qint32 kept = ids[ids.size() - 2];
    listener.close();
    EXPECT_TRUE(clients[clients.size() - 2].waitForPeerClose(5s, processQtEvents()));
    EXPECT_FALSE(socket.accept(kept));
}

TEST_F(TcpSocketTest, CloseDropsRequestsStillQueued) {
    listen();
    // Close right after the listener took the connection, while its request event is queued.
    auto* server = listener.findChild<QTcpServer*>();
    ASSERT_NE(server, nullptr);
    bool taken = false;
    QObject::connect(server, &QTcpServer::newConnection, [&] {
        taken = true;
        listener.close();
    });
    LoopbackClient client;
    ASSERT_TRUE(client.connectTo(listener.listeningPort()));
    ASSERT_TRUE(waitFor([&] { return taken; }));
    settle();
    EXPECT_TRUE(listenerEvents.requests.empty());
    EXPECT_TRUE(client.waitForPeerClose(5s, processQtEvents()));
}

// More clients than requests are kept connect at once, each sending at once, and the program
// takes each request as it comes (the newest wins): every request it is told of can be accepted.
TEST_F(TcpSocketTest, EveryRequestRaisedInABurstCanBeAccepted) {
    listen();
    std::vector<bool> accepted;
    QObject::connect(&listener, &ListenSocket::connectionRequest, [&](qint32 id) {
        socket.close();
        accepted.push_back(socket.accept(id));
    });
    std::vector<LoopbackClient> clients(Admission::kMaxPendingRequests + 4);
    for (LoopbackClient& client : clients) {
        ASSERT_TRUE(client.connectTo(listener.listeningPort()));
        ASSERT_TRUE(client.write("hello"));
    }
    ASSERT_TRUE(waitFor([&] { return accepted.size() >= Admission::kMaxPendingRequests; }));
    settle();
    EXPECT_EQ(accepted, std::vector<bool>(Admission::kMaxPendingRequests, true));
    EXPECT_EQ(receive(5), "hello");
}

// What a peer sends first is judged before it is a request: a browser's opening is refused, and
// what any other sent is kept for the data socket.
TEST_F(TcpSocketTest, TheFirstBytesAreJudgedBeforeTheRequestIsRaisedOrRefused) {
    listen();
    LoopbackClient kept;
    ASSERT_TRUE(kept.connectTo(listener.listeningPort()));
    ASSERT_TRUE(kept.write("first bytes"));
    ASSERT_TRUE(waitFor([&] { return !listenerEvents.requests.empty(); }));
    ASSERT_TRUE(socket.accept(listenerEvents.requests.back()));
    EXPECT_EQ(receive(11), "first bytes") << "judging takes nothing";

    LoopbackClient refused;
    ASSERT_TRUE(refused.connectTo(listener.listeningPort()));
    ASSERT_TRUE(refused.write("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(refused.waitForPeerClose(5s, processQtEvents()));
    ASSERT_TRUE(waitFor([&] { return !listenerEvents.refusals.empty(); }));
    EXPECT_EQ(
        listenerEvents.refusals.front(),
        std::pair(QString("127.0.0.1:%1").arg(refused.localPort()), QString("an HTTP request")));
    EXPECT_EQ(listenerEvents.requests.size(), 1u) << "no request";
    EXPECT_TRUE(socket.isConnected()) << "the taken connection stays";
}

// While a companion is served, a connection that has not shown what it is waits, held again, and
// is raised once its peer has shown it is no browser; one whose peer never does is closed after
// the wait.
TEST_F(TcpSocketTest, AWaitingConnectionIsRaisedWhenItsPeerSpeaksAndIsClosedWhenItNever) {
    listen();
    listener.setCompanionServed([] { return true; });
    LoopbackClient speaks, closes, silent;
    for (LoopbackClient* client : {&speaks, &closes, &silent}) connectWaiting(*client);
    const QString closesPeer = QString("127.0.0.1:%1").arg(closes.localPort());
    const QString silentPeer = QString("127.0.0.1:%1").arg(silent.localPort());

    ASSERT_TRUE(speaks.write("ab"));
    settle();
    EXPECT_TRUE(listenerEvents.requests.empty()) << "it still cannot be told";
    const QByteArray packetEnd = kPacketMarker.toByteArray();
    ASSERT_TRUE(speaks.write(packetEnd));
    ASSERT_TRUE(waitFor([&] { return !listenerEvents.requests.empty(); }));
    ASSERT_TRUE(socket.accept(listenerEvents.requests.back()));
    EXPECT_EQ(receive(2 + packetEnd.size()), "ab" + packetEnd)
        << "nothing it sent while it waited is lost";

    // Whatever it sent, nothing more can come once it has closed.
    ASSERT_TRUE(closes.write("PO"));
    closes.close();
    ASSERT_TRUE(waitFor([&] { return !listenerEvents.refusals.empty(); }));
    EXPECT_EQ(listenerEvents.refusals.front(),
              std::pair(closesPeer, QString("it closed before it showed what it is")));

    EXPECT_TRUE(silent.waitForPeerClose(Admission::kMaxDeferMs * 2ms, processQtEvents()));
    ASSERT_TRUE(waitFor([&] { return listenerEvents.refusals.size() == 2; }));
    EXPECT_EQ(listenerEvents.refusals.back(),
              std::pair(silentPeer, QString("it did not show what it is within 5 s")));
    EXPECT_EQ(listenerEvents.requests.size(), 1u);
    EXPECT_TRUE(socket.isConnected()) << "the taken connection stays";
}

// When the companion goes, the newest connection waiting behind it is let go for the data socket
// to take at once, with what its peer sent while it waited; then the next newest.
TEST_F(TcpSocketTest, TheNewestWaitingConnectionIsLetGoFirstWithWhatItSent) {
    listen();
    bool served = true;
    listener.setCompanionServed([&] { return served; });
    EXPECT_EQ(listener.endNewestDeferral(), 0) << "none waits";
    LoopbackClient older, newer;
    connectWaiting(older);
    connectWaiting(newer);
    ASSERT_TRUE(newer.write("PO"));
    settle();
    EXPECT_TRUE(listenerEvents.requests.empty());

    served = false;
    const qint32 newerId = listener.endNewestDeferral();
    ASSERT_NE(newerId, 0);
    ASSERT_TRUE(socket.accept(newerId));
    EXPECT_EQ(receive(2), "PO");
    const qint32 olderId = listener.endNewestDeferral();
    ASSERT_NE(olderId, 0);
    EXPECT_LT(olderId, newerId);
    QtDataSocket other(listener);
    EXPECT_TRUE(other.accept(olderId));
    EXPECT_EQ(listener.endNewestDeferral(), 0);
}

TEST_F(TcpSocketTest, APeerThatClosesBeforeSendingAnythingIsNoRequest) {
    listen();
    LoopbackClient client;
    // Right after the listener took the connection and found it was the user's.
    QObject::connect(listener.findChild<QTcpServer*>(), &QTcpServer::newConnection,
                     [&] { client.close(); });
    ASSERT_TRUE(client.connectTo(listener.listeningPort()));
    const quint16 port = client.localPort();
    ASSERT_TRUE(waitFor([&] { return !listenerEvents.refusals.empty(); }));
    settle();
    EXPECT_TRUE(listenerEvents.requests.empty());
    EXPECT_EQ(listenerEvents.refusals,
              (std::vector{std::pair(QString("127.0.0.1:%1").arg(port),
                                     QString("it closed before sending anything"))}));
}

bool hasIPv6Loopback() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6);
}

// Who may connect is decided before a connection becomes a request. Peers on this machine must be
// the user; beyond loopback, QUILLMERE_ALLOW_FROM names who may connect at all.
TEST_F(TcpSocketTest, PeersThatMayNotConnectAreClosedAtOnceAndReported) {
    enum class Before { Nothing, Close, Reset };  // what the peer does before the listener looks
    constexpr uid_t kOtherUser = 65534;
    const QString listed = "127.0.0.1, 127.0.0.2/32";
    const QString closedBefore = "it closed before its user could be checked";
    struct Case {
        const char* name;
        QString listenOn;           // QUILLMERE_LISTEN_ADDRESS
        QString allowFrom;          // QUILLMERE_ALLOW_FROM
        const char* from;           // the peer's address
        const char* to;             // where it connects
        std::optional<uid_t> user;  // the peer's socket is made as this user
        Before before;
        QString refusal;  // empty: it becomes a request
    };
    const Case cases[] = {
        {"own user", "", "", "127.0.0.1", "127.0.0.1", {}, Before::Nothing, ""},
        {"another user", "", "", "127.0.0.1", "127.0.0.1", kOtherUser, Before::Nothing,
         "another user (uid 65534)"},
        {"closed before the check",
         "",
         "",
         "127.0.0.1",
         "127.0.0.1",
         {},
         Before::Close,
         closedBefore},
        {"reset before the check",
         "",
         "",
         "127.0.0.1",
         "127.0.0.1",
         {},
         Before::Reset,
         closedBefore},
        {"IPv6 loopback", "::1", "", "::1", "::1", {}, Before::Nothing, ""},
        {"another user on IPv6", "::1", "", "::1", "::1", kOtherUser, Before::Nothing,
         "another user (uid 65534)"},
        {"listed", "0.0.0.0", listed, "127.0.0.2", "127.0.0.1", {}, Before::Nothing, ""},
        {"listed, another user", "0.0.0.0", listed, "127.0.0.2", "127.0.0.1", kOtherUser,
         Before::Nothing, "another user (uid 65534)"},
        {"not listed",
         "0.0.0.0",
         listed,
         "127.0.0.3",
         "127.0.0.1",
         {},
         Before::Nothing,
         "not in QUILLMERE_ALLOW_FROM"},
    };
    const bool ipv6 = hasIPv6Loopback();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.user && ::geteuid() != 0) {
            std::printf("skipped \"%s\": making a socket of another user needs root\n", c.name);
            continue;
        }
        if (std::strchr(c.to, ':') && !ipv6) {
            std::printf("skipped \"%s\": this machine has no IPv6 loopback\n", c.name);
            continue;
        }
        QtListenSocket own(ListenSettings{c.listenOn, c.allowFrom});
        Events events;
        events.watch(own);
        ASSERT_TRUE(own.setPort(0));
        ASSERT_TRUE(own.listen()) << own.errorText().toStdString();

        LoopbackClient peer;
        peer.setSourceAddress(c.from);
        // A socket belongs to the filesystem user of the thread that makes it.
        const int formerUser = c.user ? ::setfsuid(*c.user) : 0;
        const bool connected = peer.connectTo(own.listeningPort(), 5s, c.to);
        if (c.user) ::setfsuid(static_cast<uid_t>(formerUser));
        ASSERT_TRUE(connected);
        const QString endpoint = c.before == Before::Reset
                                     ? QString("a peer already gone")
                                     : QString(std::strchr(c.from, ':') ? "[%1]:%2" : "%1:%2")
                                           .arg(QLatin1String(c.from))
                                           .arg(peer.localPort());
        if (c.before == Before::Close) peer.close();
        if (c.before == Before::Reset) peer.reset();

        ASSERT_TRUE(waitFor([&] { return events.requests.size() + events.refusals.size() > 0; }));
        settle();
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(events.requests.size(), 1u);
            EXPECT_TRUE(events.refusals.empty());
            continue;
        }
        EXPECT_TRUE(events.requests.empty());
        EXPECT_EQ(events.refusals, (std::vector{std::pair(endpoint, c.refusal)}));
        if (c.before == Before::Nothing) {
            EXPECT_TRUE(peer.waitForPeerClose(5s, processQtEvents()));
        }
    }
}

TEST_F(TcpSocketTest, TellsOnceWhatTheUserNeedsToKnowAboutWhoMayConnect) {
    struct Case {
        const char* listenOn;
        const char* allowFrom;  // nullptr: unset
        std::vector<QString> notices;
    };
    const Case cases[] = {
        {"", nullptr, {}},
        {"0.0.0.0", "127.0.0.1", {}},
        {"0.0.0.0",
         nullptr,
         {"listening on 0.0.0.0 without QUILLMERE_ALLOW_FROM: any host that reaches the port can "
          "write to the serial device"}},
        {"0.0.0.0",
         "127.0.0.2/8",
         {"QUILLMERE_ALLOW_FROM cannot be used (\"127.0.0.2/8\" is not an address or network): "
          "only peers on loopback may connect"}},
        {"0.0.0.0",
         "",
         {"QUILLMERE_ALLOW_FROM cannot be used (it is blank): only peers on loopback may "
          "connect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listenOn) + " / " + (c.allowFrom ? c.allowFrom : "unset"));
        QtListenSocket own(
            ListenSettings{c.listenOn, c.allowFrom ? std::optional(QString::fromLatin1(c.allowFrom))
                                                   : std::nullopt});
        Events events;
        events.watch(own);
        ASSERT_TRUE(own.setPort(0));
        // The watchdog listens anew after every loss of the link.
        for (int restart = 0; restart < 3; ++restart) {
            own.close();
            ASSERT_TRUE(own.listen());
        }
        settle();
        EXPECT_EQ(events.notices, c.notices);
    }
}

}  // namespace
