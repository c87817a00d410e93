#pragma once

#include <QLoggingCategory>

namespace quillmere {

// Developer diagnostics of the network, "quillmere.network": host names looked up, listening
// begun and ended, connections held, accepted, refused and ended. Debug lines are off unless
// QT_LOGGING_RULES switches them on ("quillmere.network.debug=true"); Qt's message handler writes
// them to standard error, apart from the status lines users read.
Q_DECLARE_LOGGING_CATEGORY(networkLog)

}  // namespace quillmere
