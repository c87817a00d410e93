#pragma once

#include <QString>

// Where the program finds the Windows-style places it works with: a drive C holding its
// configuration files and the COM devices (device/com_device.h). On Linux these live in a prefix
// folder laid out like a Wine prefix (drive_c/, dosdevices/com1 -> /dev/ttyS0), so an existing
// prefix can be shared.

namespace quillmere {

// $QUILLMERE_PREFIX, else $WINEPREFIX, else ~/.wine when it holds a drive_c, else
// $XDG_DATA_HOME/quillmere (~/.local/share/quillmere). Creates nothing.
QString quillmerePrefix();

// "C:\Dir\File.cfg" -> "<prefix>/drive_c/Dir/File.cfg". Unchanged on Windows.
QString driveCPath(const QString& windowsPath);

}  // namespace quillmere
