#include "device/device_lock.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

namespace quillmere {

namespace {

// Lock files are a few bytes; anything longer is not read further.
constexpr qint64 kMaxLockFileRead = 128;

// The process id a lock file holds: ASCII digits after optional blanks (the HDB form, also the
// first line of Qt's form), or four bytes of a binary int (the old UUCP form). 0 when unreadable.
qint64 lockedPid(const QByteArray& content) {
    // A process id is below 2^22, so its binary form always holds a zero byte; text never does.
    if (content.size() == 4 && content.contains('\0')) {
        qint32 pid = 0;
        std::memcpy(&pid, content.constData(), sizeof pid);
        return pid;
    }
    const QByteArray firstLine = content.left(content.indexOf('\n')).trimmed();
    bool ok = false;
    const qint64 pid = firstLine.toLongLong(&ok);
    return ok ? pid : 0;
}

bool processIsAlive(qint64 pid) {
#ifdef Q_OS_UNIX
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
#else
    Q_UNUSED(pid);
    return false;
#endif
}

QString processName(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

qint64 ownPid() {
#ifdef Q_OS_UNIX
    return ::getpid();
#else
    return 0;
#endif
}

}  // namespace

QString lockFileName(const QString& devicePath) {
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/"))) name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

std::optional<LockHolder> foreignLockHolder(const QStringList& devicePaths,
                                            const QStringList& lockFolders) {
    for (const QString& device : devicePaths) {
        for (const QString& folder : lockFolders) {
            QFile file(folder + QLatin1Char('/') + lockFileName(device));
            if (!file.open(QIODevice::ReadOnly)) continue;
            const qint64 pid = lockedPid(file.read(kMaxLockFileRead));
            file.close();
            if (pid == ownPid()) continue;
            if (processIsAlive(pid)) return LockHolder{pid, processName(pid), file.fileName()};
            // Stale: left by a program that is gone. One that cannot be read is left alone.
            if (pid > 0) file.remove();
        }
    }
    return std::nullopt;
}

QStringList systemLockFolders() {
    // Where Qt's serial port, and the other serial programs, look for them.
    return {QStringLiteral("/var/lock"),       QStringLiteral("/run/lock"),
            QStringLiteral("/etc/locks"),      QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"), QStringLiteral("/tmp")};
}

QString describeHolder(const LockHolder& holder) {
    const QString program =
        holder.program.isEmpty() ? QStringLiteral("another program") : holder.program;
    return QStringLiteral("held by %1, process %2 (%3)")
        .arg(program)
        .arg(holder.pid)
        .arg(holder.lockFile);
}

}  // namespace quillmere
