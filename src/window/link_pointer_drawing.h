#pragma once

#include <QImage>

namespace quillmere {

// The link pointer's picture: a pointing hand on a transparent 32 x 32 image (premultiplied
// ARGB), the tip of its index finger at (13, 5). Drawn at build time; the program takes the pixels.
QImage drawLinkPointer();

}  // namespace quillmere
