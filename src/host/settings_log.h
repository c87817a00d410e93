#pragma once

#include <QLoggingCategory>

namespace quillmere {

// Developer diagnostics of the files, "quillmere.settings": the settings file read and written,
// the hand-off file written and removed. Debug lines are off unless QT_LOGGING_RULES switches them
// on ("quillmere.settings.debug=true"); Qt's message handler writes them to standard error, apart
// from the status lines users read.
Q_DECLARE_LOGGING_CATEGORY(settingsLog)

}  // namespace quillmere
