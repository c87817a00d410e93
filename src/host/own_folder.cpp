/*
 * Checks that a path is a folder owned by the effective user that other users cannot write in, or
 * cannot enter at all, and creates such a folder with mode 0700. makeOwnFolder creates the folder
 * and then applies ownFolderProblem. A folder that already existed is therefore accepted only if
 * it passes the same test.
 */
#include "host/own_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace quillmere {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

QString ownFolderProblem(const QString& path, OthersMay others, bool throughLink) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat reports a link as a link, which is then refused; with throughLink, stat checks the
    // folder it points to.
    if ((throughLink ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0)
        return QStringLiteral("cannot use %1: %2").arg(path, systemError(errno));
    if (S_ISLNK(info.st_mode)) return QStringLiteral("%1 is a link; not using it").arg(path);
    if (!S_ISDIR(info.st_mode)) return QStringLiteral("%1 is not a folder; not using it").arg(path);
    if (info.st_uid != ::geteuid()) {
        return QStringLiteral("%1 belongs to another user (uid %2); not using it")
            .arg(path)
            .arg(info.st_uid);
    }
    // Read forbids only the write bits of group and others: mode 0755 passes Read but fails
    // Nothing.
    const mode_t forbidden =
        others == OthersMay::Nothing ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
    if ((info.st_mode & forbidden) != 0) {
        return QStringLiteral("%1 is open to other users (mode %2); not using it")
            .arg(path)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return {};
}

QString makeOwnFolder(const QString& path) {
    // EEXIST is no failure; whatever holds the name is checked below.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create %1: %2").arg(path, systemError(errno));
    return ownFolderProblem(path, OthersMay::Nothing);
}

}  // namespace quillmere
