#include "instance/program.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "instance/bridge_host.h"
#include "instance/termination.h"
#include "links/bridge.h"
#include "memory/data_blocks.h"
#include "prefix/prefix.h"
#include "status/maker.h"

namespace quillmere {

namespace {

constexpr const char* kUsage =
    "usage: quillmere [--status | --trace FILE | --trace off | --help | --version]";

// Exit statuses of --status besides 0 (an instance answered), as init scripts use them.
constexpr int kNotRunning = 3;
constexpr int kNoAnswer = 4;

constexpr const char* kHelp =
    R"(Usage: quillmere [--status | --trace FILE | --trace off | --help | --version]
Joins one serial (RS-232) port to one TCP connection with its companion program
Korvenstaler. It lives in the notification area with one small window, or runs
without a display; its settings are made in the window. One Quillmere runs per
prefix; a second start shows the first one's window.

Options:
  --status       print the state of the Quillmere running for this prefix;
                 exit status 0 when it answered, 3 when none runs, 4 when it
                 could not be asked
  --trace FILE   record the traffic into FILE: every burst from the device,
                 every packet from Korvenstaler and every payload written,
                 with times, as hex and text; asks the Quillmere running for
                 this prefix, or starts one that records
  --trace off    stop recording
  --help         print this help and exit
  --version      print the version and exit

Environment:
  QUILLMERE_PREFIX          the prefix folder, laid out like a Wine prefix
  WINEPREFIX                the prefix when QUILLMERE_PREFIX is unset
  QUILLMERE_LISTEN_ADDRESS  the IPv4 or IPv6 address to listen on instead of
                            127.0.0.1 (0.0.0.0 or ::, all of this machine's
                            addresses of that kind)
  QUILLMERE_ALLOW_FROM      when listening beyond loopback, the only hosts
                            that may connect: addresses or networks,
                            comma-separated (192.0.2.10,198.51.100.0/24)
  QUILLMERE_TRACE           a file to record the traffic into from start-up
  QUILLMERE_TRACE_MAX_BYTES the size at which the trace file moves to FILE.1
                            and starts again (default 67108864, 64 MiB)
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
<prefix>/dosdevices/comn links to, else /dev/ttyS(n-1).

Files:
  <prefix>/drive_c/Quendrel.CFG/Quillmere.cfg  settings saved from the window
  <prefix>/drive_c/KORVENPLUGIN.CFG            where Korvenstaler connects to
)";

// Asks the program running for this prefix with `ask` and prints its answer; returns the exit
// status `statusFor` gives that answer, kNoAnswer when it did not answer, or nullopt when none runs
// (also when it ended while being asked). Only reads the lock: taking it, even for a moment, would
// turn away a program that is starting.
std::optional<int> askTheRunningOne(
    const std::function<std::optional<QByteArray>(SingleInstance&)>& ask,
    const std::function<int(const QByteArray& answer)>& statusFor) {
    const QString prefix = quillmerePrefix();
    SingleInstance instance(prefix);
    if (!instance.isClaimed()) return std::nullopt;
    if (const std::optional<QByteArray> answer = ask(instance)) {
        std::fwrite(answer->constData(), 1, size_t(answer->size()), stdout);
        return statusFor(*answer);
    }
    if (!instance.isClaimed()) return std::nullopt;
    std::fprintf(stderr, "quillmere: running for %s, but it did not answer\n", qPrintable(prefix));
    return kNoAnswer;
}

int printNotRunning() {
    std::printf("quillmere: not running for %s\n", qPrintable(quillmerePrefix()));
    return kNotRunning;
}

// `quillmere --status`: the running one's state.
int printStatus() {
    const std::optional<int> status =
        askTheRunningOne([](SingleInstance& instance) { return instance.askFirstForStatus(); },
                         [](const QByteArray&) { return 0; });
    return status ? *status : printNotRunning();
}

// `quillmere --trace FILE` and `--trace off`: asks the running one to start or stop recording.
// Returns nullopt when none runs, so that `--trace FILE` starts one that records.
std::optional<int> askToTrace(const QString& what) {
    QByteArray request = "off";
    if (what != QLatin1String("off")) {
        request = QByteArray::number(BridgeHost::maxTraceFileBytes()) + ' ' + what.toLocal8Bit();
    }
    return askTheRunningOne(
        [&request](SingleInstance& instance) { return instance.askFirstToTrace(request); },
        [](const QByteArray& answer) { return answer.startsWith("trace: ") ? 1 : 0; });
}

// Without a display: the bridge alone on a core application, which loads no GUI platform and
// makes no widget. Message boxes become lines on standard error.
int runWithoutWindow(int argc, char* argv[], SingleInstance& instance,
                     SingleInstance::Claim claim) {
    writeProgramLine(LineSeverity::Info, QStringLiteral("no display; running without a window"));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    BridgeParts parts = BridgeParts::real();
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

void endProgram(Bridge& bridge) {
    // The port and sockets are released as the program ends.
    bridge.stop();
    QCoreApplication::exit(0);
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

bool startsTheProgram(int argc, char* argv[]) {
    return argc <= 1 || (argc == 3 && std::string_view(argv[1]) == "--trace" &&
                         std::string_view(argv[2]) != "off");
}

int runProgram(int argc, char* argv[], WindowStart startWindow) {
#ifdef __GLIBC__
    // Blocks of the data paths can be made on one thread and freed on another (while the traffic
    // is traced, its writer often drops the last reference to a burst's blocks). With glibc's
    // defaults each thread keeps a heap of its own and, once a large block has been freed, large
    // blocks stop being mapped apart: freed memory then stays resident in whichever heap it fell
    // into. So: one heap; the blocks of the data paths (memory/data_blocks.h) taken from it,
    // which keeps two of the largest free at its top, so that they reuse warm pages instead of
    // being faulted in afresh every time; anything larger mapped apart and given back when freed.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestHeapBlock));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kLargestHeapBlock));
#endif
    // The program takes no arguments beyond these; it is configured from its window.
    if (argc > 1) {
        const std::string_view option = argc == 2 ? argv[1] : "";
        if (option == "--version") {
            std::printf("Quillmere %s\n", qPrintable(maker::version()));
            return 0;
        }
        if (option == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (option == "--status") return printStatus();
        if (argc == 3 && std::string_view(argv[1]) == "--trace") {
            QString what = QString::fromLocal8Bit(argv[2]);
            if (what.isEmpty() || what.contains(QLatin1Char('\n'))) {
                std::fprintf(stderr, "quillmere: --trace needs a file name or off\n");
                return 2;
            }
            if (what != QLatin1String("off")) what = QFileInfo(what).absoluteFilePath();
            if (const std::optional<int> asked = askToTrace(what)) return *asked;
            if (what == QLatin1String("off")) return printNotRunning();
            // None runs: this one starts, recording from the start.
            qputenv("QUILLMERE_TRACE", what.toLocal8Bit());
        } else {
            std::fprintf(stderr, "%s\n", kUsage);
            return 2;
        }
    }

    // Before any port or file is touched: a second program for the same prefix would fight the
    // first over the serial device, the TCP port and the files.
    const QString prefix = quillmerePrefix();
    SingleInstance instance(prefix);
    SingleInstance::Claim claim = instance.claim();
    if (claim == SingleInstance::Claim::Running) {
        if (instance.askFirstToShow()) {
            std::fprintf(stderr, "quillmere: already running for %s; showing its window\n",
                         qPrintable(prefix));
            return 0;
        }
        // A first that ended, or died while starting, has left the lock free meanwhile.
        claim = instance.claim();
        if (claim == SingleInstance::Claim::Running) {
            std::fprintf(stderr, "quillmere: already running for %s; its window did not answer\n",
                         qPrintable(prefix));
            return 0;
        }
    }
    if (claim == SingleInstance::Claim::Failed) {
        writeProgramLine(LineSeverity::Warning,
                         instance.errorString() +
                             QStringLiteral("; not checking for another running Quillmere"));
    }

    if (startWindow && displayIsReachable()) return startWindow(argc, argv, instance, claim);
    return runWithoutWindow(argc, argv, instance, claim);
}

}  // namespace quillmere
