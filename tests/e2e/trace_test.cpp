// The traffic trace of the built program: what it records, read back by a parser written here from
// the layout described in trace/trace_format.h (not the program's formatter), how a running program
// switches it on and off and moves the file aside, and that no trouble with the file costs the
// bridge a byte.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <functional>

#include "support/bridge_fixture.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/pty.h"
#include "support/wait.h"

namespace quillmere::test {
namespace {

// ---- the trace as its documented layout reads ----

struct TraceEntry {
    // Built from the header's date and time as wall-clock time in kZone, so entries compare and
    // order correctly only if the program really wrote local time under kProgramTimeZone.
    QDateTime time;
    QByteArray header;  // the text after the time
    QByteArray bytes;   // what its dump lines carry
};

// One entry per header line, in file order; dump lines only add to the latest entry. An empty
// fault list means the text passed every check parseTrace makes.
struct ParsedTrace {
    QList<TraceEntry> entries;
    QStringList faults;  // every place where the text breaks the layout

    // The bytes of the records "<from> -> <to> <N> bytes" of this direction, one per record.
    QList<QByteArray> bytesOf(const QByteArray& direction) const {
        // One element per matching record rather than one joined array, so callers can check
        // record boundaries or join() them as they need.
        QList<QByteArray> found;
        // Anchored at both ends, with the direction escaped, so "device -> quillmere" cannot match
        // a bad-packet or frame header. The announced count is not compared with the bytes here;
        // parseTrace already faults a mismatch.
        const QRegularExpression form(QLatin1Char('^') + QRegularExpression::escape(direction) +
                                      QStringLiteral(" \\d+ bytes$"));
        for (const TraceEntry& entry : entries) {
            if (form.match(QString::fromLatin1(entry.header)).hasMatch()) found << entry.bytes;
        }
        return found;
    }
    // The index of the first entry whose header starts so, or -1.
    qsizetype indexOf(const QByteArray& start) const {
        // A plain prefix test, so callers can pass a header's fixed start, such as "serial PORT
        // OPEN: ", and ignore what follows it.
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].header.startsWith(start)) return i;
        }
        return -1;
    }
};

// The time zone the program runs in for these tests: half an hour and a quarter off any whole-hour
// zone, so that a time written in UTC or rounded to the hour cannot pass for local time. A POSIX
// TZ rule, so that it needs no time zone database (its sign is west of Greenwich).
const char kProgramTimeZone[] = "TZ=QMT-05:45";
// 5 * 3600 + 45 * 60 = 20700 seconds east of UTC. This is what the POSIX rule above means, since
// POSIX counts its offset positive to the west.
const QTimeZone kZone(5 * 3600 + 45 * 60);

// A header is a date, a time to the millisecond, a space, then the rest. Anything else without the
// two-space dump indent is a fault.
const QRegularExpression kHeaderLine(
    QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d) (\\d\\d:\\d\\d:\\d\\d\\.\\d{3}) (.+)$"));
// A left-out record announces a byte count yet carries no dump. It must be tried before
// kWithBytes, which its text would also match.
const QRegularExpression kLeftOut(QStringLiteral("^left out \\d+ records, \\d+ bytes$"));
// Frame headers carry no dump. Their two numbers are not checked here; the first test compares the
// whole line against sizes it computes itself.
const QRegularExpression kFrame(
    QStringLiteral("^quillmere -> companion frame of (\\d+) bytes carrying (\\d+) serial bytes$"));
// Each end is a single word; parseTrace then restricts both ends to the three known names.
const QRegularExpression kPassed(QStringLiteral("^(\\w+) -> (\\w+) (\\d+) bytes$"));
// Any other header ending in "<N> bytes", such as "bad packet <N> bytes", must be followed by a
// dump of exactly N bytes.
const QRegularExpression kWithBytes(QStringLiteral("^.+ (\\d+) bytes$"));

// Checks each line against the layout, records every break as a fault and keeps going, so one
// damaged line does not hide later ones. Empty text gives no entries and no faults.
ParsedTrace parseTrace(const QByteArray& text) {
    ParsedTrace trace;
    if (!text.isEmpty() && !text.endsWith('\n')) trace.faults << "the last line has no line end";
    QList<QByteArray> lines = text.split('\n');
    // Splitting always leaves one element after the last '\n': an empty one, or the unterminated
    // tail. Dropping it means an unterminated last line is faulted above but not parsed.
    lines.removeLast();
    // Reset at each header, so a header announcing no count must have an empty dump.
    qint64 expected = 0;  // bytes the current entry's header announced
    // Set when a dump line holds fewer than 16 bytes, which may only end an entry. Cleared at each
    // header.
    bool shortLine = false;
    // Compares the previous entry's collected bytes with its announced count. It runs before each
    // new header and once more after the last line, so every entry gets checked.
    const auto finish = [&](qsizetype lineNumber) {
        if (!trace.entries.isEmpty() && trace.entries.last().bytes.size() != expected) {
            trace.faults << QStringLiteral(
                                "line %1: the entry before announced %2 bytes, its dump "
                                "holds %3")
                                .arg(lineNumber)
                                .arg(expected)
                                .arg(trace.entries.last().bytes.size());
        }
    };
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QByteArray& line = lines[n];
        // Faults are numbered from 1 and quote at most the first 80 characters of the offending
        // line.
        const auto fault = [&](const QString& what) {
            trace.faults << QStringLiteral("line %1: %2: %3")
                                .arg(n + 1)
                                .arg(what, QString::fromLatin1(line.left(80)));
        };
        if (line.startsWith("  ")) {
            // "  oooooooo  hh hh ... (47)  cccc"
            if (trace.entries.isEmpty()) {
                fault(QStringLiteral("dump line before any header"));
                continue;
            }
            QByteArray& bytes = trace.entries.last().bytes;
            // Faulted but still parsed, so a bad line does not shift the offsets of the lines
            // after it.
            if (shortLine) fault(QStringLiteral("dump line after a short one"));
            // The layout is 2 spaces, an 8-digit offset, 2 spaces, 16 hex slots of 3 columns less
            // the last space (47 columns), 2 spaces, then 1 to 16 characters. That gives 61 + 1 =
            // 62 to 61 + 16 = 77 columns.
            if (line.size() < 62 || line.size() > 77 || line.mid(10, 2) != "  " ||
                line.mid(59, 2) != "  ") {
                fault(QStringLiteral("dump line out of shape"));
                continue;
            }
            // The offset is the count of bytes this entry has collected so far, in lowercase hex.
            // For example, an entry's second dump line must read 00000010.
            const QByteArray offset = QByteArray::number(bytes.size(), 16).rightJustified(8, '0');
            if (line.mid(2, 8) != offset) fault(QStringLiteral("offset is not ") + offset);
            const QByteArray hex = line.mid(12, 47);
            const QByteArray chars = line.mid(61);
            QByteArray got;
            bool ended = false;
            // Slot i spans columns 3i and 3i+1, followed by a separating space. A blank slot marks
            // the end of the bytes, and a filled slot after a blank one is faulted.
            for (int i = 0; i < 16; ++i) {
                const QByteArray digits = hex.mid(3 * i, 2);
                if (i < 15 && hex[3 * i + 2] != ' ')
                    fault(QStringLiteral("no space between bytes"));
                if (digits == "  ") {
                    ended = true;
                    continue;
                }
                bool ok = false;
                const int value = digits.toInt(&ok, 16);
                if (ended || !ok || digits != digits.toLower())
                    fault(QStringLiteral("bad hex byte ") + QString::fromLatin1(digits));
                // A faulted byte is still appended, as 0 when its digits do not parse, so the byte
                // count and the character column stay aligned.
                got += char(value);
            }
            // There must be one character per byte. A byte from 0x20 to 0x7e shows as itself; any
            // other byte shows as '.'.
            if (chars.size() != got.size()) {
                fault(
                    QStringLiteral("%1 characters for %2 bytes").arg(chars.size()).arg(got.size()));
            } else {
                for (qsizetype i = 0; i < got.size(); ++i) {
                    const auto byte = static_cast<unsigned char>(got[i]);
                    const char shown = byte >= 0x20 && byte <= 0x7e ? char(byte) : '.';
                    if (chars[i] != shown) {
                        fault(
                            QStringLiteral("character %1 does not show byte %2").arg(i).arg(byte));
                    }
                }
            }
            // A full line holds 16 bytes. Anything shorter must be the entry's last line, which
            // the next dump line checks.
            shortLine = got.size() < 16;
            bytes += got;
            continue;
        }
        const QRegularExpressionMatch header = kHeaderLine.match(QString::fromLatin1(line));
        if (!header.hasMatch()) {
            fault(QStringLiteral("neither a header nor a dump line"));
            continue;
        }
        // Called with this header's own line number, since a count mismatch is noticed only when
        // the next header arrives.
        finish(n + 1);
        shortLine = false;
        TraceEntry entry;
        // An impossible date or time yields an invalid QDateTime, which is faulted below.
        entry.time =
            QDateTime(QDate::fromString(header.captured(1), QStringLiteral("yyyy-MM-dd")),
                      QTime::fromString(header.captured(2), QStringLiteral("HH:mm:ss.zzz")), kZone);
        if (!entry.time.isValid()) fault(QStringLiteral("not a time"));
        // Times must not decrease; equal times are allowed.
        if (!trace.entries.isEmpty() && entry.time < trace.entries.last().time)
            fault(QStringLiteral("time goes back"));
        entry.header = header.captured(3).toLatin1();
        // Catches bytes such as tab or carriage return that the header regex's '.' would let
        // through.
        for (char c : entry.header) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                fault(QStringLiteral("control character in a header"));
        }
        const QString headerText = QString::fromLatin1(entry.header);
        expected = 0;
        // The order of these tests matters: kLeftOut's text also fits kWithBytes, and kPassed's
        // text fits it too but needs its ends checked.
        if (kLeftOut.match(headerText).hasMatch() || kFrame.match(headerText).hasMatch()) {
            // lines of no bytes
        } else if (const QRegularExpressionMatch passed = kPassed.match(headerText);
                   passed.hasMatch()) {
            // Exactly one end must be quillmere. The == is true when both ends are quillmere or
            // neither is, so "device -> companion" and "quillmere -> quillmere" are faulted.
            const QStringList ends{"device", "quillmere", "companion"};
            if (!ends.contains(passed.captured(1)) || !ends.contains(passed.captured(2)) ||
                (passed.captured(1) == QLatin1String("quillmere")) ==
                    (passed.captured(2) == QLatin1String("quillmere"))) {
                fault(QStringLiteral("not a way bytes pass"));
            }
            // The regex guarantees digits. A count too large for a qint64 turns into 0.
            expected = passed.captured(3).toLongLong();
        } else if (const QRegularExpressionMatch event = kWithBytes.match(headerText);
                   event.hasMatch()) {
            expected = event.captured(1).toLongLong();
        }
        // Appended even when faulted, so the dump lines that follow attach to it and not to the
        // entry before.
        trace.entries << entry;
    }
    // Here the line number is the one just past the end of the text.
    finish(lines.size() + 1);
    return trace;
}

// A literal's bytes, NULs included.
template <qsizetype N>
QByteArray raw(const char (&text)[N]) {
    // N counts the literal's closing NUL, so N - 1 keeps every embedded NUL. For example,
    // raw("\x00\x01") gives 2 bytes, where a const char* constructor would stop at the first NUL.
    return QByteArray(text, N - 1);
}

// ---- the program around it ----

class TrafficTrace : public ::testing::Test, protected WithApplication {
  protected:
    // Runs before each test starts its Program, since the program reads the COM link and the
    // settings from the sandbox when it starts.
    void SetUp() override {
        ASSERT_TRUE(pty.isOpen());
        ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
        sandbox.writeSettings(QString::number(port), "1", "9600,N,8,1");
        ASSERT_TRUE(files.isValid());
    }

    // Both ways through the bridge, whole: packets from the companion to the line, a burst from
    // the line to the companion.
    void expectBridged(LoopbackClient& client, const QByteArray& tag) {
        // The tag at the front lets a later trace be searched for this call's bytes. The payload
        // includes NUL, 0xfe and 0xff.
        const QByteArray payload = tag + raw("\x00\x01\xfe\xff payload");
        ASSERT_TRUE(client.write(packet(payload)));
        ASSERT_TRUE(client.write(packet(tag + " second")));
        // Both packets reach the line back to back as one stream, so one read of payload.size() +
        // tag.size() + 7 bytes (" second" is 7) takes both.
        EXPECT_EQ(pty.read(payload.size() + tag.size() + 7, 5s), payload + tag + " second");
        // For the tag "one" this is 3 + 300 + 6 = 309 bytes. The removed-file case waits for that
        // number in a frame line.
        const QByteArray burst = tag + QByteArray(300, '\x5a') + raw("\x00\xff end");
        ASSERT_TRUE(pty.write(burst));
        EXPECT_EQ(receiveBursts(client, burst.size()).join(), burst);
    }

    // Runs a second instance with --status in the same sandbox. EXPECT rather than ASSERT, because
    // gtest's ASSERT needs a void function.
    QString status() {
        Program asking(sandbox);
        EXPECT_EQ(asking.run({QStringLiteral("--status")}), 0) << asking.errorOutput().constData();
        return QString::fromLocal8Bit(asking.output());
    }

    Sandbox sandbox;
    Pty pty;
    // Chosen when the fixture is built, before SetUp writes it into the settings.
    quint16 port = freeTcpPort();
    QTemporaryDir files;
};

TEST_F(TrafficTrace, RecordsWhatPassedBothWaysInTheDocumentedFormat) {
    const QString path = files.filePath(QStringLiteral("line.trace"));
    Program program(sandbox, {QStringLiteral("QUILLMERE_TRACE=") + path, kProgramTimeZone});
    // The current time is converted into kZone so it compares with the parsed entries whatever the
    // test's own zone is; a second of slack is allowed on each side.
    const QDateTime before = QDateTime::currentDateTime().toTimeZone(kZone).addSecs(-1);
    ASSERT_TRUE(program.start()) << program.errorOutput().constData();
    LoopbackClient client = connectCompanion(port, pty);

    QByteArray device("Hello\r\n");
    // Adds the control bytes 0x00, 0x03, ... 0x1e (11 of them). With 7 bytes before and 14 after,
    // the total is 32 bytes: two full dump lines, at offsets 00000000 and 00000010.
    for (int byte = 0; byte < 0x20; byte += 3) device += char(byte);
    device += raw("\x7f\x80\xfe\xff ~{[PAQ]}\\");
    // The planted faults below need a second dump line after the device header.
    ASSERT_GT(device.size(), 16);
    ASSERT_TRUE(pty.write(device));
    const QList<QByteArray> bursts = receiveBursts(client, device.size());
    ASSERT_EQ(bursts.join(), device);

    const QByteArray first = raw("first \x01\x02\x7f payload");
    const QByteArray second = QByteArray(40, '\xc3') + "second";
    const QByteArray bad = "broken packet" + QByteArray("0000") + "{PAQ_Korvenstaler}";
    ASSERT_TRUE(client.write(packet(first)));
    ASSERT_EQ(pty.read(first.size(), 5s), first);
    ASSERT_TRUE(client.write(packet(second)));
    ASSERT_EQ(pty.read(second.size(), 5s), second);
    // Sent as it stands, not wrapped by packet(). Waiting for the program's complaint before
    // terminating makes sure the trace holds its record.
    ASSERT_TRUE(client.write(bad));
    ASSERT_TRUE(waitFor([&] { return program.errorOutput().contains("BAD version"); }, 5s));
    ASSERT_EQ(program.terminate(), 0);
    const QDateTime after = QDateTime::currentDateTime().toTimeZone(kZone).addSecs(1);

    const QByteArray text = sandbox.readFile(path);
    const ParsedTrace trace = parseTrace(text);
    EXPECT_TRUE(trace.faults.isEmpty()) << trace.faults.join('\n').toStdString();
    ASSERT_FALSE(trace.entries.isEmpty());
    for (const TraceEntry& entry : trace.entries) {
        EXPECT_TRUE(entry.time >= before && entry.time <= after)
            << entry.time.toString(Qt::ISODateWithMs).toStdString() << " " << entry.header.data();
    }
    EXPECT_EQ(trace.bytesOf("device -> quillmere").join(), device);
    // Compared as a list, so each packet must be a record of its own. The leading packet("sync")
    // is not written by this test, so it comes from connecting the companion.
    EXPECT_EQ(trace.bytesOf("companion -> quillmere"),
              QList<QByteArray>({packet("sync"), packet(first), packet(second), bad}));
    EXPECT_EQ(trace.bytesOf("quillmere -> device"), QList<QByteArray>({"sync", first, second}));

    // One frame line per frame the companion got, with its size on the wire.
    QStringList frames, framesSent;
    for (const TraceEntry& entry : trace.entries) {
        if (kFrame.match(QString::fromLatin1(entry.header)).hasMatch())
            frames << QString::fromLatin1(entry.header);
    }
    for (const QByteArray& burst : bursts) {
        // The expected wire size is 10 plus, for each serial byte, its decimal digits plus 2. For
        // example, a burst of the bytes 72 and 0 gives 10 + 4 + 3 = 17.
        qint64 wire = 10;
        for (char byte : burst)
            wire += 2 + QByteArray::number(static_cast<unsigned char>(byte)).size();
        framesSent << QStringLiteral(
                          "quillmere -> companion frame of %1 bytes carrying %2 serial "
                          "bytes")
                          .arg(wire)
                          .arg(burst.size());
    }
    EXPECT_EQ(frames, framesSent);

    const qsizetype badAt =
        trace.indexOf("bad packet " + QByteArray::number(bad.size()) + " bytes");
    ASSERT_GE(badAt, 0) << text.constData();
    EXPECT_EQ(trace.entries[badAt].bytes, bad);
    // The port-open event must come before the first device bytes, and the companion's connect
    // event before its first bytes.
    const qsizetype opened = trace.indexOf("serial PORT OPEN: ");
    const qsizetype connected = trace.indexOf("link CONNECT: companion 127.0.0.1:" +
                                              QByteArray::number(client.localPort()));
    EXPECT_GE(opened, 0) << text.constData();
    EXPECT_GE(connected, 0) << text.constData();
    EXPECT_LT(opened, trace.indexOf("device -> quillmere"));
    EXPECT_LT(connected, trace.indexOf("companion -> quillmere"));
    EXPECT_EQ(trace.entries.last().header, "trace stopped");

    // The parser is trusted only because it catches each of these, planted in a copy.
    const qsizetype deviceHeader = text.indexOf(" device -> quillmere ");
    const qsizetype firstDump = text.indexOf('\n', deviceHeader) + 1;
    const qsizetype secondDump = text.indexOf('\n', firstDump) + 1;
    const qsizetype lastHeader = text.lastIndexOf('\n', text.size() - 2) + 1;
    ASSERT_EQ(text.mid(firstDump + 12, 2), "48");  // 'H'
    // The plants show up as, in order: a byte no longer matching its character, a 16-byte
    // shortfall at the next header, the offset 00000020 instead of 00000010, an earlier year, and
    // 'h' where 'H' is shown.
    const struct {
        const char* name;
        std::function<void(QByteArray&)> plant;
    } faults[] = {
        {"two hex digits swapped", [&](QByteArray& t) { t.replace(firstDump + 12, 2, "84"); }},
        {"a dump line dropped",
         [&](QByteArray& t) {
             t.remove(secondDump, t.indexOf('\n', secondDump) + 1 - secondDump);
         }},
        {"an offset wrong", [&](QByteArray& t) { t[secondDump + 8] = '2'; }},
        {"a time going back", [&](QByteArray& t) { t.replace(lastHeader, 4, "2001"); }},
        {"a character not its byte", [&](QByteArray& t) { t[firstDump + 61] = 'h'; }},
    };
    for (const auto& planted : faults) {
        QByteArray copy = text;
        planted.plant(copy);
        // Guards against a plant that silently matched nothing and proved nothing.
        ASSERT_NE(copy, text) << planted.name;
        EXPECT_FALSE(parseTrace(copy).faults.isEmpty()) << planted.name;
    }
}

TEST_F(TrafficTrace, SwitchedOnAndOffOnARunningProgramAndMovedAsideAtItsSize) {
    const QString path = files.filePath(QStringLiteral("line.trace"));
    const QString older = path + QStringLiteral(".1");
    constexpr qint64 kMaxBytes = 4096;
    Program program(sandbox);
    ASSERT_TRUE(program.start()) << program.errorOutput().constData();
    LoopbackClient client = connectCompanion(port, pty);
    // No QUILLMERE_TRACE is set in this environment, so the running program starts with the trace
    // off.
    EXPECT_TRUE(status().contains(QStringLiteral("\ntrace: off\n")));

    // The bound is set in the environment of the asking instance only, not the running one.
    Program asking(sandbox, {QStringLiteral("QUILLMERE_TRACE_MAX_BYTES=%1").arg(kMaxBytes)});
    ASSERT_EQ(asking.run({QStringLiteral("--trace"), path}), 0) << asking.errorOutput().constData();
    EXPECT_EQ(asking.output(), "trace recording to " + path.toLocal8Bit() + "\n");
    EXPECT_TRUE(status().contains(QStringLiteral("\ntrace: ") + path + QStringLiteral("\n")));

    // Bursts of 100 bytes, each in a frame of its own: about 40 times the bound in all.
    QByteArray sent;
    for (int n = 0; n < 40; ++n) {
        QByteArray burst;
        // Each burst's bytes differ with n (for n = 1 and i = 2: 37 + 22 = 59), so the kept tail
        // can only match at one place in the sent stream.
        for (int i = 0; i < 100; ++i) burst += char((n * 37 + i * 11) & 0xff);
        ASSERT_TRUE(pty.write(burst));
        // Waiting for each burst before writing the next keeps bursts from merging on the line.
        ASSERT_EQ(receiveBursts(client, burst.size()).join(), burst) << "burst " << n;
        sent += burst;
    }
    // The older file appears only once the first file has reached the bound and been moved aside.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(older); }, 5s));

    ASSERT_EQ(asking.run({QStringLiteral("--trace"), QStringLiteral("off")}), 0)
        << asking.errorOutput().constData();
    EXPECT_EQ(asking.output(), "trace stopped: " + path.toLocal8Bit() + "\n");
    EXPECT_TRUE(status().contains(QStringLiteral("\ntrace: off\n")));

    // Both files within the bound, whole records each, together the stream's last bytes.
    const QByteArray olderText = sandbox.readFile(older);
    const QByteArray text = sandbox.readFile(path);
    EXPECT_LE(olderText.size(), kMaxBytes);
    EXPECT_LE(text.size(), kMaxBytes);
    const ParsedTrace olderTrace = parseTrace(olderText);
    const ParsedTrace trace = parseTrace(text);
    EXPECT_TRUE(olderTrace.faults.isEmpty()) << olderTrace.faults.join('\n').toStdString();
    EXPECT_TRUE(trace.faults.isEmpty()) << trace.faults.join('\n').toStdString();
    // Older file first, then the current one. As a suffix of what was sent, this shows no bytes
    // were lost or repeated across the move. At least 500 bytes means at least five bursts were
    // kept.
    const QByteArray kept = olderTrace.bytesOf("device -> quillmere").join() +
                            trace.bytesOf("device -> quillmere").join();
    EXPECT_GE(kept.size(), 500);
    EXPECT_TRUE(sent.endsWith(kept)) << "kept " << kept.size() << " bytes";
    ASSERT_FALSE(trace.entries.isEmpty());
    EXPECT_EQ(trace.entries.last().header, "trace stopped");

    // Off: later traffic adds nothing.
    expectBridged(client, "after");
    EXPECT_TRUE(status().contains(QStringLiteral("\ntrace: off\n")));
    // The files are compared byte for byte with what was read while the trace was on.
    EXPECT_EQ(sandbox.readFile(path), text);
    EXPECT_EQ(sandbox.readFile(older), olderText);
    EXPECT_EQ(program.terminate(), 0);
}

// A FIFO that nobody reads would hold whoever opened it for writing until a reader came: the
// request is refused at once, and the bridge and the requests of later starts go on meanwhile.
TEST_F(TrafficTrace, ARequestToTraceIntoAFifoIsRefusedAndHoldsNothingUp) {
    const QString fifo = files.filePath(QStringLiteral("line.fifo"));
    // The FIFO has no reader for the whole test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Program program(sandbox);
    ASSERT_TRUE(program.start()) << program.errorOutput().constData();
    LoopbackClient client = connectCompanion(port, pty);

    Program asking(sandbox);
    // Exit code 1 and an immediate return show the request was refused without the asking instance
    // blocking on the FIFO.
    EXPECT_EQ(asking.run({QStringLiteral("--trace"), fifo}), 1) << asking.errorOutput().constData();
    EXPECT_TRUE(asking.errorOutput().contains("it is a FIFO, not a regular file"))
        << asking.errorOutput().constData();
    expectBridged(client, "after");
    EXPECT_TRUE(status().contains(QStringLiteral("\ntrace: off\n")));

    // A trace that records is not ended by a refused one.
    const QString path = files.filePath(QStringLiteral("line.trace"));
    // A real trace is started first, so the refused request that follows has a recording trace to
    // leave alone.
    ASSERT_EQ(asking.run({QStringLiteral("--trace"), path}), 0) << asking.errorOutput().constData();
    EXPECT_EQ(asking.run({QStringLiteral("--trace"), fifo}), 1) << asking.errorOutput().constData();
    expectBridged(client, "still");
    EXPECT_TRUE(status().contains(QStringLiteral("\ntrace: ") + path + QStringLiteral("\n")));
    EXPECT_EQ(program.terminate(), 0);
    // Read after terminate, so the "still" burst has been written out.
    EXPECT_TRUE(
        parseTrace(sandbox.readFile(path)).bytesOf("device -> quillmere").join().contains("still"));
}

TEST_F(TrafficTrace, BadPathsLeaveTheBridgeWorking) {
    enum class Trouble { None, RemovedWhileRecording, FullDisk };
    // The cases are: a parent folder that does not exist, an existing folder, a FIFO, a file
    // removed mid-trace, and a file on a tiny tmpfs.
    const QString missing = files.filePath(QStringLiteral("no-such-folder/line.trace"));
    const QString folder = files.filePath(QStringLiteral("a-folder"));
    const QString removed = files.filePath(QStringLiteral("removed.trace"));
    const QString small = files.filePath(QStringLiteral("small"));
    const QString full = small + QStringLiteral("/line.trace");
    const QString fifo = files.filePath(QStringLiteral("line.fifo"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(small));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        const char* name;
        QString path;
        Trouble trouble;
        QString line;  // on standard error
    } cases[] = {
        {"a folder that does not exist", missing, Trouble::None,
         "quillmere: trace: cannot open the trace file " + missing + ": No such file or directory"},
        {"a folder as the file", folder, Trouble::None,
         "quillmere: trace: cannot open the trace file " + folder + ": Is a directory"},
        {"a FIFO no one reads", fifo, Trouble::None,
         "quillmere: trace: cannot open the trace file " + fifo +
             ": it is a FIFO, not a regular file"},
        {"the file removed while recording", removed, Trouble::RemovedWhileRecording,
         "quillmere: trace: the trace file " + removed +
             " was removed or moved away; a new one is started"},
        {"a full disk", full, Trouble::FullDisk,
         "quillmere: trace: cannot write the trace file " + full +
             ": No space left on device; records are left out until it can be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A small file system of its own, unmounted however the case ends (after the program).
        struct Mount {
            QString at;
            ~Mount() {
                // An empty path means nothing was mounted. MNT_DETACH unmounts even while a file
                // there is still open.
                if (!at.isEmpty()) ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
            }
        } mount;
        if (c.trouble == Trouble::FullDisk) {
            // The last case, so that skipping it skips no other.
            if (::geteuid() != 0 || ::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs",
                                            0, "size=64k") != 0) {
                // GTEST_SKIP ends the whole test body, not just this iteration.
                GTEST_SKIP() << "a full disk needs a small tmpfs, and mounting one needs root";
            }
            mount.at = small;
        }
        // The trace is set from the start through the environment, so each failure happens in a
        // program that is already bridging.
        Program program(sandbox, {QStringLiteral("QUILLMERE_TRACE=") + c.path});
        ASSERT_TRUE(program.start()) << program.errorOutput().constData();
        LoopbackClient client = connectCompanion(port, pty);
        expectBridged(client, "one");
        // Declared in every case, but only opened and filled in the full-disk case.
        QFile filler(small + QStringLiteral("/filler"));
        if (c.trouble == Trouble::RemovedWhileRecording) {
            // Removed once the first burst is in it, so that only later records go to the new one.
            ASSERT_TRUE(waitFor(
                [&] { return sandbox.readFile(c.path).contains(" carrying 309 serial bytes\n"); },
                5s));
            ASSERT_TRUE(QFile::remove(c.path));
            expectBridged(client, "two");
        } else if (c.trouble == Trouble::FullDisk) {
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            // Writes 4096-byte blocks until a write or flush fails, leaving the tmpfs full.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            filler.close();
            // More than the page the trace file has begun can take.
            const QByteArray large(16 * 1024, 'L');
            ASSERT_TRUE(pty.write(large));
            ASSERT_EQ(receiveBursts(client, large.size()).join(), large);
            expectBridged(client, "two");
        }
        // Each case's stderr line must appear while the bridge keeps carrying traffic.
        EXPECT_TRUE(
            waitFor([&] { return program.errorOutput().contains(c.line.toLocal8Bit()); }, 5s))
            << program.errorOutput().constData();
        if (c.trouble == Trouble::FullDisk) {
            // Frees the space so the trace can resume. The "left out" record checked below is
            // written after that.
            ASSERT_TRUE(filler.remove());
        }
        expectBridged(client, "three");
        EXPECT_EQ(program.terminate(), 0);

        // Cases with no trouble during recording never have a file to read back.
        if (c.trouble == Trouble::None) continue;
        // What the file holds is still whole records, with the later traffic in it.
        const QByteArray text = sandbox.readFile(c.path);
        const ParsedTrace trace = parseTrace(text);
        EXPECT_TRUE(trace.faults.isEmpty()) << trace.faults.join('\n').toStdString();
        const QByteArray recorded = trace.bytesOf("device -> quillmere").join();
        EXPECT_TRUE(recorded.contains("three")) << text.constData();
        if (c.trouble == Trouble::RemovedWhileRecording) {
            // The "one" bytes went to the removed file, so the new file's device bytes begin with
            // the "two" burst.
            EXPECT_TRUE(recorded.startsWith("two")) << text.constData();
        } else {
            EXPECT_GE(trace.indexOf("left out "), 0) << text.constData();
        }
    }
}

}  // namespace
}  // namespace quillmere::test
