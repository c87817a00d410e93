#pragma once

#include <QString>
#include <optional>

namespace quillmere {

// The three port texts the settings file keeps, in the order of its lines.
struct PortTexts {
    QString tcpPort;
    QString comNumber;
    QString comSettings;
};

// The texts of a settings file as read: each is missing when the file has no line for it.
struct SavedPortTexts {
    std::optional<QString> tcpPort;
    std::optional<QString> comNumber;
    std::optional<QString> comSettings;
};

// The settings file keeps the three port texts from one run to the next; the hand-off file tells
// the companion where to connect. Both are rewritten whole: written beside the old file and renamed
// over it, so a reader sees the old file or the new one and a failed write loses nothing.
class SettingsFiles {
  public:
    static inline const QString kSettingsFolder = QStringLiteral("C:\\Quendrel.CFG");
    static inline const QString kSettingsFile = QStringLiteral("C:\\Quendrel.CFG\\Quillmere.cfg");
    static inline const QString kHandoffFile = QStringLiteral("C:\\KORVENPLUGIN.CFG");
    static inline const QString kDriveRoot = QStringLiteral("C:\\");

    // Writes the port text, the COM number text and the COM settings text, one line each. Says why
    // the file could not be written, or returns an empty text; the old file is then left whole.
    QString saveSettings(const PortTexts& texts);
    // The saved lines. A missing file gives no text, and a missing line none for its box.
    SavedPortTexts loadSettings();
    // Writes the local IP address and the port listened on for the companion; says why it failed,
    // or returns an empty text.
    QString writeHandoffFile(const QString& localAddress, quint16 tcpPort);
    // Removes the hand-off file, so that the companion is never sent to a port nothing listens on.
    QString removeHandoffFile();
};

}  // namespace quillmere
