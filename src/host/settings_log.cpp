/*
 * Defines the settings logging category, enabled from warnings upward by default.
 */
#include "host/settings_log.h"

namespace quillmere {

Q_LOGGING_CATEGORY(settingsLog, "quillmere.settings", QtWarningMsg)

}  // namespace quillmere
