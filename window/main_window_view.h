#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include "window/controls.h"
#include "window/pictures.h"
#include "window/url_link.h"

namespace quillmere {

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
