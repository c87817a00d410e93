#pragma once

#include <QLoggingCategory>

namespace quillmere {

// Developer diagnostics of the serial device, "quillmere.serial": opened and closed, settings and
// modem lines applied, failures. Debug lines are off unless QT_LOGGING_RULES switches them on
// ("quillmere.serial.debug=true"); Qt's message handler writes them to standard error, apart from
// the status lines users read.
Q_DECLARE_LOGGING_CATEGORY(serialLog)

}  // namespace quillmere
