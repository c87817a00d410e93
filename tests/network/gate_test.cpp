// The gate with stand-ins for the sockets: the judgement of the connection taken, as its bytes
// are read and as it is let go with its rest, every refusal raised once through one signal, and
// the newcomer that waits behind the companion.

#include "network/gate.h"

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "support/frames.h"

namespace quillmere {
namespace {

using test::FakeDataSocket;
using test::FakeListenSocket;
using test::packet;

class GateTest : public ::testing::Test, protected test::WithApplication {
  protected:
    GateTest() {
        QObject::connect(&gate, &Gate::refused,
                         [this](const Peer& peer, const QString& reason, bool companionClosed) {
                             told << QStringLiteral("refused %1: %2%3")
                                         .arg(peerText(peer), reason,
                                              companionClosed ? " (companion closed)" : "");
                         });
        QObject::connect(&gate, &Gate::connectionEnded,
                         [this](const Peer& peer, const QByteArray& rest) {
                             told << QStringLiteral("ended %1 with \"%2\"")
                                         .arg(peerText(peer), QString::fromLatin1(rest));
                         });
        QObject::connect(&gate, &Gate::connectionRequest,
                         [this](qint32 id) { told << QStringLiteral("request %1").arg(id); });
    }

    FakeListenSocket listener;
    FakeDataSocket data;
    Gate gate{listener, listener, data};
    QStringList told;  // everything the gate raised, in order
};

// What the connection taken sent passes the gate only once its opening shows it is no browser's;
// a browser's is closed and refused once, read live ("companion closed": the link shows it and
// takes the one waiting) or let go by the link with its rest (nothing more to do), and nothing of
// it passes, not even with the rest.
TEST_F(GateTest, TheOpeningOfTheConnectionTakenIsJudgedOnceWhetherReadOrLetGo) {
    const QString peer = "127.0.0.1:40001";
    const QByteArray tlsHello = QByteArray::fromHex("1603030200010001fc0303");
    const QByteArray http2 = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    struct Case {
        const char* name;
        QList<QByteArray> arrivals;  // each read as it comes
        QByteArray rest;             // still unread when the link lets the connection go
        QByteArray passed;           // what takeReceived handed on, all arrivals together
        QStringList told;
    };
    const Case cases[] = {
        {"a request",
         {"GET / HTTP/1.1\r\n"},
         "",
         "",
         {"refused " + peer + ": an HTTP request (companion closed)"}},
        {"a request in pieces",
         {"GE", "T /x HT", "TP/1.1\r\n"},
         "",
         "",
         {"refused " + peer + ": an HTTP request (companion closed)"}},
        {"a TLS hello",
         {tlsHello},
         "",
         "",
         {"refused " + peer + ": a TLS hello (https) (companion closed)"}},
        {"an HTTP/2 preface",
         {http2},
         "",
         "",
         {"refused " + peer + ": an HTTP/2 connection preface (companion closed)"}},
        {"a request in the rest",
         {},
         "GET / HTTP/1.1\r\n",
         "",
         {"refused " + peer + ": an HTTP request", "ended " + peer + " with \"\""}},
        {"a beginning, the request in the rest",
         {"GE"},
         "T / HTTP/1.1\r\n",
         "",
         {"refused " + peer + ": an HTTP request", "ended " + peer + " with \"\""}},
        {"packets",
         {packet("AT"), packet("Z")},
         packet("rest"),
         packet("AT") + packet("Z"),
         {"ended " + peer + " with \"" + packet("rest") + "\""}},
        // Judged once: what follows the opening is the companion's, however it reads.
        {"packets, then a request's text",
         {packet("AT"), "GET / HTTP/1.1\r\n"},
         "",
         packet("AT") + "GET / HTTP/1.1\r\n",
         {"ended " + peer + " with \"\""}},
        // Held while it cannot be told, and then passed on whole.
        {"packets held until a marker",
         {"ab", "c0126{PAQ_Korvenstaler}"},
         "",
         "abc0126{PAQ_Korvenstaler}",
         {"ended " + peer + " with \"\""}},
        {"packets only in the rest",
         {},
         packet("AT"),
         "",
         {"ended " + peer + " with \"" + packet("AT") + "\""}},
        {"silent", {}, "", "", {"ended " + peer + " with \"\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        ASSERT_TRUE(data.accept(1));
        QByteArray passed;
        for (const QByteArray& bytes : c.arrivals) {
            if (!data.isConnected()) break;  // closed by the gate
            data.inbox += bytes;
            passed += gate.takeReceived();
        }
        const bool closedByGate = !data.isConnected();
        data.systemHeld = c.rest;
        data.close();  // as the link lets it go; nothing happens once the gate closed it
        EXPECT_EQ(passed, c.passed);
        QStringList expected = c.told;
        // One the gate closed ended as it was closed, with nothing, before it was told of.
        if (closedByGate) expected.prepend("ended " + peer + " with \"\"");
        EXPECT_EQ(told, expected);
    }
}

// The next connection is judged afresh, whatever the one before it showed, and the rest of the
// one before reaches the path before anything of the next.
TEST_F(GateTest, EachConnectionIsJudgedAfreshAndItsRestComesBeforeTheNext) {
    ASSERT_TRUE(data.accept(1));
    data.inbox = packet("one");
    EXPECT_EQ(gate.takeReceived(), packet("one"));
    data.systemHeld = packet("two");
    QByteArray order;
    QObject::connect(&gate, &Gate::connectionEnded,
                     [&](const Peer&, const QByteArray& rest) { order += rest; });
    data.close();
    ASSERT_TRUE(data.accept(2));
    data.inbox = "GET / HTTP/1.1\r\n";
    order += gate.takeReceived();
    EXPECT_EQ(order, packet("two"));
    EXPECT_EQ(told.mid(1), (QStringList{"ended 127.0.0.1:40002 with \"\"",
                                        "refused 127.0.0.1:40002: an HTTP request (companion "
                                        "closed)"}));
}

// The listener's refusals (its admission's: the peer, the opening, the hold and the wait) and its
// requests go out through the gate, each once; none of them closed the companion.
TEST_F(GateTest, TheListenersRefusalsAndRequestsGoOutThroughTheGateOnce) {
    emit listener.refused(test::peerAt("::1", 40000), "another user (uid 65534)");
    emit listener.refused(Peer{}, "it closed before sending anything");
    emit listener.connectionRequest(7);
    EXPECT_EQ(told, (QStringList{"refused [::1]:40000: another user (uid 65534)",
                                 "refused a peer already gone: it closed before sending anything",
                                 "request 7"}));
}

// Whether a companion is served is asked as each connection is judged: while it is, one that has
// not shown what it is waits; once it is not, the newest one waiting is taken, judged first.
TEST_F(GateTest, TheNewestNewcomerWaitsBehindTheCompanionAndIsTakenWhenItEnds) {
    bool served = true;
    gate.setCompanionServed([&] { return served; });
    listener.openings[2] = "";
    listener.openings[3] = "G";
    listener.openings[4] = "GET / HTTP/1.1\r\n";
    for (qint32 id : {2, 3, 4}) listener.offer(id);
    EXPECT_EQ(listener.deferrals, (QList<qint32>{2, 3}));
    EXPECT_EQ(listener.refusals, (QList<std::pair<qint32, QString>>{{4, "an HTTP request"}}));
    listener.waiting = {2, 3};
    served = false;
    EXPECT_EQ(gate.takeWaitingNewcomer(), 3);
    EXPECT_EQ(gate.takeWaitingNewcomer(), 2);
    EXPECT_EQ(gate.takeWaitingNewcomer(), 0) << "none waits";
}

}  // namespace
}  // namespace quillmere
