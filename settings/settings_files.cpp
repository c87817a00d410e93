#include "settings/settings_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/prefix.h"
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

SettingsFiles::SettingsFiles(MainControls& controls) : controls_(controls) {
    connect(&controls_.B_SAVE_CFG, &QPushButton::clicked, this, &SettingsFiles::SAVE_CFG);
    connect(&controls_.TIM_CFG_PLUGIN, &QTimer::timeout, this, &SettingsFiles::WRITE_PLUGIN_CFG);
}

void SettingsFiles::SAVE_CFG() {
    QDir().mkpath(driveCPath(kSettingsFolder));
    writeWhole(kSettingsFile, {controls_.INP_IP_PORT.text(), controls_.INP_COMM_NO.text(),
                               controls_.INP_COMM_CFG.text()});
}

void SettingsFiles::LOAD_CFG() {
    QFile file(driveCPath(kSettingsFile));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
    const QStringList lines = readLines(file.read(kMaxSettingsRead), 3);
    file.close();
    // Each assignment runs the box's change handler before the next line is assigned.
    QLineEdit* const boxes[] = {&controls_.INP_IP_PORT, &controls_.INP_COMM_NO,
                                &controls_.INP_COMM_CFG};
    for (qsizetype i = 0; i < lines.size(); ++i) boxes[i]->setText(lines[i]);
}

void SettingsFiles::WRITE_PLUGIN_CFG() {
    // The drive root always exists on the desktop the companion expects; a new prefix lacks it.
    QDir().mkpath(driveCPath(kDriveRoot));
    writeWhole(kHandoffFile, {controls_.INP_IP_TCP.text(), controls_.INP_IP_PORT.text()});
}

}  // namespace quillmere
