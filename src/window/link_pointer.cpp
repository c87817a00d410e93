#include "window/link_pointer.h"

#include <QImage>
#include <QPixmap>

#include "link_pointer_pixels.h"  // made at build time by window/tools/draw_link_pointer.cpp

namespace quillmere {

QCursor linkPointer() {
    // Drawn at build time: painting it here would bring in the painter for one small picture
    // at start-up, where nothing else is drawn while the window is hidden.
    static const QPixmap hand =
        QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(kLinkPointerPixels), 32, 32,
                                  32 * 4, QImage::Format_ARGB32_Premultiplied));
    return QCursor(hand, 13, 5);
}

}  // namespace quillmere
