#pragma once

#include <QAccessible>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>

#include "ui/controls.h"
#include "ui/url_link.h"

namespace quillmere {

// One of the program's pictures (ui/images), drawn to fill its widget; transparent around it.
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
    void mouseMoved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString image_;
    QSvgRenderer renderer_;
    bool pressed_ = false;
    QAccessible::Role role_ = QAccessible::Graphic;
};

// A picture of ui/images at the given size in pixels, e.g. "icon.svg".
QPixmap programPicture(const QString& image, QSize size);
// An icon of a picture of ui/images at the given sizes. The pictures are drawn when something
// first asks for the icon's pixels (a window system showing it, a button being drawn), so an icon
// that is never shown costs no drawing; it behaves as an icon made of those pixmaps.
QIcon pictureIcon(const QString& image, const QList<QSize>& sizes);
// The window's icon, also the tray icon.
QIcon programIcon();

// Everything the user sees of the main window: its caption, frame and size, and every control at
// its place. Builds the pictures, frames and fixed labels as children of the window and places the
// state-carrying controls and the two links into them. The borrowed widgets are handed back
// (unparented) when the view goes, so the controls may outlive or predecease the window's frames.
class MainWindowView {
public:
    MainWindowView(QWidget& window, MainControls& controls, URLLink& LNK_MANUAL,
                   URLLink& URL_SUPPORT);
    ~MainWindowView();
    MainWindowView(const MainWindowView&) = delete;
    MainWindowView& operator=(const MainWindowView&) = delete;

    // Twips to pixels at the given dots per inch.
    static int toPixels(int twips, double dpi);

    // Built here, owned by the window through their parents.
    Picture* Picture1_1;  // the maker's logo
    QLabel* Label4;       // the error banner's text
    QGroupBox* Frame1;    // TCP connection
    Picture* Picture3_0;
    QLabel* Label1_16;
    QLabel* Label1_14;
    QLabel* Label1_13;
    Picture* Picture4;    // the arrows between the frames
    QGroupBox* Frame2;    // serial port
    Picture* Picture3_1;
    QLabel* Label1_1;
    QLabel* Label2;
    QLabel* Label3;
    Picture* PIC_MANUAL;
    Picture* Picture1_5;
    Picture* B_HLP;

private:
    // A link takes the size of its text; the support picture moves along with the address.
    void fitToText(URLLink& link);

    QList<QWidget*> borrowed_;
    URLLink* support_ = nullptr;
    QWidget* saveButton_ = nullptr;
    int designHelpLeft_ = 0;
};

}  // namespace quillmere
