#pragma once

#include <QAccessible>
#include <QIcon>
#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>

// The program's pictures (window/images, SVG): drawn into widgets, pixmaps and icons at the pixels
// of the screen they are shown on.

namespace quillmere {

// One of the program's pictures (window/images), drawn to fill its widget; transparent around it.
// Read when it is first drawn. A press and release on it is a click. To screen readers it is an
// image, unless it is made pressable.
class Picture : public QWidget {
    Q_OBJECT
  public:
    Picture(const QString& image, QWidget* parent = nullptr);

    // A picture that acts on a click, for keyboard and screen-reader users too: Tab reaches it
    // (a mouse click does not focus it, so its look stays as it was), Enter or Space clicks it,
    // and assistive technologies see a `role` (a button or a link) called `name`.
    void makePressable(QAccessible::Role role, const QString& name);
    bool isPressable() const { return role_ != QAccessible::Graphic; }
    QAccessible::Role role() const { return role_; }

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Takes the move, as it takes the press, so that it does not reach the widget below.
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QString image_;
    QSvgRenderer renderer_;
    bool pressed_ = false;
    QAccessible::Role role_ = QAccessible::Graphic;
};

// Pictures of window/images at the given size in pixels, e.g. "icon.svg", each drawn over the ones
// before it.
QPixmap programPicture(const QStringList& images, QSize size);
inline QPixmap programPicture(const QString& image, QSize size) {
    return programPicture(QStringList{image}, size);
}
// An icon of pictures of window/images, drawn over each other, at the given sizes. The pictures
// are drawn when something first asks for the icon's pixels (a window system showing it, a button
// being drawn), so an icon that is never shown costs no drawing; it behaves as an icon made of
// those pixmaps.
QIcon pictureIcon(const QStringList& images, const QList<QSize>& sizes);
inline QIcon pictureIcon(const QString& image, const QList<QSize>& sizes) {
    return pictureIcon(QStringList{image}, sizes);
}
// What the program's icon carries over its picture: nothing, or the emblem that tells the port or
// the link is in error (the tray icon's, while it is).
enum class IconEmblem { None, Trouble };
// The window's icon, also the tray icon.
QIcon programIcon(IconEmblem emblem = IconEmblem::None);

}  // namespace quillmere
