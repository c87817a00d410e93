// What the running program tells without a window: its status lines on standard error, and its
// state through `quillmere --status` from a second start, also from a shell whose prefix is
// another than the running one's (the user service's).

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <csignal>

#include "bridge/serial_link.h"
#include "support/loopback.h"
#include "support/program.h"

namespace quillmere::test {
namespace {

QList<QByteArray> linesStartingWith(const QByteArray& text, const QByteArray& start) {
    QList<QByteArray> found;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(start)) found.append(line);
    }
    return found;
}

TEST(Status, LinesOnStandardErrorAndTheStateOnRequest) {
    Sandbox sandbox;  // COM 1 leads nowhere
    const quint16 port = freeTcpPort();
    sandbox.writeSettings(QString::number(port), QStringLiteral("1"), QStringLiteral("9600,N,8,1"));
    const QByteArray device = sandbox.prefix().toLocal8Bit() + "/no-device";

    Program program(sandbox);
    QElapsedTimer running;
    running.start();
    ASSERT_TRUE(program.start()) << program.errorOutput().constData();

    Program asking(sandbox);
    ASSERT_EQ(asking.run({QStringLiteral("--status")}), 0) << asking.errorOutput().constData();
    const QByteArray state = asking.output();
    for (const char* item :
         {"link: LISTEN\n", "companion: none\n", "serial: PORT ERROR\n", "COM number: 1\n",
          "settings: 9600,N,8,1\n", "bytes serial to network: 0\n", "bad packets: 0\n"}) {
        EXPECT_TRUE(state.contains(item)) << item << " not in:\n" << state.constData();
    }
    EXPECT_TRUE(state.contains("device: " + device + "\n")) << state.constData();
    EXPECT_TRUE(state.contains("listening on: 127.0.0.1:" + QByteArray::number(port) + "\n"))
        << state.constData();
    EXPECT_TRUE(state.contains(" serial PORT ERROR: COM 1 = " + device)) << state.constData();

    // Past the first retry of the missing device: still one line of each.
    QThread::msleep(
        quint64(std::max<qint64>(0, SerialLink::kRetryIntervalMs + 700 - running.elapsed())));
    const QByteArray errors = program.errorOutput();
    EXPECT_EQ(linesStartingWith(errors, "quillmere: serial "),
              QList<QByteArray>({"quillmere: serial PORT ERROR: COM 1 = " + device +
                                 ": No such file or directory"}))
        << errors.constData();
    EXPECT_EQ(linesStartingWith(errors, "quillmere: link LISTEN"),
              QList<QByteArray>(
                  {"quillmere: link LISTEN: listening on 127.0.0.1:" + QByteArray::number(port)}))
        << errors.constData();

    EXPECT_EQ(program.terminate(), 0);
    Program late(sandbox);
    EXPECT_EQ(late.run({QStringLiteral("--status")}), 3);
    EXPECT_EQ(late.output(), "quillmere: not running for " + sandbox.prefix().toLocal8Bit() + "\n");
}

// The entries in the runtime folder's list of running Quillmeres.
QStringList runningEntries(const Sandbox& sandbox) {
    return QDir(sandbox.runtime() + "/quillmere").entryList(QDir::Files | QDir::Hidden);
}

// The start of the state the program running in the sandbox reports: its device tells it apart.
QByteArray stateOf(const Sandbox& sandbox) {
    return "link: LISTEN\ncompanion: none\nserial: PORT ERROR\nCOM number: 1\ndevice: " +
           sandbox.prefix().toLocal8Bit() + "/no-device\n...";
}

// What a request from a shell whose prefix is not the running one's prints.
struct Asked {
    const char* name;
    QStringList arguments;
    QStringList environment;  // beside the shell's prefix
    int status;
    QByteArray output;  // ending in "...": what it starts with
    QByteArray error;
};

void expectAnswers(const Sandbox& sandbox, const QString& shellPrefix, const Asked& asked) {
    SCOPED_TRACE(asked.name);
    Program asking(sandbox, QStringList{"QUILLMERE_PREFIX=" + shellPrefix} + asked.environment);
    EXPECT_EQ(asking.run(asked.arguments), asked.status);
    if (asked.output.endsWith("...")) {
        EXPECT_TRUE(asking.output().startsWith(asked.output.chopped(3)))
            << asking.output().constData();
    } else {
        EXPECT_EQ(asking.output().toStdString(), asked.output.toStdString());
    }
    EXPECT_EQ(asking.errorOutput().toStdString(), asked.error.toStdString());
}

// The user service runs with its own prefix, which the shell may compute otherwise (WINEPREFIX
// set in the shell only): where none runs for the shell's prefix, --status and --trace ask the one
// that runs, saying which, and list them when several run.
TEST(Status, FromAnotherPrefixTheOneRunningIsAskedOrTheRunningAreListed) {
    Sandbox first;
    Sandbox second;  // another prefix, in the first one's runtime folder
    const QString runtime = "XDG_RUNTIME_DIR=" + first.runtime();
    first.writeSettings(QString::number(freeTcpPort()), "1", "9600,N,8,1");
    second.writeSettings(QString::number(freeTcpPort()), "1", "9600,N,8,1");
    const QString shell = first.home() + "/shell prefix";  // where none runs
    const QByteArray shellBytes = shell.toLocal8Bit();
    const QByteArray firstPrefix = QFileInfo(first.prefix()).canonicalFilePath().toLocal8Bit();
    const QByteArray secondPrefix = QFileInfo(second.prefix()).canonicalFilePath().toLocal8Bit();
    const QString trace = first.home() + "/it's a trace";
    const QByteArray traceBytes = trace.toLocal8Bit();
    const QByteArray notRunning = "quillmere: not running for " + shellBytes + "\n";

    Program service(first);
    ASSERT_TRUE(service.start()) << service.errorOutput().constData();
    EXPECT_EQ(runningEntries(first).size(), 1);
    const QByteArray askingFirst = "quillmere: not running for " + shellBytes +
                                   "; asking the one running for " + firstPrefix + "\n";
    const Asked oneRuns[] = {
        {"--status", {"--status"}, {}, 0, stateOf(first), askingFirst},
        {"--trace FILE",
         {"--trace", trace},
         {},
         0,
         "trace recording to " + traceBytes + "\n",
         askingFirst},
        {"--trace off",
         {"--trace", "off"},
         {},
         0,
         "trace stopped: " + traceBytes + "\n",
         askingFirst},
        // Without a runtime folder there is no list to look in, and nothing to say about it.
        {"--status, no runtime folder", {"--status"}, {"XDG_RUNTIME_DIR"}, 3, notRunning, ""},
        {"--trace off, no runtime folder",
         {"--trace", "off"},
         {"XDG_RUNTIME_DIR"},
         3,
         "",
         notRunning},
    };
    for (const Asked& asked : oneRuns) expectAnswers(first, shell, asked);
    // Its own prefix asks it straight.
    expectAnswers(first, first.prefix(),
                  {"its own prefix", {"--status"}, {}, 0, stateOf(first), ""});

    Program other(second, {runtime});
    ASSERT_TRUE(other.start()) << other.errorOutput().constData();
    EXPECT_EQ(runningEntries(first).size(), 2);
    QList<QByteArray> prefixes{firstPrefix, secondPrefix};
    std::sort(prefixes.begin(), prefixes.end());
    const auto several = [&](const QByteArray& options) {
        QByteArray text = "quillmere: not running for " + shellBytes +
                          ", but for 2 other prefixes; ask one of them:\n";
        for (const QByteArray& prefix : prefixes)
            text += "  QUILLMERE_PREFIX=" + prefix + " quillmere " + options + "\n";
        return text;
    };
    const QByteArray quotedTrace = "'" + QByteArray(traceBytes).replace("'", "'\\''") + "'";
    const Asked twoRun[] = {
        {"--status", {"--status"}, {}, 3, several("--status"), ""},
        {"--trace off", {"--trace", "off"}, {}, 3, "", several("--trace off")},
        {"--trace FILE", {"--trace", trace}, {}, 3, "", several("--trace " + quotedTrace)},
    };
    for (const Asked& asked : twoRun) expectAnswers(first, shell, asked);
    expectAnswers(first, second.prefix(),
                  {"one's own prefix", {"--status"}, {}, 0, stateOf(second), ""});

    // An end takes its entry out; a killed one leaves it behind, and the lock tells it is dead.
    EXPECT_EQ(other.terminate(), 0);
    EXPECT_EQ(runningEntries(first).size(), 1);
    ::kill(pid_t(service.pid()), SIGKILL);
    EXPECT_EQ(service.terminate(), -1);
    EXPECT_EQ(runningEntries(first).size(), 1);
    const Asked noneRuns[] = {
        {"--status", {"--status"}, {}, 3, notRunning, ""},
        {"--trace off", {"--trace", "off"}, {}, 3, "", notRunning},
    };
    for (const Asked& asked : noneRuns) expectAnswers(first, shell, asked);
    EXPECT_EQ(runningEntries(first).join(' ').toStdString(), "") << "the dead one's entry stays";
}

}  // namespace
}  // namespace quillmere::test
