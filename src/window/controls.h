#pragma once

#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <QLatin1String>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>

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

// A short note that comes up over the window, stays a few seconds and fades away; screen readers
// are told of it as it comes.
class PassingNote : public QLabel {
    Q_OBJECT
  public:
    static constexpr int kShownMs = 4000;
    static constexpr int kFadeMs = 1000;

    PassingNote();
    // Shows `text` from the start, for kShownMs and then fading for kFadeMs.
    void say(const QString& text);

  private:
    void fade();

    QTimer shown_;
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

    // The status words. Their tooltips and accessible descriptions say what they are the status
    // of and, on a line of its own, why the link or the port is in that state (see StateView).
    StatusLabel linkStatusLabel;  // its tooltip is the link detail
    StatusLabel portStatusLabel;

    QPushButton resetButton;
    QPushButton saveButton;
    PassingNote saveNote;  // near saveButton: whether the settings were saved
    QPushButton closeButton;
    QPushButton hideButton;
};

// The fixed texts and colours of the window, named by what they show.
namespace look {
// Behind a status word: the port open or the companion connected, or anything else.
inline const QColor kWellBack{0, 255, 0};
inline const QColor kTroubleBack{255, 0, 0};
// Behind the port's status word before the port is first opened.
inline const QColor kPortStatusBack{255, 128, 128};
inline const QColor kWindowBack{212, 208, 200};
inline const QColor kFrameTitle{0, 0, 255};
inline const QColor kSaveFaceBack{0, 0, 255};
// The error banner is kTroubleBack, with a title of its own colour over a text on its own back.
inline const QColor kBannerTitle{255, 255, 255};
inline const QColor kBannerTextBack{255, 255, 0};
// Behind a passing note (saveNote).
inline const QColor kNoteBack{255, 255, 0};

inline constexpr QLatin1String kLinkStatusDescription{"TCP connection status"};
inline constexpr QLatin1String kPortStatusDescription{"Serial port status"};
inline constexpr QLatin1String kPortStatusTip{"Status for Virtual Serial Port COMx"};
}  // namespace look

}  // namespace quillmere
