/*
 * Turns texts fixed at build time into QStrings, and builds the window title from the fixed name
 * followed by the version.
 */
#include "bridge/maker.h"

namespace quillmere::maker {

QString manualUrl() {
    return QStringLiteral(QUILLMERE_MANUAL_URL);
}
QString supportEmail() {
    return QStringLiteral(QUILLMERE_SUPPORT_EMAIL);
}
QString version() {
    return QStringLiteral(QUILLMERE_VERSION);
}
QString windowTitle() {
    return QStringLiteral("Quillmere   Ver.:") + version();
}

}  // namespace quillmere::maker
