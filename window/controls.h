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

// A timer with a free text slot, as the error banner keeps its seconds counter there.
class TaggedTimer : public QTimer {
    Q_OBJECT
public:
    using QTimer::QTimer;
    QString Tag;
};

struct MainControls {
    MainControls();

    std::array<QTimer*, 5> timers() {
        return {&TIM_COMM, &TIM_IP, &TIM_MSG, &TIM_CFG_PLUGIN, &TIM_REFRESH_TRAYICON};
    }

    // The widgets are held by value and placed into the window's frames by MainWindowView, which
    // takes them out again before they go (see F_MAIN's members). Among themselves: a widget that
    // holds another of these must be declared before it, so that the one inside goes first and the
    // holder never deletes a member. The error banner holds only the view's own label.
    QGroupBox FR_ERROR;

    QLineEdit INP_IP_PORT;   // TCP port text, as typed
    QLineEdit INP_COMM_NO;   // serial port number text, as typed
    QLineEdit INP_COMM_CFG;  // serial settings text, as typed
    QLineEdit INP_IP_TCP;    // local IP address, filled in by the program

    CaptionLabel AFF_TCP_STATUS;  // link status word; its tooltip is the link detail
    CaptionLabel PORT_MSG;        // serial port status word

    QPushButton B_IP_RESET;
    QPushButton B_SAVE_CFG;
    QPushButton Command1;
    QPushButton B_MIN;

    QTimer TIM_COMM;
    QTimer TIM_IP;
    TaggedTimer TIM_MSG;
    QTimer TIM_CFG_PLUGIN;
    QTimer TIM_REFRESH_TRAYICON;
};

// The fixed texts and colours that the handlers set.
namespace look {
inline const QColor kGreen{0, 255, 0};
inline const QColor kRed{255, 0, 0};
inline const QColor kFormBack{212, 208, 200};
inline const QColor kPortMsgBack{255, 128, 128};
}  // namespace look

}  // namespace quillmere
