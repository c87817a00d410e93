#pragma once

#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

// The controls of the main window that show the links' state and take the user's edits (see
// StateView). Nothing reads a label's or a box's text back for the program's own use.

namespace quillmere {

// A label showing a state word on a background colour of its own.
class StatusLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);

  private:
    QColor backgroundColor_;
};

struct MainControls {
    MainControls();

    // The widgets are held by value and placed into the window's frames by MainWindowView, which
    // takes them out again before they go (see MainWindow's members). Among themselves: a widget
    // that holds another of these must be declared before it, so that the one inside goes first and
    // the holder never deletes a member. The error banner holds only the view's own label.
    QGroupBox errorBanner;

    QLineEdit tcpPortEdit;
    QLineEdit comNumberEdit;
    QLineEdit comSettingsEdit;
    QLineEdit localAddressEdit;  // the address listened on, filled in by the program

    StatusLabel linkStatusLabel;  // link status word; its tooltip is the link detail
    StatusLabel portStatusLabel;  // serial port status word

    QPushButton resetButton;
    QPushButton saveButton;
    QPushButton closeButton;
    QPushButton hideButton;
};

// The fixed texts and colours that the handlers set.
namespace look {
inline const QColor kGreen{0, 255, 0};
inline const QColor kRed{255, 0, 0};
inline const QColor kWindowBack{212, 208, 200};
inline const QColor kPortStatusBack{255, 128, 128};
}  // namespace look

}  // namespace quillmere
