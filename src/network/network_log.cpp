/*
 * Defines the network logging category, which is on from warnings up.
 */
#include "network/network_log.h"

namespace quillmere {

Q_LOGGING_CATEGORY(networkLog, "quillmere.network", QtWarningMsg)

}  // namespace quillmere
