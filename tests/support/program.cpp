/*
 * Sandbox makes a temporary tree that stands in for the program's prefix, home and runtime
 * folders, and points this process's QUILLMERE_PREFIX and XDG_RUNTIME_DIR at it, restoring both in
 * its destructor. Program runs the built executable as a child against a Sandbox it only refers
 * to, so the Sandbox must outlive it. Each start replaces the QProcess with a fresh one from
 * launch(), which builds the environment, sends standard error (and, for run(), standard output)
 * to files in the sandbox home, and puts an optional wrapper command in front. The start calls
 * then poll a readiness test every 20 ms while watching for the child to exit.
 */
#include "support/program.h"

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>
#include <atomic>
#include <csignal>
#include <utility>

namespace quillmere::test {

// The old values are read before the body overwrites them; qgetenv gives a null array for an unset
// variable, which the destructor relies on.
Sandbox::Sandbox()
    : oldPrefix_(qgetenv("QUILLMERE_PREFIX")), oldRuntime_(qgetenv("XDG_RUNTIME_DIR")) {
    QDir(dir_.path()).mkpath(QStringLiteral("prefix/drive_c"));
    QDir(dir_.path()).mkpath(QStringLiteral("home"));
    // The runtime folder is made with mode 0700.
    QDir(dir_.path())
        .mkdir(QStringLiteral("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // COM numbers without a link of their own would name the machine's /dev/ttyS<n-1>: point them
    // at nothing, so no test ever opens a real serial port. Pty::linkAsCom replaces a link.
    QDir(prefix()).mkpath(QStringLiteral("dosdevices"));
    // Links com1 to com32 point to prefix/no-device, which is never created, so they lead nowhere.
    for (int number = 1; number <= kLinkedComNumbers; ++number) {
        QFile::link(prefix() + QStringLiteral("/no-device"),
                    prefix() + QStringLiteral("/dosdevices/com%1").arg(number));
    }
    qputenv("QUILLMERE_PREFIX", prefix().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime().toLocal8Bit());
}

Sandbox::~Sandbox() {
    for (const auto& [name, old] :
         {std::pair{"QUILLMERE_PREFIX", oldPrefix_}, std::pair{"XDG_RUNTIME_DIR", oldRuntime_}}) {
        // Null means the variable was unset; a variable that was set but empty is restored as
        // empty.
        if (old.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, old);
        }
    }
}

void Sandbox::openToAllUsers() const {
    const QString root = dir_.path();
    // The iterator does not list the root itself, so the root is changed separately below.
    QDirIterator entries(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                         QDirIterator::Subdirectories);
    ::chmod(QFile::encodeName(root).constData(), 0777);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        // Links are skipped because chmod would follow them to their targets.
        if (!entry.isSymLink()) ::chmod(QFile::encodeName(entry.filePath()).constData(), 0777);
    }
}

QString Sandbox::prefix() const {
    return dir_.filePath(QStringLiteral("prefix"));
}
QString Sandbox::home() const {
    return dir_.filePath(QStringLiteral("home"));
}
QString Sandbox::runtime() const {
    return dir_.filePath(QStringLiteral("runtime"));
}
QString Sandbox::settingsPath() const {
    return prefix() + QStringLiteral("/drive_c/Quendrel.CFG/Quillmere.cfg");
}
QString Sandbox::handoffPath() const {
    return prefix() + QStringLiteral("/drive_c/KORVENPLUGIN.CFG");
}

void Sandbox::writeSettings(const QString& port, const QString& comNumber,
                            const QString& comSettings) {
    QByteArray bytes;
    // Example: "COM3" becomes the six bytes "COM3\r\n".
    for (const QString& line : {port, comNumber, comSettings}) bytes += line.toLatin1() + "\r\n";
    writeFile(settingsPath(), bytes);
}

void Sandbox::writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A file that fails to open is skipped without a report.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

QByteArray Sandbox::readFile(const QString& path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Program::Program(const Sandbox& sandbox, QStringList extraEnvironment)
    : sandbox_(sandbox), environment_(std::move(extraEnvironment)) {
    // Files of their own, so that programs sharing a sandbox keep their outputs apart.
    static std::atomic<int> programs{0};
    // The counter is shared by all Program objects in the process, whatever their sandbox: the
    // first gets stderr.txt, the next stderr-1.txt.
    const int number = programs++;
    const QString suffix = number == 0 ? QString() : QStringLiteral("-%1").arg(number);
    errorFile_ = sandbox_.home() + QStringLiteral("/stderr%1.txt").arg(suffix);
    outputFile_ = sandbox_.home() + QStringLiteral("/stdout%1.txt").arg(suffix);
}

Program::~Program() {
    if (isRunning()) terminate();
}

bool Program::start(std::chrono::milliseconds timeout) {
    // An old hand-off file is removed first, so readiness holds only once this run has written it.
    QFile::remove(sandbox_.handoffPath());
    return startUntil([this] { return QFileInfo::exists(sandbox_.handoffPath()); }, timeout);
}

bool Program::startUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    // Standard output goes to the null device for these long-running starts.
    launch({}, false);
    if (!process_->waitForStarted(int(timeout.count()))) return false;
    // The count adds a nominal 20 ms per step, so time spent in ready() and in starting comes on
    // top of the timeout.
    for (auto waited = 0ms; waited < timeout; waited += 20ms) {
        if (ready()) return true;
        if (process_->waitForFinished(20)) return false;
    }
    return false;
}

bool Program::startUntilSaid(const QByteArray& text, std::chrono::milliseconds timeout) {
    // Rereads the whole standard-error file on each 20 ms check.
    return startUntil([&] { return errorOutput().contains(text); }, timeout);
}

int Program::run(const QStringList& arguments, std::chrono::milliseconds timeout) {
    launch(arguments, true);
    // After a timeout the child is killed and reaped, so it does not outlive the call.
    if (!process_->waitForFinished(int(timeout.count()))) {
        process_->kill();
        process_->waitForFinished();
        return -1;
    }
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

void Program::launch(const QStringList& arguments, bool keepOutput) {
    process_ = std::make_unique<QProcess>();
    // The test's own environment is the base, with the sandbox paths overriding it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUILLMERE_PREFIX"), sandbox_.prefix());
    env.insert(QStringLiteral("HOME"), sandbox_.home());
    env.insert(QStringLiteral("XDG_DATA_HOME"), sandbox_.home() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox_.home() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandbox_.runtime());
    env.remove(QStringLiteral("WINEPREFIX"));
    // A test run under a service manager or with a trace of its own must not hand them on.
    for (const char* inherited : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID",
                                  "JOURNAL_STREAM", "QUILLMERE_TRACE", "QUILLMERE_TRACE_MAX_BYTES"})
        env.remove(QLatin1String(inherited));
    for (const QString& entry : environment_) {
        if (entry.contains(QLatin1Char('='))) {
            // Splits at the first '=': "A=b=c" sets A to "b=c". Entries come after the defaults,
            // so they can override e.g. HOME.
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        } else {
            env.remove(entry);
        }
    }
    process_->setProcessEnvironment(env);
    process_->setStandardErrorFile(errorFile_);
    process_->setStandardOutputFile(keepOutput ? outputFile_ : QProcess::nullDevice());
    if (wrapper_.isEmpty()) {
        process_->start(QStringLiteral(QUILLMERE_EXECUTABLE), arguments);
    } else {
        // The wrapper's first word is the command to start; the rest of it, the executable path
        // and the arguments follow as its arguments.
        process_->start(wrapper_.first(),
                        wrapper_.mid(1) + QStringList{QUILLMERE_EXECUTABLE} + arguments);
    }
}

bool Program::isRunning() const {
    return process_ && process_->state() == QProcess::Running;
}

qint64 Program::pid() const {
    return process_ ? process_->processId() : 0;
}

int Program::terminate(std::chrono::milliseconds timeout) {
    if (!process_) return -1;
    // One that has ended already is only asked for its exit code.
    if (process_->state() != QProcess::NotRunning) {
        // A child still in the Starting state gets no signal, but it is still waited for and
        // killed if it does not end.
        if (isRunning()) ::kill(pid_t(process_->processId()), SIGTERM);
        if (!process_->waitForFinished(int(timeout.count()))) {
            process_->kill();
            process_->waitForFinished();
            return -1;
        }
    }
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

QByteArray Program::errorOutput() const {
    QFile file(errorFile_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Program::output() const {
    QFile file(outputFile_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 Program::residentKiB() const {
    if (!isRunning()) return 0;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Example: "VmRSS:    12345 kB" gives 12345 after the label is cut, the rest trimmed and
        // split at the space.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

}  // namespace quillmere::test
