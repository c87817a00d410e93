#pragma once

#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <array>

// The controls of the main window that carry the program's state. Handlers read their texts and
// captions back whenever they need them; nothing keeps a copy. Setting a text box's text or a
// status label's caption runs that control's change handlers before the setter returns.

namespace quillmere {

// A label whose caption is a state word: every setCaption notifies, even with the same caption.
// Beside the word it keeps why it was set, for the status lines; the window does not show it.
class CaptionLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

    QString caption() const { return text(); }
    void setCaption(const QString& caption, const QString& reason = {});
    QString reason() const { return reason_; }
    // Completes the reason of the word already set, without a change notification: the word is
    // set before the step whose outcome explains it.
    void setReason(const QString& reason) { reason_ = reason; }

    QColor backColor() const { return backColor_; }
    void setBackColor(const QColor& color);

  signals:
    void changed();

  private:
    QString reason_;
    QColor backColor_;
};

struct MainControls {
    MainControls();

    std::array<QTimer*, 5> timers() {
        return {&serialPollTimer, &watchdogTimer, &bannerTimer, &handoffTimer, &trayRefreshTimer};
    }

    // The widgets are held by value and placed into the window's frames by MainWindowView, which
    // takes them out again before they go (see MainWindow's members). Among themselves: a widget
    // that holds another of these must be declared before it, so that the one inside goes first and
    // the holder never deletes a member. The error banner holds only the view's own label.
    QGroupBox errorBanner;

    QLineEdit tcpPortEdit;       // TCP port text, as typed
    QLineEdit comNumberEdit;     // serial port number text, as typed
    QLineEdit comSettingsEdit;   // serial settings text, as typed
    QLineEdit localAddressEdit;  // local IP address, filled in by the program

    CaptionLabel linkStatusLabel;  // link status word; its tooltip is the link detail
    CaptionLabel portStatusLabel;  // serial port status word

    QPushButton resetButton;
    QPushButton saveButton;
    QPushButton closeButton;
    QPushButton hideButton;

    QTimer serialPollTimer;
    QTimer watchdogTimer;
    QTimer bannerTimer;
    QTimer handoffTimer;
    QTimer trayRefreshTimer;
};

// The fixed texts and colours that the handlers set.
namespace look {
inline const QColor kGreen{0, 255, 0};
inline const QColor kRed{255, 0, 0};
inline const QColor kFormBack{212, 208, 200};
inline const QColor kPortStatusBack{255, 128, 128};
}  // namespace look

}  // namespace quillmere
