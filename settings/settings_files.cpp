#include "settings/settings_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "prefix/prefix.h"
#include "settings/settings_text.h"

namespace quillmere {

namespace {

// Nothing the program writes comes near this; a larger file is read only this far.
constexpr qint64 kMaxSettingsRead = 64 * 1024;

void writeWhole(const QString& windowsPath, const QStringList& lines) {
    QSaveFile file(driveCPath(windowsPath));
    if (!file.open(QIODevice::WriteOnly)) return;
    const QByteArray bytes = formatLines(lines);
    // A short write (full disk) must not replace the old file with part of the new one.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return;
    }
    file.commit();  // renames over the old file
}

}  // namespace

void SettingsFiles::saveSettings(const PortTexts& texts) {
    QDir().mkpath(driveCPath(kSettingsFolder));
    writeWhole(kSettingsFile, {texts.tcpPort, texts.comNumber, texts.comSettings});
}

SavedPortTexts SettingsFiles::loadSettings() {
    QFile file(driveCPath(kSettingsFile));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return {};
    const QStringList lines = readLines(file.read(kMaxSettingsRead), 3);
    file.close();
    SavedPortTexts texts;
    std::optional<QString>* const fields[] = {&texts.tcpPort, &texts.comNumber, &texts.comSettings};
    for (qsizetype i = 0; i < lines.size(); ++i) *fields[i] = lines[i];
    return texts;
}

void SettingsFiles::writeHandoffFile(const QString& localAddress, const QString& tcpPort) {
    // The drive root always exists on the desktop the companion expects; a new prefix lacks it.
    QDir().mkpath(driveCPath(kDriveRoot));
    writeWhole(kHandoffFile, {localAddress, tcpPort});
}

}  // namespace quillmere
