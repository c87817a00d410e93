#include "window/shell_open.h"

#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <QDesktopServices>
#include <QUrl>
#endif

namespace quillmere {

DesktopShellOpener::DesktopShellOpener(QString handler) : handler_(std::move(handler)) {}

namespace {
void report(QString* description, int* number, const QString& text, int code) {
    if (description) *description = text;
    if (number) *number = code;
}
}  // namespace

bool DesktopShellOpener::open(const QString& target, QString* errorDescription, int* errorNumber) {
#ifdef Q_OS_WIN
    Q_UNUSED(errorDescription);
    Q_UNUSED(errorNumber);
    // The shell reports nothing useful about targets it cannot open; neither does the program.
    QDesktopServices::openUrl(QUrl::fromUserInput(target));
    return true;
#else
    const QString program = QStandardPaths::findExecutable(handler_);
    if (program.isEmpty()) {
        report(errorDescription, errorNumber,
               QStringLiteral("No desktop handler (%1) found").arg(handler_), kHandlerMissing);
        return false;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments({target});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        QString reason = process.errorString();
        if (reason.isEmpty()) reason = QStringLiteral("%1 did not start").arg(handler_);
        report(errorDescription, errorNumber, reason, kHandlerFailed);
        return false;
    }
    return true;
#endif
}

}  // namespace quillmere
