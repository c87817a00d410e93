#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include "window/controls.h"
#include "window/link_label.h"
#include "window/pictures.h"

namespace quillmere {

// Everything the user sees of the main window: its title, frame and size, and every control at
// its place. Builds the pictures, frames and fixed labels as children of the window and places the
// state-carrying controls and the two links into them. The borrowed widgets are handed back
// (unparented) when the view goes, so the controls may outlive or predecease the window's frames.
class MainWindowView {
  public:
    MainWindowView(QWidget& window, MainControls& controls, LinkLabel& manualLink,
                   LinkLabel& supportLink);
    ~MainWindowView();
    MainWindowView(const MainWindowView&) = delete;
    MainWindowView& operator=(const MainWindowView&) = delete;

    // The layout's pixels, given at 96 dots per inch, in pixels at the given dots per inch.
    static int toPixels(int pixelsAt96Dpi, double dpi);

    // Built here, owned by the window through their parents.
    Picture* makerLogo;
    QLabel* bannerText;         // the error banner's text
    QGroupBox* networkFrame;    // TCP connection
    Picture* networkPicture;    // on the TCP frame's title
    QLabel* linkStatusHeading;  // "Status" over the link status
    QLabel* localAddressLabel;  // "IP:"
    QLabel* tcpPortLabel;       // "Port:"
    Picture* arrows;            // between the frames
    QGroupBox* serialFrame;     // serial port
    Picture* serialPicture;     // on the serial frame's title
    QLabel* portStatusHeading;  // "Status" over the port status
    QLabel* comNumberLabel;     // "Comm #:"
    QLabel* comSettingsLabel;   // "Config:"
    Picture* manualPicture;     // opens the manual, as its link does
    Picture* supportPicture;    // beside the support address
    Picture* helpPicture;       // shows the support box

  private:
    // A link takes the size of its text; the support picture moves along with the address, which
    // is drawn smaller where the row has no room for it.
    void fitToText(LinkLabel& link);

    QList<QWidget*> borrowed_;
    LinkLabel* support_ = nullptr;
    QWidget* saveButton_ = nullptr;
    // Where the help picture is laid out, and its distance from the support address there.
    QPoint helpPicturePlace_;
    int helpPictureGap_ = 0;
};

// Where the frame's style lays out its title, in the frame.
QRect frameTitleArea(const QGroupBox& frame);

}  // namespace quillmere
