#pragma once

#include "window/status_display.h"

namespace quillmere {

// What the window's tests do to its parts that the program never does (see TestAccess).
struct WindowTestAccess {
    // As if that many seconds had passed without a companion.
    static void setSecondsWithoutCompanion(StatusDisplay& display, int seconds) {
        display.setSecondsWithoutCompanion(seconds);
    }
};

}  // namespace quillmere
