/*
 * Finds the prefix folder from the environment or the home directory on each call, and maps
 * Windows C: paths into its drive_c folder.
 */
#include "device/prefix.h"

#include <QDir>
#include <QFileInfo>

namespace quillmere {

QString quillmerePrefix() {
    if (const QString own = qEnvironmentVariable("QUILLMERE_PREFIX"); !own.isEmpty()) return own;
    if (const QString wine = qEnvironmentVariable("WINEPREFIX"); !wine.isEmpty()) return wine;
    const QString home = QDir::homePath();
    // An existing ~/.wine is used only when it has a drive_c folder.
    if (QFileInfo(home + QStringLiteral("/.wine/drive_c")).isDir())
        return home + QStringLiteral("/.wine");
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) dataHome = home + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/quillmere");
}

QString driveCPath(const QString& windowsPath) {
#ifdef Q_OS_WIN
    return windowsPath;
#else
    QString path = windowsPath;
    path.replace(u'\\', u'/');
    // Only paths starting with a C or c drive letter are mapped; "D:\x" comes back as "D:/x".
    if (path.size() < 2 || path.at(1) != u':' || (path.at(0) != u'C' && path.at(0) != u'c'))
        return path;
    QString rest = path.mid(2);
    if (!rest.isEmpty() && !rest.startsWith(u'/')) rest.prepend(u'/');
    return quillmerePrefix() + QStringLiteral("/drive_c") + rest;
#endif
}

}  // namespace quillmere
