#pragma once

#include <QCursor>

namespace quillmere {

// The pointer shown over links: a pointing hand, 32 x 32, clicking with the tip of the index
// finger at (13, 5).
QCursor linkPointer();

}  // namespace quillmere
