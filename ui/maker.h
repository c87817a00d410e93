#pragma once

#include <QString>

// What the maker supplies per build (the manual page and the support address) and the program's
// own fixed names.

namespace quillmere::maker {

QString manualUrl();
QString supportEmail();

// The window caption; the support mail's subject quotes it too.
inline QString windowCaption() { return QStringLiteral("Quillmere   Ver.:1.0D"); }
// The title of message boxes that have none of their own.
inline QString programTitle() { return QStringLiteral("Quillmere"); }

}  // namespace quillmere::maker
