#include "app/program.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <functional>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/bridge_host.h"
#include "app/real_parts.h"
#include "bridge/bridge.h"
#include "bridge/maker.h"
#include "device/prefix.h"
#include "host/instance_registry.h"
#include "host/service_manager.h"
#include "host/termination.h"
#include "wire/data_blocks.h"

namespace quillmere {

namespace {

// Exit statuses besides 0; `--status` ones as init scripts use them.
constexpr int kRefused = 1;  // the running one refused a --trace request
constexpr int kUsage = 2;
constexpr int kNotRunning = 3;
constexpr int kNoAnswer = 4;
// A Quillmere already runs for this prefix, so this start did not; the user unit lists it among
// its clean ends, so that it neither fails nor restarts beside a desktop Quillmere.
constexpr int kAlreadyRunning = 5;

constexpr const char* kHelp =
    R"(Usage: quillmere [--status | --trace FILE | --trace off | --help | --version]
Joins one serial (RS-232) port to one TCP connection with its companion program
Korvenstaler. It lives in the notification area with one small window, or runs
without a display; its settings are made in the window. One Quillmere runs per
prefix; a second start shows the first one's window.

Options:
  --status       print the state of the Quillmere running for this prefix (or
                 of the only one running, see below)
  --trace FILE   record the traffic into FILE: every burst from the device,
                 every packet from Korvenstaler and every payload written,
                 with times, as hex and text; asks the Quillmere running for
                 this prefix (QUILLMERE_TRACE=FILE quillmere starts one that
                 records)
  --trace off    stop recording
  -h, --help     print this help and exit
  -V, --version  print the version and exit

Exit status:
  0  ran and ended, or did what was asked
  1  the running Quillmere refused the --trace request (the reason on
     standard error)
  2  the command line or QUILLMERE_TRACE_MAX_BYTES cannot be read
  3  --status, --trace: no Quillmere runs for this prefix, and none or
     several for others (those are listed with the QUILLMERE_PREFIX to ask)
  4  --status, --trace: the Quillmere asked did not answer, or another user
     answered in its place (what answered is not believed)
  5  a Quillmere already runs for this prefix, so this one did not start (it
     shows the first one's window, where it has one)

Environment:
  QUILLMERE_PREFIX          the prefix folder, laid out like a Wine prefix
  WINEPREFIX                the prefix when QUILLMERE_PREFIX is unset
  QUILLMERE_LISTEN_ADDRESS  the IPv4 or IPv6 address to listen on instead of
                            127.0.0.1 (0.0.0.0 or ::, all of this machine's
                            addresses of that kind), or a host name: the
                            first address it gives, looked up each time
                            listening starts
  QUILLMERE_ALLOW_FROM      when listening beyond loopback, the only hosts
                            that may connect: addresses or networks,
                            comma-separated (192.0.2.10,198.51.100.0/24)
  QUILLMERE_DTR             on: DTR raised while the serial port is open;
                            off (the default): held low
  QUILLMERE_RTS             on or off (the default), likewise for RTS
  QUILLMERE_FLOW_CONTROL    none (the default), rtscts or xonxoff
  QUILLMERE_TRACE           a file to record the traffic into from start-up
  QUILLMERE_TRACE_MAX_BYTES
                            the size at which the trace file moves to FILE.1
                            and starts again: bytes, or with K, M or G (10M
                            is 10 MiB); 64M when unset
  QT_LOGGING_RULES          developer diagnostics on standard error, off by
                            default: quillmere.*.debug=true for all, or
                            quillmere.NAME.debug=true for one of serial,
                            network, settings and bridge
  NOTIFY_SOCKET, WATCHDOG_USEC, JOURNAL_STREAM
                            set by systemd: readiness, status and watchdog
                            go to the service manager; status lines to the
                            journal carry their priorities

Whoever connects writes to the serial device. A peer on this machine must run
as the same user; a connection that opens with an HTTP request (a web page
in a browser) is closed. Beyond loopback without QUILLMERE_ALLOW_FROM, any
host that reaches the port can write; an unusable list lets in loopback only.

The prefix is $QUILLMERE_PREFIX, else $WINEPREFIX, else ~/.wine when it holds
drive_c, else ~/.local/share/quillmere. COM n is the device that
<prefix>/dosdevices/comn links to, else /dev/ttyS(n-1). The device is opened
once the COM number and settings have stayed unchanged for half a second.
While another program's lock file in /var/lock names it, Quillmere keeps off
the device and names the holder. A device the user may not open names its
group: on Debian, add yourself to the group dialout and log in again.

When none runs for the prefix, --status and --trace ask the Quillmere running
for another, if it is the only one (the user service may run without the
shell's WINEPREFIX), and name its prefix on standard error.

Files:
  <prefix>/drive_c/Quendrel.CFG/Quillmere.cfg
                      settings saved from the window
  <prefix>/drive_c/KORVENPLUGIN.CFG
                      the hand-off file: where Korvenstaler connects to
  <prefix>/quillmere.lock
                      held by the Quillmere running for the prefix, so that
                      one runs per prefix
  $XDG_RUNTIME_DIR/quillmere/
                      one file per running Quillmere naming its prefix, so
                      that --status and --trace find one for another prefix
  FILE, FILE.1        the traffic trace (--trace, QUILLMERE_TRACE) and the
                      one before it
  /var/lock/LCK..DEVICE
                      the serial device's lock, shared with other serial
                      programs, while Quillmere has it open
)";

// What the command line asks for.
struct CommandLine {
    enum class Action { Start, Help, Version, Status, Trace, TraceOff, Refused };
    Action action = Action::Start;
    QString traceFile;  // Trace: the file, as given
    QString error;      // Refused: why, for standard error
};

// The command line as Qt's parser reads it: long and short options, `--trace=FILE` too. One
// option at most; no other argument.
CommandLine readCommandLine(int argc, char* argv[]) {
    using Action = CommandLine::Action;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    const QCommandLineOption status(QStringLiteral("status"));
    const QCommandLineOption trace(QStringLiteral("trace"), QString(), QStringLiteral("FILE"));
    QCommandLineParser parser;
    parser.addOptions({help, version, status, trace});
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const auto refused = [](const QString& error) {
        return CommandLine{Action::Refused, {}, error};
    };
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty()) {
            // Qt's sentence, "Missing value after '--trace'.", as a line like the others.
            QString error = parser.errorText();
            if (error.endsWith(QLatin1Char('.'))) error.chop(1);
            return refused(error.left(1).toLower() + error.mid(1));
        }
        const QString& name = unknown.first();
        return refused(QStringLiteral("unknown option ") +
                       (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    }
    if (!parser.positionalArguments().isEmpty()) {
        return refused(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    }
    if (parser.optionNames().size() > 1) return refused(QStringLiteral("one option at a time"));
    if (parser.isSet(help)) return {Action::Help, {}, {}};
    if (parser.isSet(version)) return {Action::Version, {}, {}};
    if (parser.isSet(status)) return {Action::Status, {}, {}};
    if (parser.isSet(trace)) {
        const QString what = parser.value(trace);
        if (what.isEmpty() || what.contains(QLatin1Char('\n')))
            return refused(QStringLiteral("--trace needs a file name or off"));
        if (what == QLatin1String("off")) return {Action::TraceOff, {}, {}};
        return {Action::Trace, what, {}};
    }
    return {};
}

// A request to the running Quillmere, and how its answer, or that none runs, is told.
struct Request {
    QStringList options;  // the options asked with, as given again to ask another prefix
    std::function<SingleInstance::Answer(SingleInstance&)> ask;
    // The exit status an answer means: with 0 it goes to standard output, else to standard error.
    std::function<int(const QByteArray& answer)> statusFor;
    // That none runs is the answer (--status): it goes to standard output.
    bool notRunningIsTheAnswer = false;
    QString notRunningHint;  // after "not running for <prefix>" when none runs at all
};

// The text as one shell word: as it stands when the shell would not take it apart, else quoted.
QString shellWord(const QString& text) {
    const auto plain = [](QChar c) {
        return c.isLetterOrNumber() || QStringLiteral("_@%+=:,./-").contains(c);
    };
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), plain)) return text;
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}

// The text with every control character but the line end and the tab shown as "?": an answer is
// printed as it came only once no escape sequence in it can reach the terminal.
QString withoutControlCharacters(QString text) {
    for (QChar& c : text) {
        if (c != QLatin1Char('\n') && c != QLatin1Char('\t') &&
            c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return text;
}

// The prefix to ask: this prefix when a Quillmere runs for it, else the only one running for
// another (the user service may run without the shell's WINEPREFIX), named on standard error.
// Empty when none runs, or several for other prefixes: those in `others`.
QString prefixToAsk(const QString& prefix, QStringList* others) {
    if (SingleInstance(prefix).isClaimed()) return prefix;
    *others = runningPrefixes();
    const QString key = SingleInstance::prefixKey(prefix);
    others->removeIf(
        [&key](const QString& other) { return SingleInstance::prefixKey(other) == key; });
    if (others->size() != 1) return {};
    writeProgramLine(LineSeverity::Notice,
                     QStringLiteral("not running for %1; asking the one running for %2")
                         .arg(prefix, others->first()));
    return others->first();
}

// None runs for `prefix`: says so, and with several running for other prefixes, how to ask each.
void tellNotRunning(const Request& request, const QString& prefix, const QStringList& others) {
    QStringList lines{QStringLiteral("not running for ") + prefix};
    if (others.isEmpty()) {
        lines.first() += request.notRunningHint;
    } else {
        lines.first() +=
            QStringLiteral(", but for %1 other prefixes; ask one of them:").arg(others.size());
        QStringList options;
        for (const QString& option : request.options) options << shellWord(option);
        for (const QString& other : others) {
            lines << QStringLiteral("  QUILLMERE_PREFIX=%1 quillmere %2")
                         .arg(shellWord(other), options.join(QLatin1Char(' ')));
        }
    }
    lines.first().prepend(QStringLiteral("quillmere: "));
    for (const QString& line : lines) {
        if (request.notRunningIsTheAnswer) {
            std::printf("%s\n", qPrintable(line));
        } else {
            writeStandardErrorLine(LineSeverity::Error, line);
        }
    }
}

// Asks the Quillmere running for this prefix, or else the only one running (prefixToAsk), and
// prints its answer; returns the exit status `statusFor` gives that answer, kNoAnswer when it did
// not answer, or kNotRunning when none runs (also when it ended while being asked). Only reads the
// lock: taking it, even for a moment, would turn away a program that is starting.
int askTheRunningOne(const Request& request) {
    const QString computed = quillmerePrefix();
    QStringList others;
    if (const QString prefix = prefixToAsk(computed, &others); !prefix.isEmpty()) {
        SingleInstance instance(prefix);
        const SingleInstance::Answer answer = request.ask(instance);
        if (answer.from == SingleInstance::Answer::From::First) {
            const int status = request.statusFor(answer.text);
            const QString text = withoutControlCharacters(QString::fromLocal8Bit(answer.text));
            if (status == 0) {
                std::fputs(text.toLocal8Bit().constData(), stdout);
            } else {
                writeProgramLine(LineSeverity::Error, text.trimmed());
            }
            return status;
        }
        if (answer.from == SingleInstance::Answer::From::Refused) {
            writeProgramLine(LineSeverity::Error, answer.refusal);
            return kNoAnswer;
        }
        if (instance.isClaimed()) {
            writeProgramLine(LineSeverity::Error,
                             QStringLiteral("running for %1, but it did not answer").arg(prefix));
            return kNoAnswer;
        }
        others.clear();  // it has ended
    }
    tellNotRunning(request, computed, others);
    return kNotRunning;
}

// `quillmere --status`: the running one's state; that none runs is the answer too, so it goes to
// standard output.
int printStatus() {
    Request request;
    request.options = QStringList{QStringLiteral("--status")};
    request.ask = [](SingleInstance& instance) { return instance.askFirstForStatus(); };
    request.statusFor = [](const QByteArray&) { return 0; };
    request.notRunningIsTheAnswer = true;
    return askTheRunningOne(request);
}

// `quillmere --trace FILE` and `--trace off`: asks the running one to start or stop recording.
int askToTrace(const QString& what) {
    QByteArray trace = "off";
    Request request;
    request.options = QStringList{QStringLiteral("--trace"), what};
    if (what != QLatin1String("off")) {
        trace =
            QByteArray::number(BridgeHost::maxTraceFileBytes().bytes) + ' ' + what.toLocal8Bit();
        // A request to watch never starts a second bridge, which would fight for the device and
        // port: the way to start one that records is told instead.
        request.notRunningHint =
            QStringLiteral("; QUILLMERE_TRACE=%1 quillmere starts one that records").arg(what);
    }
    request.ask = [&trace](SingleInstance& instance) { return instance.askFirstToTrace(trace); };
    request.statusFor = [](const QByteArray& answer) {
        return answer.startsWith("trace: ") ? kRefused : 0;
    };
    return askTheRunningOne(request);
}

// A second start for a prefix, while the first runs: says what the first one is doing, and under
// a service manager ends as a service that had nothing to do.
int leaveItToTheRunningOne(SingleInstance::ShowAnswer answer, const QString& prefix,
                           ServiceManager& manager) {
    const QString running = QStringLiteral("already running for ") + prefix;
    QString said = running + QStringLiteral("; this one does not start");
    LineSeverity severity = LineSeverity::Notice;
    switch (answer) {
        case SingleInstance::ShowAnswer::Shown:
            said = running + QStringLiteral("; showing its window");
            break;
        case SingleInstance::ShowAnswer::NoWindow:
            said =
                running + QStringLiteral(" without a window; 'quillmere --status' tells its state");
            break;
        case SingleInstance::ShowAnswer::NoAnswer:
            if (!manager.isWatching()) {
                said = running + QStringLiteral("; its window did not answer");
                severity = LineSeverity::Warning;
            }
            break;
    }
    writeProgramLine(severity, said);
    manager.endBeforeStarting(QStringLiteral("not started: ") + said);
    return kAlreadyRunning;
}

// Without a display (or without the window program): the bridge alone on a core application, which
// loads no GUI platform and makes no widget. Message boxes become lines on standard error.
int runWithoutWindow(int argc, char* argv[], SingleInstance& instance, SingleInstance::Claim claim,
                     const QString& why) {
    writeProgramLine(LineSeverity::Info, why + QStringLiteral("; running without a window"));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    BridgeParts parts = realBridgeParts();
    parts.boxes = std::make_unique<LineMessageBoxes>(
        [write = parts.statusLines](const QString& line) { write(LineSeverity::Warning, line); });
    Bridge bridge(std::move(parts));
    TerminationRequests termination;
    QObject::connect(&termination, &TerminationRequests::requested, &bridge,
                     [&bridge] { endProgram(bridge); });
    BridgeHost host(bridge, instance, claim);
    bridge.openPort();
    bridge.startListening();
    host.started();
    return QCoreApplication::exec();
}

}  // namespace

bool displayIsReachable() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal") return false;
    if (!platform.isEmpty()) return true;
#ifdef Q_OS_UNIX
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        const QString display = qEnvironmentVariable("DISPLAY");
        // A local display ":N" is reachable only through its socket; a missing one would abort.
        if (display.startsWith(QLatin1Char(':'))) {
            const QString number = display.mid(1).section(QLatin1Char('.'), 0, 0);
            return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + number);
        }
        return !display.isEmpty();
    }
#endif
    return true;
}

void writeProgramLine(LineSeverity severity, const QString& text) {
    writeStandardErrorLine(severity, QStringLiteral("quillmere: ") + text);
}

bool startsTheProgram(int argc, char* argv[]) {
    const CommandLine::Action action = readCommandLine(argc, argv).action;
    return action == CommandLine::Action::Start;
}

int runProgram(int argc, char* argv[], WindowStart startWindow, const QString& withoutWindow) {
#ifdef __GLIBC__
    // Blocks of the data paths can be made on one thread and freed on another (while the traffic
    // is traced, its writer often drops the last reference to a burst's blocks). With glibc's
    // defaults each thread keeps a heap of its own and, once a large block has been freed, large
    // blocks stop being mapped apart: freed memory then stays resident in whichever heap it fell
    // into. So: one heap; the blocks of the data paths (wire/data_blocks.h) taken from it,
    // which keeps two of the largest free at its top, so that they reuse warm pages instead of
    // being faulted in afresh every time; anything larger mapped apart and given back when freed.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestHeapBlock));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kLargestHeapBlock));
#endif
    // The program takes no arguments beyond these; it is configured from its window.
    const CommandLine line = readCommandLine(argc, argv);
    using Action = CommandLine::Action;
    switch (line.action) {
        case Action::Refused:
            writeProgramLine(LineSeverity::Error, line.error);
            writeStandardErrorLine(LineSeverity::Error,
                                   QStringLiteral("Try 'quillmere --help' for more information."));
            return kUsage;
        case Action::Help:
            std::fputs(kHelp, stdout);
            return 0;
        case Action::Version:
            std::printf("Quillmere %s\n", qPrintable(maker::version()));
            return 0;
        case Action::Status:
            return printStatus();
        case Action::TraceOff:
            return askToTrace(QStringLiteral("off"));
        case Action::Trace:
        case Action::Start:
            break;
    }
    // A user who asked for another size must not get the default without a word.
    if (const ByteSize maxTrace = BridgeHost::maxTraceFileBytes(); !maxTrace.error.isEmpty()) {
        writeProgramLine(
            LineSeverity::Error,
            QStringLiteral("QUILLMERE_TRACE_MAX_BYTES=\"%1\": %2")
                .arg(qEnvironmentVariable("QUILLMERE_TRACE_MAX_BYTES"), maxTrace.error));
        return kUsage;
    }
    if (line.action == Action::Trace)
        return askToTrace(QFileInfo(line.traceFile).absoluteFilePath());

    // Before any port or file is touched: a second program for the same prefix would fight the
    // first over the serial device, the TCP port and the files.
    const QString prefix = quillmerePrefix();
    SingleInstance instance(prefix);
    SingleInstance::Claim claim = instance.claim();
    if (claim == SingleInstance::Claim::Running) {
        ServiceManager manager(ServiceManager::Watchdog::Off);
        // A service starting beside a desktop Quillmere must not bring its window up.
        const SingleInstance::ShowAnswer answer =
            manager.isWatching() ? SingleInstance::ShowAnswer::NoAnswer : instance.askFirstToShow();
        // A first that ended, or died while starting, has left the lock free meanwhile.
        if (answer == SingleInstance::ShowAnswer::NoAnswer) claim = instance.claim();
        if (claim == SingleInstance::Claim::Running)
            return leaveItToTheRunningOne(answer, prefix, manager);
    }
    if (claim == SingleInstance::Claim::Failed) {
        writeProgramLine(LineSeverity::Warning,
                         instance.errorString() +
                             QStringLiteral("; not checking for another running Quillmere"));
    }

    if (startWindow && displayIsReachable()) return startWindow(argc, argv, instance, claim);
    return runWithoutWindow(argc, argv, instance, claim,
                            withoutWindow.isEmpty() ? QStringLiteral("no display") : withoutWindow);
}

}  // namespace quillmere
