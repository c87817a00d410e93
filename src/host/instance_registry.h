#pragma once

#include <QString>
#include <QStringList>

// The Quillmeres running for this user, one small file each in $XDG_RUNTIME_DIR/quillmere naming
// its prefix, so that `--status` and `--trace` find one that runs for another prefix than the one
// the shell computes (the user service runs without the shell's WINEPREFIX). An entry only points
// the way: whether its Quillmere lives is judged by the lock in the prefix it names, and that
// prefix is only ever asked over its own local socket.

namespace quillmere {

// $XDG_RUNTIME_DIR/quillmere, or empty where XDG_RUNTIME_DIR names no folder of this user's that
// only the user may write in. Creates nothing.
QString registryFolder();

// Enters the Quillmere running for `prefix`, making the folder (mode 0700) when missing. False,
// with why in `error`, when the entry cannot be written; true with nothing written where there is
// no runtime folder.
bool enterRunning(const QString& prefix, QString* error);
// Takes the entry of `prefix` out again.
void leaveRunning(const QString& prefix);

// The prefixes of the live Quillmeres entered, sorted. Entries whose Quillmere has ended without
// taking its entry out (it was killed), and files that are no entry, are removed on the way.
QStringList runningPrefixes();

}  // namespace quillmere
