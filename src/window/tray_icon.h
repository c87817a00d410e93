#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "window/controls.h"

namespace quillmere {

// What a click on the tray icon is to the program: a press or a double click toggles the window,
// anything else (the context menu, the middle button) is ignored.
enum class TrayEvent { Press, DoubleClick, Other };

// The program's icon in the desktop's notification area, and the toggle that shows or hides the
// main window from it. The icon tells whether the port or the link is in error, and has a menu:
// "Show" or "Hide", as the window is, and "Quit".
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

    // Re-adds the icon at every tick of refreshTimer and hides the window on
    // controls.hideButton; shows or hides the window and raises quitAsked from its menu. Nothing is
    // shown before add(), and no icon is made before the desktop has a notification area.
    TrayIcon(QWidget& window, MainControls& controls, QIcon icon,
             WindowCalls calls = WindowCalls::desktop());
    ~TrayIcon() override;

    // Start-up: adds the icon with its picture and tip.
    void add();
    // The re-add of every refreshTimer tick: nothing while the icon is in place.
    void refresh();
    // Shut-down: takes the icon away for good; later ticks add nothing.
    void remove();

    // A click on the icon. A press or double click toggles the window; one that arrives while the
    // toggle runs is dropped.
    void handle(TrayEvent event);
    static TrayEvent eventFor(QSystemTrayIcon::ActivationReason reason);

    // Shows the window if it is not on the screen (hidden or minimized), hides it if it is.
    void toggleWindow();
    // The toggle's hiding: invisible and minimized.
    void hideToTray();
    // "Minimize to Tray Icon": hides the window and nothing else.
    void onHideClicked();
    // Hides the window into the tray. Where the desktop has no notification area, nothing would
    // lead back to a hidden window: it is minimized instead and stays in the task list.
    void hideWindow();
    // Whether the window is on the screen: shown and not minimized.
    static bool isOnScreen(const QWidget& window);
    // The task-list mark: whether the desktop lists the program among the running programs.
    void setListedInTaskList(bool listed);

    // What the icon tells of the port and the link. While `trouble` is empty both are well: the
    // plain picture and tip. Otherwise the picture carries the trouble emblem (troublePicture) and
    // the tip says the trouble on the lines after kTip.
    void showTrouble(const QString& trouble);
    // The picture with the trouble emblem; without one the plain picture is shown throughout.
    void setTroublePicture(QIcon picture) { troublePicture_ = std::move(picture); }

    // The picture and the tip the icon shows; empty until start-up has added it.
    QIcon picture() const;
    QString toolTip() const;
    // The icon's menu, shown by a right click and handed to StatusNotifier hosts.
    const QMenu& menu() const { return menu_; }

  signals:
    // "Quit" in the icon's menu.
    void quitAsked();

  public:
    bool iconShown() const { return icon_ && icon_->isVisible(); }

    // Every 5 s, started and stopped with the window.
    QTimer& refreshTimer() { return refreshTimer_; }

  protected:
    // Names the menu's toggle after the window's state as it changes.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void nameToggle();
    // Whether the desktop has a notification area now; puts the icon there once start-up has
    // added it.
    bool notificationArea();

    QWidget& window_;
    WindowCalls calls_;
    QIcon picture_;       // as given
    QIcon shownPicture_;  // what the icon shows: the given picture or a stand-in
    QIcon troublePicture_;
    QString trouble_;
    QMenu menu_;
    QAction* toggleAction_ = nullptr;        // "Show" or "Hide", held by menu_
    std::unique_ptr<QSystemTrayIcon> icon_;  // made when a notification area is first there
    QTimer refreshTimer_;
    bool added_ = false;
    bool removed_ = false;
    bool handlingClick_ = false;  // the re-entry flag
    bool warned_ = false;
};

}  // namespace quillmere
