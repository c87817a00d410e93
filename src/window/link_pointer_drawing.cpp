#include "window/link_pointer_drawing.h"

#include <QPainter>
#include <QPainterPath>

namespace quillmere {

QImage drawLinkPointer() {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Outline as one shape: raised index finger, three bent fingers, thumb and palm. The
    // fingertip's top edge runs through the hot spot (13, 5).
    QPainterPath hand;
    hand.addRoundedRect(QRectF(10.5, 4.5, 5, 15), 2.5, 2.5);  // index finger
    hand.addRoundedRect(QRectF(15.5, 12.5, 4, 8), 2, 2);      // middle finger
    hand.addRoundedRect(QRectF(19.5, 13.5, 4, 7), 2, 2);      // ring finger
    hand.addRoundedRect(QRectF(23.5, 14.5, 4, 7), 2, 2);      // little finger
    QPainterPath thumb;
    thumb.moveTo(10.5, 22.5);
    thumb.lineTo(6.0, 17.5);
    thumb.quadTo(4.0, 15.5, 6.0, 14.5);
    thumb.quadTo(7.5, 14.0, 9.0, 15.5);
    thumb.lineTo(11.0, 17.5);
    thumb.closeSubpath();
    hand.addPath(thumb);
    hand.addRoundedRect(QRectF(9.5, 17.5, 18, 11.5), 3.5, 3.5);  // palm
    hand = hand.simplified();

    painter.setPen(QPen(Qt::black, 1.0));
    painter.setBrush(Qt::white);
    painter.drawPath(hand);
    // The creases between the bent fingers.
    painter.drawLine(QPointF(19.5, 15.5), QPointF(19.5, 19.5));
    painter.drawLine(QPointF(23.5, 16.5), QPointF(23.5, 20.0));
    painter.end();
    return image;
}

}  // namespace quillmere
