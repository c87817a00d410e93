#pragma once

#include <QObject>
#include <QString>

#include "ui/controls.h"

namespace quillmere {

// The settings file keeps the three port texts from one run to the next; the hand-off file tells
// the companion where to connect. Both are rewritten whole: written beside the old file and renamed
// over it, so a reader sees the old file or the new one and a failed write loses nothing.
class SettingsFiles : public QObject {
    Q_OBJECT
public:
    static inline const QString kSettingsFolder = QStringLiteral("C:\\Quendrel.CFG");
    static inline const QString kSettingsFile = QStringLiteral("C:\\Quendrel.CFG\\Quillmere.cfg");
    static inline const QString kHandoffFile = QStringLiteral("C:\\KORVENPLUGIN.CFG");
    static inline const QString kDriveRoot = QStringLiteral("C:\\");

    explicit SettingsFiles(MainControls& controls);

    // Writes the port text, the COM number text and the COM settings text, one line each.
    void SAVE_CFG();
    // Puts the saved lines back into the three boxes, whose change handlers apply them. A missing
    // file leaves the boxes alone, and so does a missing line its box.
    void LOAD_CFG();
    // Writes the local IP address and the port text for the companion.
    void WRITE_PLUGIN_CFG();

private:
    MainControls& controls_;
};

}  // namespace quillmere
