#include "window/pictures.h"

#include <QIconEngine>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <map>

#include "window/pressable.h"

// Resources of a static library are registered by hand, outside any namespace.
static void registerPictures() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace quillmere {

namespace {

QString picturePath(const QString& image) {
    return QStringLiteral(":/quillmere/") + image;
}

// Hands every request to icons made of the pictures: one drawn at the pictures' sizes, and one
// for each device pixel ratio that is asked for, drawn at that many device pixels, so that a
// scaled screen gets sharp pictures rather than enlarged ones. Each is made at its first request.
// Through the icons' public calls at a device pixel ratio of 1, which reach their engines
// unchanged.
class PictureIconEngine : public QIconEngine {
  public:
    PictureIconEngine(const QStringList& images, const QList<QSize>& sizes)
        : images_(images), sizes_(sizes) {}

    QIconEngine* clone() const override { return new PictureIconEngine(*this); }
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("QuillmerePicture"); }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal scale = painter->device()->devicePixelRatio();
        if (scale <= 1.0) {
            drawn(1.0).paint(painter, rect, Qt::AlignCenter, mode, state);
            return;
        }
        QPixmap pixmap = scaledPixmap(rect.size() * scale, mode, state, scale);
        pixmap.setDevicePixelRatio(scale);
        const QSize shown = pixmap.deviceIndependentSize().toSize();
        painter->drawPixmap(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, shown, rect),
                            pixmap);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawn(1.0).pixmap(size, 1.0, mode, state);
    }
    // The size is in device pixels already.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        if (scale <= 1.0) return pixmap(size, mode, state);
        return drawn(scale).pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawn(1.0).actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return drawn(1.0).availableSizes(mode, state);
    }

  private:
    const QIcon& drawn(qreal scale) {
        QIcon& icon = icons_[scale];
        if (icon.isNull()) {
            for (const QSize& size : sizes_) icon.addPixmap(programPicture(images_, size * scale));
        }
        return icon;
    }

    QStringList images_;
    QList<QSize> sizes_;
    std::map<qreal, QIcon> icons_;  // by device pixel ratio
};

// An image to screen readers, or the button or link that makePressable() made it.
class AccessiblePicture : public PressableAccessible {
  public:
    explicit AccessiblePicture(Picture* picture) : PressableAccessible(picture, picture->role()) {}

    QAccessible::Role role() const override { return picture()->role(); }
    // Its own name only: a picture is not named after the frame it sits in.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return picture()->accessibleName();
        return PressableAccessible::text(t);
    }
    QStringList actionNames() const override {
        return picture()->isPressable() ? PressableAccessible::actionNames()
                                        : QAccessibleWidget::actionNames();
    }

  protected:
    void press() override {
        if (picture()->isPressable()) emit picture()->clicked();
    }

  private:
    Picture* picture() const { return static_cast<Picture*>(widget()); }
};

}  // namespace

Picture::Picture(const QString& image, QWidget* parent) : QWidget(parent), image_(image) {
    describeForAssistiveTechnologies<Picture, AccessiblePicture>();
}

void Picture::makePressable(QAccessible::Role role, const QString& name) {
    role_ = role;
    setAccessibleName(name);
    setFocusPolicy(Qt::TabFocus);
}

void Picture::paintEvent(QPaintEvent*) {
    if (!renderer_.isValid()) {
        registerPictures();
        renderer_.load(picturePath(image_));
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer_.render(&painter, QRectF(rect()));
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void Picture::keyPressEvent(QKeyEvent* event) {
    if (isPressable() && isPressKey(*event)) {
        emit clicked();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void Picture::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
}

void Picture::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) emit clicked();
}

void Picture::mouseMoveEvent(QMouseEvent*) {}

QPixmap programPicture(const QStringList& images, QSize size) {
    registerPictures();
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const QString& image : images) QSvgRenderer(picturePath(image)).render(&painter);
    return pixmap;
}

QIcon pictureIcon(const QStringList& images, const QList<QSize>& sizes) {
    return QIcon(new PictureIconEngine(images, sizes));
}

QIcon programIcon(IconEmblem emblem) {
    QStringList images{QStringLiteral("icon.svg")};
    if (emblem == IconEmblem::Trouble) images.append(QStringLiteral("trouble_emblem.svg"));
    return pictureIcon(images,
                       {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)});
}

}  // namespace quillmere
