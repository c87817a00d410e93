#pragma once

#include <QLoggingCategory>

namespace quillmere {

// Developer diagnostics of the bridge, "quillmere.bridge": start-up, the watchdog's restarts of
// listening, resets, the end. Debug lines are off unless QT_LOGGING_RULES switches them on
// ("quillmere.bridge.debug=true"); Qt's message handler writes them to standard error, apart from
// the status lines users read.
Q_DECLARE_LOGGING_CATEGORY(bridgeLog)

}  // namespace quillmere
