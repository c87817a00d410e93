// The command line of the built program: what each option prints, on which stream, with which exit
// status; usage errors named on standard error; a failed `--trace` that leaves the running trace
// recording; QUILLMERE_TRACE_MAX_BYTES with its units, and refused when it is no size.

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "support/bridge_fixture.h"
#include "support/file_watch.h"
#include "support/program.h"
#include "support/wait.h"

namespace quillmere::test {
namespace {

const QByteArray kHelpStart =
    "Usage: quillmere [--status | --trace FILE | --trace off | --help | --version]\n...";
const QByteArray kNotRunning = "quillmere: not running for <prefix>\n";

// A usage error: named, with the way to the help.
QByteArray usage(const QByteArray& error) {
    return "quillmere: " + error + "\nTry 'quillmere --help' for more information.\n";
}

QStringList maxBytes(const QString& text) {
    return {QStringLiteral("QUILLMERE_TRACE_MAX_BYTES=") + text};
}

QByteArray noSize(
    const QByteArray& text,
    const QByteArray& reason = "not a whole number of bytes, nor one with K, M or G") {
    return "quillmere: QUILLMERE_TRACE_MAX_BYTES=\"" + text + "\": " + reason + "\n";
}

// Texts end as given, or, ending in "...", start so.
void expectText(const QByteArray& actual, const QByteArray& expected, const char* stream) {
    if (expected.endsWith("...")) {
        EXPECT_TRUE(actual.startsWith(expected.chopped(3))) << stream << ":\n"
                                                            << actual.constData();
    } else {
        EXPECT_EQ(actual, expected) << stream;
    }
}

struct Row {
    const char* name;
    QStringList arguments;
    QStringList environment;  // "NAME=value" for the program
    int status;
    QByteArray output;
    QByteArray error;
};

TEST(CommandLine, AnswersOnTheRightStreamWithItsExitStatus) {
    const QString trace = QStringLiteral("/nonexistent-quillmere-folder/line.trace");
    const Row rows[] = {
        {"-h", {"-h"}, {}, 0, kHelpStart, ""},
        {"--help", {"--help"}, {}, 0, kHelpStart, ""},
        {"-V", {"-V"}, {}, 0, "Quillmere 1.0D\n", ""},
        {"--version", {"--version"}, {}, 0, "Quillmere 1.0D\n", ""},
        {"--bogus", {"--bogus"}, {}, 2, "", usage("unknown option --bogus")},
        {"-x", {"-x"}, {}, 2, "", usage("unknown option -x")},
        {"--bogus after --help", {"--help", "--bogus"}, {}, 2, "", usage("unknown option --bogus")},
        {"two options", {"--version", "--help"}, {}, 2, "", usage("one option at a time")},
        {"an argument", {""}, {}, 2, "", usage("unexpected argument ''")},
        {"--status=now", {"--status=now"}, {}, 2, "", usage("unexpected value after '--status'")},
        {"--trace alone", {"--trace"}, {}, 2, "", usage("missing value after '--trace'")},
        {"--trace ''", {"--trace", ""}, {}, 2, "", usage("--trace needs a file name or off")},
        {"--trace=", {"--trace="}, {}, 2, "", usage("--trace needs a file name or off")},
        // That none runs is the answer --status asks for; --trace off could not do its work.
        {"--status, none running", {"--status"}, {}, 3, kNotRunning, ""},
        {"--trace off, none running", {"--trace", "off"}, {}, 3, "", kNotRunning},
        // Asking to watch never starts a second bridge; the way to start one that records is told.
        {"--trace FILE, none running",
         {"--trace", trace},
         {},
         3,
         "",
         "quillmere: not running for <prefix>; QUILLMERE_TRACE=" + trace.toLatin1() +
             " quillmere starts one that records\n"},
        // A size that is no size stops a start before anything is touched.
        {"12x, starting", {}, maxBytes("12x"), 2, "", noSize("12x")},
        {"12x, --trace FILE", {"--trace", trace}, maxBytes("12x"), 2, "", noSize("12x")},
        {"empty, starting", {}, maxBytes(""), 2, "", noSize("")},
        {"-1, starting", {}, maxBytes("-1"), 2, "", noSize("-1")},
        {"2^63, starting",
         {},
         maxBytes("9223372036854775808"),
         2,
         "",
         noSize("9223372036854775808", "too large")},
        {"12x, --status", {"--status"}, maxBytes("12x"), 3, kNotRunning, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;  // its COM numbers lead nowhere, should a program start by mistake
        // None of these may start a program: it would take the lock in the prefix.
        FileWatch entries(sandbox.prefix(), IN_CREATE | IN_DELETE | IN_MOVED_TO);
        Program program(sandbox, row.environment);
        EXPECT_EQ(program.run(row.arguments), row.status);
        const QByteArray prefix = sandbox.prefix().toLocal8Bit();
        expectText(program.output(), QByteArray(row.output).replace("<prefix>", prefix),
                   "standard output");
        expectText(program.errorOutput(), QByteArray(row.error).replace("<prefix>", prefix),
                   "standard error");
        EXPECT_TRUE(entries.take().isEmpty()) << "a file was made or removed in the prefix";
        EXPECT_FALSE(QFileInfo::exists(sandbox.handoffPath()));
    }
}

TEST(CommandLine, HelpNamesTheOptionsTheExitStatusesTheEnvironmentAndTheFiles) {
    Sandbox sandbox;
    Program program(sandbox);
    ASSERT_EQ(program.run({QStringLiteral("--help")}), 0);
    const QByteArray help = program.output();
    for (const char* item : {"--status",
                             "--trace FILE",
                             "--trace off",
                             "-h, --help",
                             "-V, --version",
                             "\nExit status:\n  0  ",
                             "\n  1  ",
                             "\n  2  ",
                             "\n  3  ",
                             "\n  4  ",
                             "\nEnvironment:\n",
                             "QUILLMERE_TRACE",
                             "QUILLMERE_TRACE_MAX_BYTES\n",
                             "NOTIFY_SOCKET",
                             "QUILLMERE_PREFIX",
                             "WINEPREFIX",
                             "QUILLMERE_LISTEN_ADDRESS",
                             "QUILLMERE_ALLOW_FROM",
                             "QT_LOGGING_RULES",
                             "quillmere.*.debug=true",
                             "~/.local/share/quillmere",
                             "\nFiles:\n",
                             "drive_c/Quendrel.CFG/Quillmere.cfg",
                             "drive_c/KORVENPLUGIN.CFG",
                             "<prefix>/quillmere.lock",
                             "$XDG_RUNTIME_DIR/quillmere/",
                             "FILE.1"}) {
        EXPECT_TRUE(help.contains(item)) << item;
    }
    // Fits a terminal, and the manual page made from it.
    for (const QByteArray& line : help.split('\n')) EXPECT_LT(line.size(), 80) << line.constData();
}

// Asked of a running program that records a trace: a request that fails leaves the trace as it
// was, recording into its file.
class CommandLineWhileRunning : public BridgeFixture {
  protected:
    // The trace file --status names, or "off".
    QString tracing() {
        Program asking(sandbox);
        EXPECT_EQ(asking.run({QStringLiteral("--status")}), 0) << asking.errorOutput().constData();
        for (const QByteArray& line : asking.output().split('\n')) {
            if (line.startsWith("trace: ")) return QString::fromLocal8Bit(line.mid(7));
        }
        return QStringLiteral("(no trace line)");
    }

    QTemporaryDir files;
};

TEST_F(CommandLineWhileRunning, AFailedTraceRequestLeavesTheRunningTraceRecording) {
    ASSERT_TRUE(files.isValid());
    LoopbackClient client = companion();
    const QString first = files.filePath(QStringLiteral("first.trace"));
    const QString second = files.filePath(QStringLiteral("second.trace"));
    const QString missing = files.filePath(QStringLiteral("no-such-folder/line.trace"));
    const QString folder = files.path();
    const auto recording = [](const QString& path) {
        return ("trace recording to " + path + "\n").toLocal8Bit();
    };
    const auto cannotOpen = [](const QString& path, const char* reason) {
        return ("quillmere: trace: cannot open the trace file " + path + ": " + reason + "\n")
            .toLocal8Bit();
    };
    const QByteArray stopped = "trace stopped: " + first.toLocal8Bit() + "\n";
    const QByteArray noSuchFile = cannotOpen(missing, "No such file or directory");
    const struct {
        Row row;
        QString tracing;  // afterwards, the file that records, or "off"
    } rows[] = {
        {{"--trace FILE", {"--trace", first}, {}, 0, recording(first), ""}, first},
        {{"a missing folder", {"--trace", missing}, {}, 1, "", noSuchFile}, first},
        {{"a folder", {"--trace", folder}, {}, 1, "", cannotOpen(folder, "Is a directory")}, first},
        {{"12x", {"--trace", second}, maxBytes("12x"), 2, "", noSize("12x")}, first},
        {{"10M", {"--trace", second}, maxBytes("10M"), 0, recording(second), ""}, second},
        {{"1G", {"--trace", first}, maxBytes("1G"), 0, recording(first), ""}, first},
        {{"--bogus", {"--bogus"}, {}, 2, "", usage("unknown option --bogus")}, first},
        {{"-h", {"-h"}, {}, 0, kHelpStart, ""}, first},
        {{"--trace off", {"--trace", "off"}, {}, 0, stopped, ""}, "off"},
        {{"off again", {"--trace", "off"}, {}, 1, "", "quillmere: trace: not recording\n"}, "off"},
    };
    int burst = 0;
    for (const auto& [row, expectedTracing] : rows) {
        SCOPED_TRACE(row.name);
        Program asking(sandbox, row.environment);
        EXPECT_EQ(asking.run(row.arguments), row.status);
        expectText(asking.output(), row.output, "standard output");
        expectText(asking.errorOutput(), row.error, "standard error");
        EXPECT_EQ(tracing(), expectedTracing);

        // Traffic now goes into the file that records, and into no other.
        const qint64 firstBefore = QFileInfo(first).size();
        const qint64 secondBefore = QFileInfo(second).size();
        const QByteArray bytes = "burst " + QByteArray::number(++burst);
        ASSERT_TRUE(pty.write(bytes));
        ASSERT_EQ(receiveBursts(client, bytes.size()).join(), bytes);
        if (expectedTracing != QLatin1String("off")) {
            EXPECT_TRUE(waitFor(
                [&] { return sandbox.readFile(expectedTracing).contains(" " + bytes + "\n"); }, 5s))
                << sandbox.readFile(expectedTracing).right(400).constData();
        }
        // Whatever the writer still had queued is written by now, had it been for these files.
        for (const auto& [file, before] : {std::pair{first, firstBefore}, {second, secondBefore}}) {
            if (file != expectedTracing) {
                EXPECT_EQ(QFileInfo(file).size(), before) << file.toStdString();
            }
        }
    }
    ASSERT_TRUE(program.isRunning());
    EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace quillmere::test
