#include "host/settings_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "device/prefix.h"
#include "host/settings_log.h"
#include "host/settings_text.h"

namespace quillmere {

namespace {

// Nothing the program writes comes near this; a larger file is read only this far.
constexpr qint64 kMaxSettingsRead = 64 * 1024;

QString cannotWrite(const QString& path, const QString& reason) {
    return QStringLiteral("cannot write %1: %2").arg(path, reason);
}

QString writeWhole(const QString& windowsPath, const QStringList& lines) {
    const QString path = driveCPath(windowsPath);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return cannotWrite(path, file.errorString());
    const QByteArray bytes = formatLines(lines);
    // A short write (full disk) must not replace the old file with part of the new one.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return cannotWrite(path, reason);
    }
    // Renames over the old file.
    if (!file.commit()) return cannotWrite(path, file.errorString());
    qCDebug(settingsLog) << "wrote" << path << lines;
    return {};
}

// The folder a file goes into, made where missing; why it cannot be, or an empty text.
QString makeFolder(const QString& windowsPath) {
    const QString path = driveCPath(windowsPath);
    if (QDir().mkpath(path)) return {};
    return QStringLiteral("cannot make the folder %1").arg(path);
}

}  // namespace

QString SettingsFiles::saveSettings(const PortTexts& texts) {
    if (QString failure = makeFolder(kSettingsFolder); !failure.isEmpty()) return failure;
    return writeWhole(kSettingsFile, {texts.tcpPort, texts.comNumber, texts.comSettings});
}

SavedPortTexts SettingsFiles::loadSettings() {
    QFile file(driveCPath(kSettingsFile));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        qCDebug(settingsLog).noquote()
            << "no settings read from" << file.fileName() << "-"
            << (file.exists() ? file.errorString() : QStringLiteral("no such file"));
        return {};
    }
    const QStringList lines = readLines(file.read(kMaxSettingsRead), 3);
    file.close();
    qCDebug(settingsLog) << "read" << file.fileName() << lines;
    SavedPortTexts texts;
    std::optional<QString>* const fields[] = {&texts.tcpPort, &texts.comNumber, &texts.comSettings};
    for (qsizetype i = 0; i < lines.size(); ++i) *fields[i] = lines[i];
    return texts;
}

QString SettingsFiles::writeHandoffFile(const QString& localAddress, quint16 tcpPort) {
    // The drive root always exists on the desktop the companion expects; a new prefix lacks it.
    if (QString failure = makeFolder(kDriveRoot); !failure.isEmpty()) return failure;
    return writeWhole(kHandoffFile, {localAddress, QString::number(tcpPort)});
}

QString SettingsFiles::removeHandoffFile() {
    QFile file(driveCPath(kHandoffFile));
    if (!file.exists()) return {};
    if (file.remove()) {
        qCDebug(settingsLog).noquote() << "removed" << file.fileName();
        return {};
    }
    return QStringLiteral("cannot remove %1: %2").arg(file.fileName(), file.errorString());
}

}  // namespace quillmere
