/*
 * Defines the bridge's log category at warning level, so info lines stay off by default as well.
 */
#include "bridge/bridge_log.h"

namespace quillmere {

Q_LOGGING_CATEGORY(bridgeLog, "quillmere.bridge", QtWarningMsg)

}  // namespace quillmere
