#pragma once

#include "app/environment.h"
#include "bridge/bridge.h"

namespace quillmere {

// The real serial port and sockets, set as the environment asks; the status lines go to standard
// error. The message boxes are the caller's to give: the window's, or lines beside the status
// lines.
BridgeParts realBridgeParts(const Environment& environment);

}  // namespace quillmere
