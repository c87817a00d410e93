/*
 * Checks that the icons from programIcon and pictureIcon act exactly like a plain QIcon built from
 * programPicture pixmaps at the same sizes. Each case is compared on available and actual sizes,
 * on pixmaps in every mode at scale 1 and 2, and on painting into images at device pixel ratios 1
 * and 2.
 */
#include "window/pictures.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QStyle>

#include "support/window/widget_fakes.h"

namespace quillmere {
namespace {

// The icons draw their pictures only when asked; what they give is what an icon made of the drawn
// pictures gives, for every size, mode and way of asking.
TEST(PictureIcon, GivesWhatAnIconOfTheDrawnPicturesGives) {
    test::ensureWidgetApplication();
    const struct {
        QIcon icon;
        QString image;
        QList<QSize> sizes;
    } cases[] = {
        {programIcon(),
         QStringLiteral("icon.svg"),
         {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)}},
        {pictureIcon(QStringLiteral("save_face.svg"), {QSize(124, 26)}),
         QStringLiteral("save_face.svg"),
         {QSize(124, 26)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image.toStdString());
        // At twice the pixels the pictures are drawn at twice the size, not enlarged.
        QIcon drawn, drawnTwice;
        for (const QSize& size : c.sizes) {
            // drawnTwice holds each picture at twice its size; for example 16x16 is drawn as
            // 32x32.
            drawn.addPixmap(programPicture(c.image, size));
            drawnTwice.addPixmap(programPicture(c.image, size * 2));
        }
        EXPECT_FALSE(c.icon.isNull());
        EXPECT_EQ(c.icon.availableSizes(), drawn.availableSizes());
        // 20x20 and 100x30 are not among the drawn sizes, so these sizes test how the icon picks
        // and scales a picture.
        for (const QSize asked : {QSize(16, 16), QSize(20, 20), QSize(64, 64), QSize(100, 30)}) {
            for (const QIcon::Mode mode :
                 {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
                SCOPED_TRACE(testing::Message()
                             << asked.width() << "x" << asked.height() << " mode " << mode);
                EXPECT_EQ(c.icon.actualSize(asked, mode), drawn.actualSize(asked, mode));
                EXPECT_EQ(c.icon.pixmap(asked, mode).toImage(),
                          drawn.pixmap(asked, mode).toImage());
                // At a scale of 2.0, the pixmap for 16x16 must match the reference drawn at 32x32.
                EXPECT_EQ(c.icon.pixmap(asked, 2.0, mode).toImage(),
                          drawnTwice.pixmap(asked * 2, mode).toImage());
            }
        }
        for (const qreal scale : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << "painted at a device pixel ratio of " << scale);
            QImage painted[2];
            for (int i = 0; i < 2; ++i) {
                // At a scale of 2, the 140x70 image is 280x140 pixels.
                painted[i] = QImage(QSize(140, 70) * scale, QImage::Format_ARGB32_Premultiplied);
                painted[i].setDevicePixelRatio(scale);
                painted[i].fill(Qt::white);
                QPainter painter(&painted[i]);
                // Image 0 is painted with the icon under test and image 1 with the reference.
                if (i == 0) {
                    c.icon.paint(&painter, QRect(5, 7, 130, 40), Qt::AlignRight | Qt::AlignBottom);
                } else if (scale == 1.0) {
                    drawn.paint(&painter, QRect(5, 7, 130, 40), Qt::AlignRight | Qt::AlignBottom);
                } else {
                    // The picture drawn at twice the size, placed where the icon places it.
                    const QSize size = c.icon.actualSize(QSize(130, 40));
                    QPixmap pixmap = drawnTwice.pixmap(size * 2);
                    // The doubled pixmap, set to a ratio of 2.0, covers `size` logical pixels at
                    // full detail.
                    pixmap.setDevicePixelRatio(2.0);
                    painter.drawPixmap(
                        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignRight | Qt::AlignBottom, size,
                                            QRect(5, 7, 130, 40)),
                        pixmap);
                }
            }
            EXPECT_EQ(painted[0], painted[1]);
        }
    }
}

}  // namespace
}  // namespace quillmere
