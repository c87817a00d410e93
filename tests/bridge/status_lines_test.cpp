// The status lines: one per change of the link or serial status word, with its reason,
// never the passing "PORT OPEN" of a failed reopen, and never a repeat of the same word and reason.
// And the status report, which counts what passed each way.

#include "bridge/status_lines.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>

#include "bridge/companion_to_device.h"
#include "bridge/device_to_companion.h"
#include "bridge/network_link.h"
#include "bridge/serial_link.h"
#include "bridge/status_report.h"
#include "bridge/traffic_counters.h"
#include "support/fakes.h"
#include "support/frames.h"
#include "support/test_access.h"

namespace quillmere::test {
namespace {

// Wires a whole bridge on fakes: the serial link, both data paths, the gate and the network link
// share one fake port and fake sockets. Members are built in declaration order, so each object is
// declared after the objects it takes by reference.
class StatusLinesTest : public ::testing::Test, protected WithApplication {
  protected:
    // After this call, refusals and notices emitted by the listener and the gate show up as lines,
    // which the tests below rely on.
    StatusLinesTest() { statusLines.watchPeers(listener, gate); }

    // What was written once the event loop has had its turn.
    QStringList written() {
        // Pending events run first so that lines written from them are counted; std::exchange
        // hands back the collected lines and empties the list, so each call sees only the lines
        // written since the last call.
        QCoreApplication::processEvents();
        return std::exchange(lines, {});
    }

    // Types a COM number and lets the port follow it.
    void type(const QString& comNumber) {
        // A zero interval makes the edit apply on a following pass of the event loop; waitFor
        // spins the loop until it has.
        TestAccess::editTimer(serial).setInterval(0);
        serial.setComNumberText(comNumber);
        ASSERT_TRUE(waitFor([&] { return !serial.isEditPending(); }));
    }

    // Lets the path send what the port received: as one frame, or dropped without a companion.
    void sendBurst() {
        // Done once the fake port holds no unread bytes and the device-to-companion path has
        // stopped settling, so the burst has been sent or dropped.
        ASSERT_TRUE(waitFor([&] { return !comm.hasInput() && !toCompanion.isSettling(); }));
    }

    FakeSerialPort comm;
    FakeListenSocket listener;
    FakeDataSocket data;
    SerialLink serial{comm};
    DeviceToCompanion toCompanion{comm, data};
    Gate gate{listener, listener, data};
    CompanionToDevice toDevice{gate, comm};
    NetworkLink network{listener, data, gate};
    QStringList lines;
    QList<LineSeverity> severities;  // of each line written
    // Each line and its severity are appended together, so lines and severities stay index for
    // index.
    StatusLines statusLines{serial, network, [this](LineSeverity severity, const QString& line) {
                                lines << line;
                                severities << severity;
                            }};
    TrafficTrace trace;
    TrafficCounters traffic{toCompanion, toDevice};

    // Builds the report from every part, plus the last error that StatusLines kept and the trace
    // setting.
    QString report() const {
        return statusReport(serial, network, comm, listener, data, traffic, statusLines.lastError(),
                            trace);
    }
};

TEST_F(StatusLinesTest, TheReportTellsTheStateAndWhatPassedEachWay) {
    serial.reopenPort();
    runWatchdog(network);
    // Dropped bytes are absent from the counters, so the report's 5 serial-to-network bytes come
    // from "12345" only.
    comm.receive("lost");  // no companion yet: dropped, not counted
    sendBurst();
    emit listener.connectionRequest(1);
    comm.receive("12345");
    sendBurst();
    // Network-to-serial: "ab", "cde" and "fg" make 7 bytes and three packets written; the
    // malformed text after "fg" counts as one bad packet.
    data.arrive(packet("ab") + packet("cde"));
    data.arrive(packet("fg") + "x{PAQ_Korvenstaler}");  // a bad packet after a good one
    // A failed listen after a reset leaves the link in ERROR with no companion, and the report
    // shows exactly that.
    listener.listenFails = true;
    network.requestReset();
    runWatchdog(network);
    // Drains the status lines, which are not checked here.
    written();

    const QString text = report();
    const QStringList report = text.split(QLatin1Char('\n'));
    const QStringList expected = {
        "link: ERROR",
        "companion: none",
        "serial: PORT OPEN",
        "COM number: 1",
        "device: /dev/fake1",
        "settings: 9600,N,8,1",
        "line control: DTR off, RTS off, flow control none",
        "listening on: no (cannot listen on 127.0.0.1:20296: The bound address is already in use)",
        "bytes serial to network: 5",
        "bytes network to serial: 7",
        "packets written: 3",
        "bad packets: 1",
    };
    // Three more lines follow the fixed ones: the last error, whose middle varies and is checked
    // only at both ends; the trace setting; and the empty string after the final newline.
    ASSERT_EQ(report.size(), expected.size() + 3) << text.toStdString();
    EXPECT_EQ(report.mid(0, expected.size()), expected);
    EXPECT_TRUE(report[expected.size()].startsWith("last error: "));
    EXPECT_TRUE(report[expected.size()].endsWith(
        " link ERROR: cannot listen on 127.0.0.1:20296: The bound address is already in use"))
        << report[expected.size()].toStdString();
    EXPECT_EQ(report[expected.size() + 1], "trace: off");
    EXPECT_EQ(report.last(), "");  // every item ends its line
}

// An IPv6 address beside a port is written in brackets, or the port reads as part of it.
TEST_F(StatusLinesTest, AnAddressBesideItsPortReadsWhole) {
    const struct {
        const char* address;
        const char* shown;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1:20296"}, {"fd00::2", "[fd00::2]:20296"}, {"::", "[::]:20296"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Each case first fails a listen and then succeeds one, so both the ERROR line and the
        // LISTEN line carry the address in its shown form.
        listener.localIP = QString::fromLatin1(c.address);
        const QString shown = QString::fromLatin1(c.shown);
        network.requestReset();
        listener.listenFails = true;
        runWatchdog(network);
        QStringList shownLines = written();
        listener.listenFails = false;
        network.requestReset();
        runWatchdog(network);
        shownLines += written();
        EXPECT_TRUE(shownLines.contains("quillmere: link ERROR: cannot listen on " + shown +
                                        ": The bound address is already in use"))
            << shownLines.join('\n').toStdString();
        EXPECT_TRUE(shownLines.contains("quillmere: link LISTEN: listening on " + shown))
            << shownLines.join('\n').toStdString();
        // The report's listening line uses the same bracketed form, set between newlines.
        EXPECT_TRUE(report().contains("\nlistening on: " + shown + "\n"));
    }
}

TEST_F(StatusLinesTest, AWildcardIsNamedWithTheAddressShown) {
    // Bound to the IPv4 wildcard, the line names the wildcard and adds the local address it is
    // shown as.
    listener.boundIP = "0.0.0.0";
    listener.localIP = "192.0.2.2";
    network.requestReset();
    runWatchdog(network);
    EXPECT_TRUE(written().contains(
        "quillmere: link LISTEN: listening on 0.0.0.0:20296, shown as 192.0.2.2"));
}

// A page can make a browser connect thousands of times a minute: one line for the first refusal
// from an address, then a count once a minute while more come.
TEST_F(StatusLinesTest, RefusalsFromOneAddressAreCountedNotWrittenEach) {
    const QString http = "an HTTP request";
    for (int port = 40000; port < 42000; ++port)
        emit listener.refused(peerAt("127.0.0.1", quint16(port)), http);
    emit listener.refused(peerAt("::1", 40000), "another user (uid 65534)");
    emit listener.refused(peerAt("::1", 40001), "another user (uid 65534)");
    emit listener.refused(peerAt("::ffff:127.0.0.1", 40001), http);
    // Peers with no address share one key, written as "a peer already gone".
    emit listener.refused(Peer{}, "it closed before its user could be checked");
    emit listener.refused(Peer{}, "it closed before its user could be checked");
    emit gate.refused(peerAt("127.0.0.1", 50000), "a TLS hello (https)", false);
    EXPECT_EQ(written(), (QStringList{"quillmere: link refused 127.0.0.1:40000: " + http,
                                      "quillmere: link refused [::1]:40000: another user (uid "
                                      "65534)",
                                      "quillmere: link refused a peer already gone: it closed "
                                      "before its user could be checked"}));
    // Writes one count line for each key that had further refusals since its first line.
    statusLines.summariseRefusals();
    QStringList summary = written();
    summary.sort();  // one line per address, in no particular order
    EXPECT_EQ(summary, (QStringList{"quillmere: link refused 127.0.0.1: 2001 more in the last "
                                    "minute, the last: a TLS hello (https)",
                                    "quillmere: link refused [::1]: 1 more in the last minute, "
                                    "the last: another user (uid 65534)",
                                    "quillmere: link refused a peer already gone: 1 more in the "
                                    "last minute, the last: it closed before its user could be "
                                    "checked"}));
    emit listener.refused(peerAt("127.0.0.1", 40001), http);
    statusLines.summariseRefusals();
    EXPECT_EQ(written(), QStringList{"quillmere: link refused 127.0.0.1: 1 more in the last "
                                     "minute, the last: " +
                                     http});
    // A minute without any: the next one is told in full again.
    statusLines.summariseRefusals();
    EXPECT_EQ(written(), QStringList{});
    emit listener.refused(peerAt("127.0.0.1", 40002), http);
    EXPECT_EQ(written(), QStringList{"quillmere: link refused 127.0.0.1:40002: " + http});
}

// Counting is bounded too: beyond so many addresses, the rest are counted together.
TEST_F(StatusLinesTest, RefusalsFromManyAddressesAreCountedTogether) {
    // Ten addresses beyond the bound, each refused twice.
    const qsizetype addresses = StatusLines::kMaxCountedAddresses + 10;
    for (qsizetype i = 0; i < addresses; ++i) {
        for (int twice = 0; twice < 2; ++twice)
            emit listener.refused(
                peerAt(QStringLiteral("127.0.1.%1").arg(i).toLatin1().constData(), 40000),
                "refused");
    }
    const QStringList first = written();
    // Only the first kMaxCountedAddresses addresses get a full line; the ten extra addresses get
    // none, and even their first refusals go to the shared count.
    EXPECT_EQ(first.size(), StatusLines::kMaxCountedAddresses);
    EXPECT_EQ(first.last(), QStringLiteral("quillmere: link refused 127.0.1.%1:40000: refused")
                                .arg(StatusLines::kMaxCountedAddresses - 1));
    statusLines.summariseRefusals();
    const QStringList summary = written();
    // One line per counted address for its second refusal, plus one line for the rest: ten
    // addresses times two refusals make 20.
    EXPECT_EQ(summary.size(), StatusLines::kMaxCountedAddresses + 1);
    EXPECT_TRUE(
        summary.contains("quillmere: link refused other addresses: 20 more in the last "
                         "minute, the last: refused"))
        << summary.join('\n').toStdString();
}

TEST_F(StatusLinesTest, OneLinePerChangeLeftWithItsReason) {
    const struct {
        const char* step;
        std::function<void()> act;
        QStringList expected;
    } steps[] = {
        {"start-up with the device missing",
         [&] {
             // Start-up with the port failing writes one LISTEN line and one PORT ERROR line.
             comm.opens = false;
             serial.reopenPort();
             network.startListening();
         },
         // "-----" passes within start-up: no line is written for it.
         {"quillmere: link LISTEN: listening on 127.0.0.1:20296",
          "quillmere: serial PORT ERROR: COM 1 = /dev/fake1: No such file or directory"}},
        {"the retries",
         [&] {
             // More failing reopens, and a watchdog pass while already listening, repeat the same
             // word and reason, so nothing is written.
             serial.reopenPort();
             serial.reopenPort();
             runWatchdog(network);
         },
         {}},
        {"another port that opens",
         [&] {
             comm.opens = true;
             type(QStringLiteral("2"));
         },
         {"quillmere: serial PORT OPEN: COM 2 = /dev/fake2, 9600,N,8,1"}},
        {"a number that names no port",
         [&] { type(QStringLiteral("70000")); },
         {"quillmere: serial PORT ERROR: COM number \"70000\" names no port"}},
        {"a companion connects",
         [&] { emit listener.connectionRequest(1); },
         {"quillmere: link CONNECT: companion 127.0.0.1:40001"}},
        {"a newer one that speaks as a companion replaces it",
         [&] {
             // An opening packet for connection 2 makes it speak as a companion, so it replaces
             // connection 1.
             listener.openings[2] = packet("x");
             emit listener.connectionRequest(2);
         },
         {"quillmere: link CONNECT: companion 127.0.0.1:40002"}},
        {"it closes",
         [&] { emit data.closed(); },
         {"quillmere: link CLOSE: the companion closed the connection"}},
        {"listening fails, twice",
         [&] {
             // The listener stopped with the companion: the watchdog listens anew.
             listener.listening = false;
             // Two failing watchdog passes give the same word and reason, so ERROR is written
             // once.
             listener.listenFails = true;
             runWatchdog(network);
             runWatchdog(network);
         },
         {"quillmere: link ERROR: cannot listen on 127.0.0.1:20296: The bound address is already "
          "in use"}},
        {"listening works again",
         [&] {
             listener.listenFails = false;
             runWatchdog(network);
         },
         {"quillmere: link LISTEN: listening on 127.0.0.1:20296"}},
        {"the Reset button",
         [&] { network.requestReset(); },
         {"quillmere: link RESET: the Reset button was pressed"}},
        {"a new port",
         [&] { network.setTcpPortText(QStringLiteral("4001")); },
         {"quillmere: link RESET: the port was changed to \"4001\""}},
        {"listening on it",
         [&] { runWatchdog(network); },
         {"quillmere: link LISTEN: listening on 127.0.0.1:4001"}},
        {"a companion that stops reading",
         [&] {
             emit listener.connectionRequest(3);
             emit data.error(QStringLiteral("the companion stopped reading; connection dropped"));
         },
         {"quillmere: link ERROR: the companion stopped reading; connection dropped"}},
        {"a request that cannot be accepted",
         [&] {
             // The request is gone by the time it is accepted, which is written as a link ERROR.
             data.acceptFails = true;
             emit listener.connectionRequest(4);
         },
         {"quillmere: link ERROR: a connection request was gone before it could be accepted"}},
        {"a peer of another user",
         [&] { emit listener.refused(peerAt("127.0.0.5", 40312), "another user (uid 65534)"); },
         {"quillmere: link refused 127.0.0.5:40312: another user (uid 65534)"}},
        {"a silent peer that sends an HTTP request",
         [&] {
             // A peer whose first bytes are an HTTP request is refused and its connection closed,
             // writing a refused line and then a CLOSE line.
             data.acceptFails = false;
             emit listener.connectionRequest(5);
             data.arrive("GET / HTTP/1.1\r\n");
         },
         {"quillmere: link refused 127.0.0.1:40005: an HTTP request",
          "quillmere: link CLOSE: the connection was refused"}},
        {"listening open to everyone",
         [&] { emit listener.notice("anyone may write"); },
         {"quillmere: anyone may write"}},
    };
    // Steps run in order on one fixture, each building on the state the previous one left, and
    // each checks only the lines written since the last step.
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(written(), step.expected) << step.step;
    }
}

// Under a service the journal ranks the lines by these: errors for the error words, warnings for
// refusals and notices about who may connect, notices for the rest.
TEST_F(StatusLinesTest, EachLineSaysHowMuchItMatters) {
    const struct {
        const char* name;
        std::function<void()> act;
        LineSeverity severity;
    } cases[] = {
        {"listening", [&] { network.startListening(); }, LineSeverity::Notice},
        {"the port opens", [&] { serial.reopenPort(); }, LineSeverity::Notice},
        {"the port fails",
         [&] {
             comm.opens = false;
             serial.reopenPort();
         },
         LineSeverity::Error},
        {"the link fails", [&] { emit listener.error("gone"); }, LineSeverity::Error},
        {"a refusal", [&] { emit listener.refused(peerAt("127.0.0.9", 1), "no"); },
         LineSeverity::Warning},
        {"a notice", [&] { emit listener.notice("anyone may write"); }, LineSeverity::Warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drains the lines and severities left by earlier cases; severities.last() is then the
        // severity of this case's own change.
        written();
        severities.clear();
        c.act();
        written();
        ASSERT_FALSE(severities.isEmpty());
        EXPECT_EQ(severities.last(), c.severity);
    }
}

}  // namespace
}  // namespace quillmere::test
