#pragma once

#include <QString>

// Folders of this user's own, for what no other user may reach or change: the local sockets of
// the control channel and the list of running Quillmeres.

namespace quillmere {

// What other users may still do in a folder of this user's own.
enum class OthersMay {
    Read,     // enter and read, never write
    Nothing,  // not even enter (mode 0700)
};

// Why `path` is not a folder of this user's own: empty when it is a folder (not a link to one,
// unless `throughLink`) that the effective user owns and in which other users may do no more than
// `others` says; else the line that says why, naming the folder.
QString ownFolderProblem(const QString& path, OthersMay others, bool throughLink = false);

// Makes the folder with mode 0700 where it is missing, then checks it as ownFolderProblem does,
// with OthersMay::Nothing: a folder of that name that is another user's, or open to others, is
// never used.
QString makeOwnFolder(const QString& path);

}  // namespace quillmere
