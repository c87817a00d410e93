// The command line of the built program: what each option prints, on which stream, with which exit
// status; usage errors named on standard error; a failed `--trace` that leaves the running trace
// recording; QUILLMERE_TRACE_MAX_BYTES with its units, and refused when it is no size.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/bridge_fixture.h"
#include "support/program.h"
#include "support/wait.h"

namespace quillmere::test {
namespace {

const QByteArray kHelpStart =
    "Usage: quillmere [--status | --trace FILE | --trace off | --help | --version]\n";
const QByteArray kTryHelp = "Try 'quillmere --help' for more information.\n";
const QByteArray kNotASize = "not a whole number of bytes, nor one with K, M or G\n";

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
        {"-h", {"-h"}, {}, 0, kHelpStart + "...", ""},
        {"--help", {"--help"}, {}, 0, kHelpStart + "...", ""},
        {"-V", {"-V"}, {}, 0, "Quillmere 1.0D\n", ""},
        {"--version", {"--version"}, {}, 0, "Quillmere 1.0D\n", ""},
        {"--bogus", {"--bogus"}, {}, 2, "", "quillmere: unknown option --bogus\n" + kTryHelp},
        {"-x", {"-x"}, {}, 2, "", "quillmere: unknown option -x\n" + kTryHelp},
        {"--bogus after --help",
         {"--help", "--bogus"},
         {},
         2,
         "",
         "quillmere: unknown option --bogus\n" + kTryHelp},
        {"two options",
         {"--version", "--help"},
         {},
         2,
         "",
         "quillmere: one option at a time\n" + kTryHelp},
        {"an argument", {""}, {}, 2, "", "quillmere: unexpected argument ''\n" + kTryHelp},
        {"--status with a value",
         {"--status=now"},
         {},
         2,
         "",
         "quillmere: unexpected value after '--status'\n" + kTryHelp},
        {"--trace alone",
         {"--trace"},
         {},
         2,
         "",
         "quillmere: missing value after '--trace'\n" + kTryHelp},
        {"--trace with no file",
         {"--trace", ""},
         {},
         2,
         "",
         "quillmere: --trace needs a file name or off\n" + kTryHelp},
        {"--trace= with no file",
         {"--trace="},
         {},
         2,
         "",
         "quillmere: --trace needs a file name or off\n" + kTryHelp},
        // That none runs is the answer --status asks for; --trace off could not do its work.
        {"--status, none running",
         {"--status"},
         {},
         3,
         "quillmere: not running for <prefix>\n",
         ""},
        {"--trace off, none running",
         {"--trace", "off"},
         {},
         3,
         "",
         "quillmere: not running for <prefix>\n"},
        // A size that is no size stops the start before anything is touched.
        {"12x starting",
         {},
         {"QUILLMERE_TRACE_MAX_BYTES=12x"},
         2,
         "",
         "quillmere: QUILLMERE_TRACE_MAX_BYTES=\"12x\": " + kNotASize},
        {"12x, --trace FILE",
         {"--trace", trace},
         {"QUILLMERE_TRACE_MAX_BYTES=12x"},
         2,
         "",
         "quillmere: QUILLMERE_TRACE_MAX_BYTES=\"12x\": " + kNotASize},
        {"empty, starting",
         {},
         {"QUILLMERE_TRACE_MAX_BYTES="},
         2,
         "",
         "quillmere: QUILLMERE_TRACE_MAX_BYTES=\"\": " + kNotASize},
        {"-1, starting",
         {},
         {"QUILLMERE_TRACE_MAX_BYTES=-1"},
         2,
         "",
         "quillmere: QUILLMERE_TRACE_MAX_BYTES=\"-1\": " + kNotASize},
        {"beyond 64 bits, starting",
         {},
         {"QUILLMERE_TRACE_MAX_BYTES=9223372036854775808"},
         2,
         "",
         "quillmere: QUILLMERE_TRACE_MAX_BYTES=\"9223372036854775808\": too large\n"},
        {"12x does not concern --status",
         {"--status"},
         {"QUILLMERE_TRACE_MAX_BYTES=12x"},
         3,
         "quillmere: not running for <prefix>\n",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;
        // None of these may make the prefix, let alone start a program in it.
        QDir(sandbox.prefix()).removeRecursively();
        Program program(sandbox, row.environment);
        EXPECT_EQ(program.run(row.arguments), row.status);
        const QByteArray prefix = sandbox.prefix().toLocal8Bit();
        expectText(program.output(), QByteArray(row.output).replace("<prefix>", prefix),
                   "standard output");
        expectText(program.errorOutput(), QByteArray(row.error).replace("<prefix>", prefix),
                   "standard error");
        EXPECT_FALSE(QFileInfo::exists(sandbox.prefix()));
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
                             "~/.local/share/quillmere",
                             "\nFiles:\n",
                             "drive_c/Quendrel.CFG/Quillmere.cfg",
                             "drive_c/KORVENPLUGIN.CFG",
                             "<prefix>/quillmere.lock",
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
    const struct {
        Row row;
        QString tracing;  // afterwards, the file that records, or "off"
    } rows[] = {
        {{"--trace FILE", {"--trace", first}, {}, 0, recording(first), ""}, first},
        {{"a missing folder",
          {"--trace", missing},
          {},
          1,
          "",
          cannotOpen(missing, "No such file or directory")},
         first},
        {{"a folder", {"--trace", folder}, {}, 1, "", cannotOpen(folder, "Is a directory")}, first},
        {{"12x",
          {"--trace", second},
          {"QUILLMERE_TRACE_MAX_BYTES=12x"},
          2,
          "",
          "quillmere: QUILLMERE_TRACE_MAX_BYTES=\"12x\": " + kNotASize},
         first},
        {{"10M", {"--trace", second}, {"QUILLMERE_TRACE_MAX_BYTES=10M"}, 0, recording(second), ""},
         second},
        {{"1G", {"--trace", first}, {"QUILLMERE_TRACE_MAX_BYTES=1G"}, 0, recording(first), ""},
         first},
        {{"--bogus", {"--bogus"}, {}, 2, "", "quillmere: unknown option --bogus\n" + kTryHelp},
         first},
        {{"-h", {"-h"}, {}, 0, kHelpStart + "...", ""}, first},
        {{"--trace off",
          {"--trace", "off"},
          {},
          0,
          "trace stopped: " + first.toLocal8Bit() + "\n",
          ""},
         "off"},
        {{"--trace off, not recording",
          {"--trace", "off"},
          {},
          1,
          "",
          "quillmere: trace: not recording\n"},
         "off"},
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
