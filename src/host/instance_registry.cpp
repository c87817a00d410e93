#include "host/instance_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "host/own_folder.h"
#include "host/single_instance.h"

namespace quillmere {

namespace {

// The longest entry read: a path and its line end.
constexpr qint64 kMaxEntryBytes = 4097;

bool isEntryName(const QString& name) {
    if (name.size() != 16) return false;
    for (const QChar c : name) {
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) return false;
    }
    return true;
}

// The prefix an entry names: one absolute path and a line end, in the file its prefix's key names.
// Empty for anything else.
QString readEntry(const QFileInfo& entry) {
    QFile file(entry.filePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.read(kMaxEntryBytes);
    if (bytes.count('\n') != 1 || !bytes.endsWith('\n') || bytes.contains('\0')) return {};
    const QString prefix = QFile::decodeName(bytes.chopped(1));
    if (!QDir::isAbsolutePath(prefix) || SingleInstance::prefixKey(prefix) != entry.fileName())
        return {};
    return prefix;
}

}  // namespace

QString registryFolder() {
    // Not QStandardPaths: without a usable runtime folder it warns and makes one in /tmp, which
    // --status would then do on every call. Here, no runtime folder means no registry.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!QDir::isAbsolutePath(runtime) ||
        !ownFolderProblem(runtime, OthersMay::Read, true).isEmpty())
        return {};
    return QDir::cleanPath(runtime) + QStringLiteral("/quillmere");
}

bool enterRunning(const QString& prefix, QString* error) {
    const QString folder = registryFolder();
    if (folder.isEmpty()) return true;
    QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (const QString problem = ownFolderProblem(folder, OthersMay::Read); !problem.isEmpty()) {
        *error = problem;
        return false;
    }
    // Written aside and renamed into place: a reader never sees half a path.
    QSaveFile file(folder + QLatin1Char('/') + SingleInstance::prefixKey(prefix));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QFile::encodeName(SingleInstance::canonicalPrefix(prefix)) + '\n');
        if (file.commit()) return true;
    }
    *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
    return false;
}

void leaveRunning(const QString& prefix) {
    const QString folder = registryFolder();
    if (!folder.isEmpty())
        QFile::remove(folder + QLatin1Char('/') + SingleInstance::prefixKey(prefix));
}

QStringList runningPrefixes() {
    const QString folder = registryFolder();
    if (folder.isEmpty() || !ownFolderProblem(folder, OthersMay::Read).isEmpty()) return {};
    QStringList running;
    // Plain files only: a pipe or device put there would hold or mislead the reader.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!isEntryName(entry.fileName())) continue;  // an entry being written
        const QString prefix = readEntry(entry);
        if (!prefix.isEmpty() && SingleInstance(prefix).isClaimed()) {
            running << prefix;
        } else {
            QFile::remove(entry.filePath());
        }
    }
    running.sort();
    return running;
}

}  // namespace quillmere
