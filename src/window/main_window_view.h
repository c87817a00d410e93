#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include "window/controls.h"
#include "window/link_label.h"
#include "window/pictures.h"

namespace quillmere {

// Everything the user sees of the main window: its caption, frame and size, and every control at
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

    // Twips to pixels at the given dots per inch.
    static int toPixels(int twips, double dpi);

    // Built here, owned by the window through their parents.
    Picture* makerLogo;
    QLabel* bannerText;           // the error banner's text
    QGroupBox* networkFrame;      // TCP connection
    Picture* networkPicture;      // on the TCP frame's caption
    QLabel* linkStatusCaption;    // "Status" over the link status
    QLabel* localAddressCaption;  // "IP:"
    QLabel* tcpPortCaption;       // "Port:"
    Picture* arrows;              // between the frames
    QGroupBox* serialFrame;       // serial port
    Picture* serialPicture;       // on the serial frame's caption
    QLabel* portStatusCaption;    // "Status" over the port status
    QLabel* comNumberCaption;     // "Comm #:"
    QLabel* comSettingsCaption;   // "Config:"
    Picture* manualPicture;       // opens the manual, as its link does
    Picture* supportPicture;      // beside the support address
    Picture* helpPicture;         // shows the support box

  private:
    // A link takes the size of its text; the support picture moves along with the address, which
    // is drawn smaller where the row has no room for it.
    void fitToText(LinkLabel& link);

    QList<QWidget*> borrowed_;
    LinkLabel* support_ = nullptr;
    QWidget* saveButton_ = nullptr;
    QPoint designHelpPlace_;
    int designHelpGap_ = 0;
};

}  // namespace quillmere
