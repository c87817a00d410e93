#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <memory>

#include "window/controls.h"

namespace quillmere {

// The description of the tray icon, laid out as the Windows shell's NOTIFYICONDATA record (its
// single-byte form, 88 bytes) so that it reads the same on every desktop. Zero until the icon is
// added; never changed afterwards.
struct TrayRecord {
    static constexpr quint32 kSize = 88;
    static constexpr quint32 kIconId = 1;
    static constexpr quint32 kFlagMessage = 1, kFlagIcon = 2, kFlagTip = 4;
    static constexpr int kTipLength = 64;

    quint32 cbSize = 0;
    quint32 hWnd = 0;              // the window that receives the icon's notifications
    quint32 uID = 0;               // the program's number for its one icon
    quint32 uFlags = 0;            // which of the fields below are valid
    quint32 uCallbackMessage = 0;  // the message number the notifications arrive as
    QIcon hIcon;                   // the picture
    QString szTip = QString(kTipLength, QChar(0));  // always 64 characters

    // The tip as shown: without NUL characters and outer blanks.
    QString tipText() const;
};

// Mouse message numbers that notifications from the icon carry.
namespace tray_message {
inline constexpr int kMouseMove = 512;
inline constexpr int kLeftDown = 513, kLeftUp = 514, kLeftDouble = 515;
inline constexpr int kRightDown = 516, kRightUp = 517, kRightDouble = 518;
inline constexpr int kMiddleDown = 519, kMiddleUp = 520, kMiddleDouble = 521;
}  // namespace tray_message

// The program's icon in the desktop's notification area, and the toggle that shows or hides the
// main window from it.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // The window-system calls the toggle makes besides showing and hiding; replaceable in tests.
    struct WindowCalls {
        std::function<void(QWidget&, bool)> setListedInTaskList;
        std::function<void(QWidget&)> makeTopmost;
        std::function<bool()> notificationAreaAvailable;
        std::function<void(const QString&)> warn;  // one line on standard error

        static WindowCalls desktop();
    };

    static inline const QString kTip = QStringLiteral("Quillmere");
    static inline const QString kNoAreaWarning = QStringLiteral(
        "quillmere: no notification area; the window stays in the task list until one appears");

    // Re-adds the icon at every tick of controls.TIM_REFRESH_TRAYICON and hides the window on
    // controls.B_MIN. Nothing is shown before add(), and no icon is made before the desktop has a
    // notification area.
    TrayIcon(QWidget& window, MainControls& controls, QIcon icon,
             WindowCalls calls = WindowCalls::desktop());
    ~TrayIcon() override;

    // Start-up: fills the record and adds the icon.
    void add();
    // The re-add of every TIM_REFRESH_TRAYICON tick: nothing while the icon is in place.
    void refresh();
    // Shut-down: takes the icon away for good; later ticks add nothing.
    void remove();

    // A mouse message from the icon. A left press or double click toggles the window; a
    // notification that arrives while the toggle runs is dropped.
    void notify(int messageNumber);
    static int messageNumber(QSystemTrayIcon::ActivationReason reason);

    // Shows the window if it is not on the screen (hidden or minimized), hides it if it is.
    void TRAY_CLICK();
    // The toggle's hiding: invisible and minimized.
    void HIDE_TO_TRAY();
    // "Minimize to Tray Icon": hides the window and nothing else.
    void B_MIN_Click();
    // Hides the window into the tray. Where the desktop has no notification area, nothing would
    // lead back to a hidden window: it is minimized instead and stays in the task list.
    void hideWindow();
    // Whether the window is on the screen: shown and not minimized.
    static bool isOnScreen(const QWidget& window);
    // The task-list mark: whether the desktop lists the program among the running programs.
    void setListedInTaskList(bool listed);

    const TrayRecord& record() const { return record_; }
    bool iconShown() const { return icon_ && icon_->isVisible(); }

private:
    // Whether the desktop has a notification area now; puts the icon there once start-up has
    // added it.
    bool notificationArea();

    QWidget& window_;
    WindowCalls calls_;
    QIcon picture_;
    TrayRecord record_;
    std::unique_ptr<QSystemTrayIcon> icon_;  // made when a notification area is first there
    bool added_ = false;
    bool removed_ = false;
    bool inNotification_ = false;  // the re-entry flag
    bool warned_ = false;
};

}  // namespace quillmere
