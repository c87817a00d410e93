#pragma once

#include "bridge/bridge.h"

namespace quillmere {

// The real serial port and sockets; the status lines go to standard error. The message boxes are
// the caller's to give: the window's, or lines beside the status lines.
BridgeParts realBridgeParts();

}  // namespace quillmere
