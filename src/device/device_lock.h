#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace quillmere {

// The UUCP lock files that serial programs (minicom, ser2net, screen, Qt's own serial port) leave
// beside each other in /var/lock: "LCK..<device>", holding the process id of the program that has
// the device open, as ten ASCII digits and a line feed or as four binary bytes.

// The lock file name of a device: "/dev/ttyUSB0" gives "LCK..ttyUSB0", "/dev/pts/3" gives
// "LCK..pts_3".
QString lockFileName(const QString& devicePath);

// The program that holds a device as a lock file says.
struct LockHolder {
    qint64 pid = 0;
    QString program;  // its name as the system tells it; empty where it cannot be told
    QString lockFile;
};

// Looks in `lockFolders` for a lock file of each of `devicePaths` (the device and the links that
// lead to it). Returns the first live holder other than this process; a lock whose process is gone
// is removed on the way, so that the device is not kept from its user by a program that crashed.
std::optional<LockHolder> foreignLockHolder(const QStringList& devicePaths,
                                            const QStringList& lockFolders);

// The folders serial programs keep their lock files in, in the order they are looked for.
QStringList systemLockFolders();

// "held by minicom, process 4242 (/var/lock/LCK..ttyS0)".
QString describeHolder(const LockHolder& holder);

}  // namespace quillmere
