#pragma once

#include <QFont>

// What the whole program looks like the same everywhere: the face of its texts and the
// application-wide mouse pointer.

namespace quillmere {

// The face of every text of the program: "MS Sans Serif" 8.25 pt, or the nearest sans-serif face
// where the desktop has none.
QFont textFont(bool bold = false);

// The application-wide mouse pointer: one setting for every window of the program.
enum class AppPointer { Default, Wait };
void setAppPointer(AppPointer pointer);
AppPointer appPointer();

}  // namespace quillmere
