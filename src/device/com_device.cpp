#include "device/com_device.h"

#include <QFileInfo>

#include "device/prefix.h"

namespace quillmere {

QString comDevicePath(qint16 number) {
    if (number <= 0) return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    const QFileInfo entry(quillmerePrefix() + QStringLiteral("/dosdevices/com%1").arg(number));
    // A dangling link still names the device (it may appear later; opening reports it missing).
    if (entry.isSymLink()) return entry.symLinkTarget();
    if (entry.exists()) return entry.filePath();
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

}  // namespace quillmere
