/*
 * Opens a target with the desktop's handler. On Windows it goes through QDesktopServices and never
 * reports failure. Elsewhere the handler program is looked up on PATH and started detached, with
 * the target as its only argument.
 */
#include "window/shell_open.h"

#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <QDesktopServices>
#include <QUrl>
#endif

namespace quillmere {

DesktopShellOpener::DesktopShellOpener(QString handler, QString package)
    : handler_(std::move(handler)), package_(std::move(package)) {}

std::optional<OpenFailure> DesktopShellOpener::open(const QString& target) {
#ifdef Q_OS_WIN
    // The shell reports nothing useful about targets it cannot open; neither does the program.
    QDesktopServices::openUrl(QUrl::fromUserInput(target));
    return std::nullopt;
#else
    const QString program = QStandardPaths::findExecutable(handler_);
    // A handler not found on PATH gives HandlerMissing, naming the handler and the package to
    // install.
    if (program.isEmpty()) {
        return OpenFailure{
            OpenFailure::Code::HandlerMissing,
            QStringLiteral("No desktop handler (%1) found; install the package %2 to open it")
                .arg(handler_, package_)};
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments({target});
    // All three standard streams go to the null device, so the detached handler neither reads from
    // nor writes into the program's terminal.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        QString reason = process.errorString();
        // errorString can be empty, so a fallback description names the handler instead.
        if (reason.isEmpty()) reason = QStringLiteral("%1 did not start").arg(handler_);
        return OpenFailure{OpenFailure::Code::HandlerFailed, reason};
    }
    return std::nullopt;
#endif
}

}  // namespace quillmere
