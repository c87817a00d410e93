// Who may write to the serial device through the built program. Its own user's companion takes the
// link over as before; another account, a peer gone before it could be checked and a web page's
// request through the user's browser are closed at once, write nothing and leave the companion
// connected; beyond loopback only the hosts that QUILLMERE_ALLOW_FROM names get in. While the
// companion is connected, only a connection that speaks as one takes over.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <csignal>
#include <cstdio>
#include <thread>

#include "support/bridge_fixture.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/pty.h"

namespace quillmere::test {
namespace {

using Clock = std::chrono::steady_clock;

// What the new peer is, and what it does after it has connected.
enum class Peer {
    OwnUser,            // sends a sound packet
    OtherUser,          // the same as user nobody
    ClosedBeforeCheck,  // sends a sound packet and closes while the program is stopped
    HttpRequest,        // a browser's POST whose request line a web page shaped as a sound packet
};

struct Case {
    const char* name;
    QString listenOn;   // QUILLMERE_LISTEN_ADDRESS; empty: unset
    QString allowFrom;  // QUILLMERE_ALLOW_FROM; empty: unset
    QString to;         // where the companion and the new peer connect
    QString from;       // the new peer's address; empty: the system's choice
    Peer peer;
    QString refusal;  // empty: the new peer becomes the companion
    QString notice;   // what the program says once about who may connect
};

const QByteArray kPayload = "new peer";

// Its request line is a sound packet for "POST /EVIL".
QByteArray packetShapedPost() {
    return packet("POST /EVIL") +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n\r\n";
}

// The machine's first IPv4 address that is not loopback; empty when it has none.
QString externalAddress() {
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return {};
}

bool hasIPv6Loopback() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6);
}

// Stops the program until this ends, so that whatever connects meanwhile waits for it.
class Stopped {
  public:
    explicit Stopped(qint64 pid) : pid_(pid_t(pid)) {
        ::kill(pid_, SIGSTOP);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid_));
        for (const auto end = Clock::now() + 5s; Clock::now() < end;
             std::this_thread::sleep_for(5ms)) {
            stat.open(QIODevice::ReadOnly);
            const QByteArray fields = stat.readAll();
            stat.close();
            if (fields.mid(fields.lastIndexOf(')') + 2, 1) == "T") return;
        }
        ADD_FAILURE() << "the program did not stop";
    }
    ~Stopped() { ::kill(pid_, SIGCONT); }

  private:
    pid_t pid_;
};

// Waits until the program has written a line matching the pattern.
bool waitForLine(const Program& program, const QRegularExpression& line) {
    for (const auto end = Clock::now() + 10s; Clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
        if (line.match(QString::fromLocal8Bit(program.errorOutput())).hasMatch()) return true;
    }
    return false;
}

TEST(WhoMayConnect, OnlyTheUsersOwnCompanionAndTheListedHostsReachTheDevice) {
    const QString external = externalAddress();
    const QString kNoAddress = "none";
    const QString anyone =
        "listening on 0.0.0.0 without QUILLMERE_ALLOW_FROM: any host that reaches the port can "
        "write to the serial device";
    const QString listed = "127.0.0.1, 127.0.0.2/32";
    const Case cases[] = {
        {"own user", "", "", "127.0.0.1", "", Peer::OwnUser, "", ""},
        {"another user", "", "", "127.0.0.1", "", Peer::OtherUser, "another user (uid 65534)", ""},
        {"closed before the check", "", "", "127.0.0.1", "", Peer::ClosedBeforeCheck,
         "it closed before its user could be checked", ""},
        {"HTTP request shaped as a sound packet", "", "", "127.0.0.1", "", Peer::HttpRequest,
         "an HTTP request", ""},
        {"IPv6 loopback", "::1", "", "::1", "", Peer::OwnUser, "", ""},
        {"another user on IPv6 loopback", "::1", "", "::1", "", Peer::OtherUser,
         "another user (uid 65534)", ""},
        {"listed host", "0.0.0.0", listed, "127.0.0.1", "127.0.0.2", Peer::OwnUser, "", ""},
        {"host not listed", "0.0.0.0", listed, "127.0.0.1", "127.0.0.3", Peer::OwnUser,
         "not in QUILLMERE_ALLOW_FROM", ""},
        {"beyond loopback without a list", "0.0.0.0", "", "127.0.0.1", "127.0.0.3", Peer::OwnUser,
         "", anyone},
        {"a list that cannot be used", "0.0.0.0", "127.0.0.2/33", "127.0.0.1",
         external.isEmpty() ? kNoAddress : external, Peer::OwnUser,
         "not on loopback, and QUILLMERE_ALLOW_FROM cannot be used",
         "QUILLMERE_ALLOW_FROM cannot be used (\"127.0.0.2/33\" is not an address or network): "
         "only peers on loopback may connect"},
    };
    const bool ipv6 = hasIPv6Loopback();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* missing =
            c.peer == Peer::OtherUser && ::geteuid() != 0 ? "running as another user needs root"
            : c.to.contains(':') && !ipv6                 ? "this machine has no IPv6 loopback"
            : c.from == kNoAddress ? "this machine has no address besides loopback"
                                   : nullptr;
        if (missing) {
            std::printf("skipped \"%s\": %s\n", c.name, missing);
            continue;
        }
        Sandbox sandbox;
        Pty pty;
        ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
        const quint16 port = freeTcpPort();
        sandbox.writeSettings(QString::number(port), "1", "9600,N,8,1");
        Program program(sandbox, {c.listenOn.isEmpty() ? "QUILLMERE_LISTEN_ADDRESS"
                                                       : "QUILLMERE_LISTEN_ADDRESS=" + c.listenOn,
                                  c.allowFrom.isEmpty() ? "QUILLMERE_ALLOW_FROM"
                                                        : "QUILLMERE_ALLOW_FROM=" + c.allowFrom});
        ASSERT_TRUE(program.start()) << program.errorOutput().constData();
        const QByteArray to = c.to.toLatin1();
        LoopbackClient companion = connectCompanion(port, pty, 10s, to.constData());
        ASSERT_TRUE(companion.isOpen());
        // The hand-off file shows the address as the window does.
        const QString shown = c.listenOn.isEmpty() ? "127.0.0.1"
                              : c.listenOn == "0.0.0.0"
                                  ? (external.isEmpty() ? "127.0.0.1" : external)
                                  : c.listenOn;
        EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()),
                  shown.toLatin1() + "\r\n" + QByteArray::number(port) + "\r\n");
        // The status line names the address bound, and the one shown where they differ.
        const QString bound = c.listenOn.isEmpty() ? "127.0.0.1" : c.listenOn;
        const QString listening =
            "link LISTEN: listening on " + (bound.contains(':') ? '[' + bound + ']' : bound) + ':' +
            QString::number(port) + (bound == shown ? "" : ", shown as " + shown) + '\n';
        EXPECT_TRUE(program.errorOutput().contains(listening.toLatin1()))
            << listening.toStdString() << program.errorOutput().constData();

        const QByteArray from = c.from.toLatin1();
        LoopbackClient peer;
        peer.setSourceAddress(from.constData());
        QProcess otherUser;
        switch (c.peer) {
            case Peer::OwnUser:
            case Peer::HttpRequest:
                ASSERT_TRUE(peer.connectTo(port, 5s, to.constData()));
                ASSERT_TRUE(peer.write(c.peer == Peer::HttpRequest ? packetShapedPost()
                                                                   : packet(kPayload)));
                break;
            case Peer::ClosedBeforeCheck: {
                const Stopped stopped(program.pid());
                ASSERT_TRUE(peer.connectTo(port, 5s, to.constData()));
                ASSERT_TRUE(peer.write(packet(kPayload)));
                peer.close();
                break;
            }
            case Peer::OtherUser:
                otherUser.start(
                    "setpriv",
                    {"--reuid=65534", "--regid=65534", "--clear-groups", "bash", "-c",
                     "exec 3<>\"/dev/tcp/$1/$2\" && printf %s \"$3\" >&3 && cat <&3 >/dev/null",
                     "peer", c.to, QString::number(port), QString::fromLatin1(packet(kPayload))});
                ASSERT_TRUE(otherUser.waitForStarted());
                break;
        }

        if (c.refusal.isEmpty()) {
            // The newest connection wins, as it always did.
            EXPECT_EQ(pty.read(kPayload.size(), 5s), kPayload);
            EXPECT_TRUE(companion.waitForPeerClose(5s));
        } else {
            const QString host = c.from.isEmpty() ? c.to : c.from;
            const QRegularExpression refused(
                "^quillmere: link refused " +
                    QRegularExpression::escape(host.contains(':') ? '[' + host + ']' : host) +
                    ":\\d+: " + QRegularExpression::escape(c.refusal) + "$",
                QRegularExpression::MultilineOption);
            EXPECT_TRUE(waitForLine(program, refused)) << program.errorOutput().constData();
            if (c.peer == Peer::OtherUser) {
                EXPECT_TRUE(otherUser.waitForFinished(5000)) << "closed at once";
            } else if (c.peer != Peer::ClosedBeforeCheck) {
                EXPECT_TRUE(peer.waitForPeerClose(5s)) << "closed at once";
            }
            // Nothing of it reached the line, and the companion is still the companion, both ways.
            ASSERT_TRUE(companion.write(packet("after")));
            EXPECT_EQ(pty.read(5, 5s), "after");
            ASSERT_TRUE(pty.write("hi"));
            const QByteArray frames = companion.readUntil(
                [](const QByteArray& received) { return received.count(']') >= 2; }, 5s);
            EXPECT_EQ(parseFrames(frames), QList<QByteArray>{"hi"});
            EXPECT_EQ(program.errorOutput().count("quillmere: link CONNECT"), 1)
                << program.errorOutput().constData();
        }
        const QByteArray errors = program.errorOutput();
        EXPECT_EQ(errors.count("quillmere: " + c.notice.toLocal8Bit() + "\n"),
                  c.notice.isEmpty() ? 0 : 1)
            << errors.constData();
        if (c.notice.isEmpty()) {
            EXPECT_FALSE(errors.contains("any host that reaches") ||
                         errors.contains("cannot be used ("))
                << errors.constData();
        }
        EXPECT_EQ(program.terminate(), 0);
    }
}

// Both ways through the program: a packet from the companion reaches the line, a burst from the
// line reaches the companion.
void expectBridged(LoopbackClient& companion, Pty& pty, const QByteArray& burst) {
    ASSERT_TRUE(companion.write(packet(burst)));
    EXPECT_EQ(pty.read(burst.size(), 5s), burst);
    ASSERT_TRUE(pty.write(burst));
    const QByteArray frames = companion.readUntil(
        [&](const QByteArray& received) { return received.count(']') >= burst.size(); }, 5s);
    EXPECT_EQ(parseFrames(frames), QList<QByteArray>{burst});
}

// What `quillmere --status` names as the companion.
QByteArray reportedCompanion(const Sandbox& sandbox) {
    Program asking(sandbox);
    EXPECT_EQ(asking.run({"--status"}), 0) << asking.errorOutput().constData();
    const QRegularExpression line("^companion: (.*)$", QRegularExpression::MultilineOption);
    return line.match(QString::fromLocal8Bit(asking.output())).captured(1).toLocal8Bit();
}

class OnlyACompanionTakesOver : public BridgeFixture {};

// A web page can make the user's browser connect to the port at any time: silently (a
// preconnect), with TLS (https://...), with HTTP/2, or sending a request slowly. None of them
// pushes the connected companion off; the companion connecting anew (its old connection may have
// gone half-open) still does, as soon as it sends a packet.
TEST_F(OnlyACompanionTakesOver, ABrowsersConnectionsLeaveTheCompanionConnected) {
    LoopbackClient companion = this->companion();
    ASSERT_TRUE(companion.isOpen());
    const QByteArray companionPeer = "127.0.0.1:" + QByteArray::number(companion.localPort());
    const QString silence = "it did not show what it is within 5 s";
    struct Browser {
        const char* name;
        QByteArray opening;
        QString refusal;
    };
    const Browser cases[] = {
        {"silent", "", silence},
        {"a request cut inside its method", "PO", silence},
        {"a TLS hello", QByteArray::fromHex("16030102000100020003035f") + QByteArray(40, 'r'),
         "a TLS hello (https)"},
        {"an HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "an HTTP/2 connection preface"},
    };
    // Each from an address of its own: further refusals from one address are only counted.
    const char* from[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
    static_assert(std::size(from) == std::size(cases));
    std::vector<LoopbackClient> browsers(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        browsers[i].setSourceAddress(from[i]);
        ASSERT_TRUE(browsers[i].connectTo(port));
        ASSERT_TRUE(browsers[i].write(cases[i].opening));
    }
    // Past the listener's short hold, while some of them still wait.
    expectBridged(companion, pty, "during");
    EXPECT_EQ(reportedCompanion(sandbox), companionPeer);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QRegularExpression refused("^quillmere: link refused " +
                                             QRegularExpression::escape(from[i]) + ":" +
                                             QString::number(browsers[i].localPort()) + ": " +
                                             QRegularExpression::escape(cases[i].refusal) + "$",
                                         QRegularExpression::MultilineOption);
        EXPECT_TRUE(waitForLine(program, refused)) << program.errorOutput().constData();
        EXPECT_TRUE(browsers[i].waitForPeerClose(5s));
    }
    expectBridged(companion, pty, "after");
    EXPECT_EQ(reportedCompanion(sandbox), companionPeer);
    EXPECT_EQ(program.errorOutput().count("quillmere: link CONNECT"), 1)
        << program.errorOutput().constData();

    LoopbackClient again;
    ASSERT_TRUE(again.connectTo(port));
    expectBridged(again, pty, "again");
    EXPECT_TRUE(companion.waitForPeerClose(5s));
    EXPECT_EQ(reportedCompanion(sandbox), "127.0.0.1:" + QByteArray::number(again.localPort()));
    EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace quillmere::test
