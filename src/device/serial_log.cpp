/*
 * Defines the serial logging category, enabled from warnings upward by default.
 */
#include "device/serial_log.h"

namespace quillmere {

Q_LOGGING_CATEGORY(serialLog, "quillmere.serial", QtWarningMsg)

}  // namespace quillmere
