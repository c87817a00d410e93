#include "app/program.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/bridge_host.h"
#include "app/command_line.h"
#include "app/control_client.h"
#include "app/exit_status.h"
#include "app/help_text.h"
#include "app/real_parts.h"
#include "bridge/bridge.h"
#include "bridge/maker.h"
#include "device/prefix.h"
#include "host/service_manager.h"
#include "host/termination.h"
#include "wire/data_blocks.h"

namespace quillmere {

namespace {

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
    return exit_status::kAlreadyRunning;
}

// Without a display (or without the window program): the bridge alone on a core application, which
// loads no GUI platform and makes no widget. Message boxes become lines on standard error.
int runWithoutWindow(int argc, char* argv[], const Environment& environment,
                     SingleInstance& instance, SingleInstance::Claim claim, const QString& why) {
    writeProgramLine(LineSeverity::Info, why + QStringLiteral("; running without a window"));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    BridgeParts parts = realBridgeParts(environment);
    parts.boxes = std::make_unique<LineMessageBoxes>(
        [write = parts.statusLines](const QString& line) { write(LineSeverity::Warning, line); });
    Bridge bridge(std::move(parts));
    TerminationRequests termination;
    QObject::connect(&termination, &TerminationRequests::requested, &bridge,
                     [&bridge] { endProgram(bridge); });
    BridgeHost host(bridge, instance, claim, environment.trace);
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
            return exit_status::kUsage;
        case Action::Help:
            std::fputs(kHelpText, stdout);
            return 0;
        case Action::Version:
            std::printf("Quillmere %s\n", qPrintable(maker::version()));
            return 0;
        case Action::Status:
            return printStatus();
        case Action::TraceOff:
            return askToTrace(QStringLiteral("off"), 0);
        case Action::Trace:
        case Action::Start:
            break;
    }
    const Environment environment = readEnvironment();
    // A user who asked for another size must not get the default without a word.
    if (const ByteSize& maxTrace = environment.trace.maxFileBytes; !maxTrace.error.isEmpty()) {
        writeProgramLine(LineSeverity::Error,
                         QStringLiteral("QUILLMERE_TRACE_MAX_BYTES=\"%1\": %2")
                             .arg(environment.trace.maxFileBytesText, maxTrace.error));
        return exit_status::kUsage;
    }
    if (line.action == Action::Trace)
        return askToTrace(QFileInfo(line.traceFile).absoluteFilePath(),
                          environment.trace.maxFileBytes.bytes);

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

    if (startWindow && displayIsReachable())
        return startWindow(argc, argv, environment, instance, claim);
    return runWithoutWindow(argc, argv, environment, instance, claim,
                            withoutWindow.isEmpty() ? QStringLiteral("no display") : withoutWindow);
}

}  // namespace quillmere
