#pragma once

#include <QString>

// What the maker supplies per build (the manual page and the support address) and the program's
// own fixed names.

namespace quillmere::maker {

QString manualUrl();
QString supportEmail();

// The version as the program shows it, from the project's version (CMakeLists.txt).
QString version();
// The window title, with the version; the support mail's subject quotes it too.
QString windowTitle();
// The title of message boxes that have none of their own.
inline QString programTitle() {
    return QStringLiteral("Quillmere");
}

}  // namespace quillmere::maker
