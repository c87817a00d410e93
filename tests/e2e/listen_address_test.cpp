// Where the built program listens when QUILLMERE_LISTEN_ADDRESS names a host: the name is looked up
// and the first address it gives is listened on, shown in the status line and the hand-off file;
// a name that gives none is an "ERROR" naming it and the resolver's reason, and nothing listens.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QHostInfo>

#include "support/bridge_fixture.h"
#include "support/program.h"
#include "support/pty.h"

namespace quillmere::test {
namespace {

class ListenAddress : public ::testing::Test, protected WithApplication {};

TEST_F(ListenAddress, ANameIsListenedOnAtTheFirstAddressItGives) {
    // The resolver's first answer: 127.0.0.1 from /etc/hosts on Debian.
    const QList<QHostAddress> found = QHostInfo::fromName(QStringLiteral("localhost")).addresses();
    ASSERT_FALSE(found.isEmpty()) << "localhost does not resolve on this machine";
    const QString localhost = found.first().toString();
    struct Case {
        const char* name;
        QString listenOn;
        QString address;  // listened on; empty: nothing listens
    };
    const Case cases[] = {
        {"a name", "localhost", localhost},
        {"an address", "127.0.0.1", "127.0.0.1"},
        // RFC 6761: no name under .invalid exists, and resolvers may say so without asking.
        {"a name that cannot exist", "nosuch.invalid", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        Pty pty;
        ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
        const quint16 port = freeTcpPort();
        sandbox.writeSettings(QString::number(port), "1", "9600,N,8,1");
        Program program(sandbox, {"QUILLMERE_LISTEN_ADDRESS=" + c.listenOn});
        const QString endpoint = (c.address.contains(':') ? '[' + c.address + ']' : c.address) +
                                 ':' + QString::number(port);
        if (c.address.isEmpty()) {
            const QByteArray error = "quillmere: link ERROR: cannot listen on " +
                                     c.listenOn.toLatin1() + ':' + QByteArray::number(port) +
                                     ": QUILLMERE_LISTEN_ADDRESS=\"" + c.listenOn.toLatin1() +
                                     "\" could not be looked up: ";
            // Bounded generously: a resolver may wait for a name server before it gives up.
            ASSERT_TRUE(program.startUntilSaid(error, 60s)) << program.errorOutput().constData();
            // With the resolver's reason after it.
            const QByteArray errors = program.errorOutput();
            const qsizetype reason = errors.indexOf(error) + error.size();
            EXPECT_NE(errors.mid(reason, 1), "\n") << errors.constData();
            EXPECT_FALSE(QFileInfo::exists(sandbox.handoffPath()));
            LoopbackClient client;
            EXPECT_FALSE(client.connectTo(port, 1s));
        } else {
            ASSERT_TRUE(program.start(20s)) << program.errorOutput().constData();
            EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()),
                      c.address.toLatin1() + "\r\n" + QByteArray::number(port) + "\r\n");
            EXPECT_TRUE(program.errorOutput().contains("quillmere: link LISTEN: listening on " +
                                                       endpoint.toLatin1() + '\n'))
                << program.errorOutput().constData();
            // The port answers there, as the companion's.
            LoopbackClient companion =
                connectCompanion(port, pty, 10s, c.address.toLatin1().constData());
            EXPECT_TRUE(companion.isOpen());
        }
        EXPECT_EQ(program.terminate(), 0);
    }
}

// A name that gives no address is told once, as any listen that keeps failing, while the watchdog
// looks it up again every 5 s; the lookups show in the network's diagnostics.
TEST_F(ListenAddress, ANameThatGivesNoAddressIsToldOnceWhileItIsLookedUpAgain) {
    Sandbox sandbox;
    Pty pty;
    ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
    const quint16 port = freeTcpPort();
    sandbox.writeSettings(QString::number(port), "1", "9600,N,8,1");
    Program program(sandbox, {"QUILLMERE_LISTEN_ADDRESS=nosuch.invalid",
                              "QT_LOGGING_RULES=quillmere.network.debug=true"});
    const QByteArray lookup = "quillmere.network: looking up nosuch.invalid to listen on\n";
    // The third lookup begins once the second has ended and its outcome was told.
    ASSERT_TRUE(program.startUntil([&] { return program.errorOutput().count(lookup) >= 3; }, 90s))
        << program.errorOutput().constData();
    const QByteArray errors = program.errorOutput();
    EXPECT_EQ(errors.count("quillmere: link ERROR: cannot listen on nosuch.invalid:"), 1)
        << errors.constData();
    EXPECT_EQ(program.terminate(), 0) << program.errorOutput().right(6000).constData();
}

}  // namespace
}  // namespace quillmere::test
