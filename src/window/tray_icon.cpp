/*
 * Puts the program's icon in the desktop's notification area and moves the main window between the
 * screen and the tray. add() picks the picture and marks the icon added. refresh(), run by
 * refreshTimer, reaches notificationArea(), which makes and shows the QSystemTrayIcon the first
 * time an area is there, and remove() hides it for good. Clicks on the icon, the menu's toggle and
 * the hide button end in toggleWindow() or hideWindow(), which ask notificationArea() whether the
 * tray can lead back before hiding the window outright. Window-system calls go through calls_, so
 * they can be swapped.
 */
#include "window/tray_icon.h"

#include <QApplication>
#include <QStyle>

#include "host/journal.h"
#include "window/notification_area.h"
#include "window/window_system.h"

namespace quillmere {

// Each lambda forwards to the free function of the same name in window_system, except warn, which
// writes a warning line on standard error.
TrayIcon::WindowCalls TrayIcon::WindowCalls::desktop() {
    WindowCalls calls;
    calls.setListedInTaskList = [](QWidget& window, bool listed) {
        quillmere::setListedInTaskList(window, listed);
    };
    calls.makeTopmost = [](QWidget& window) { quillmere::makeTopmost(window); };
    calls.notificationAreaAvailable = [] { return quillmere::notificationAreaAvailable(); };
    calls.warn = [](const QString& line) { writeStandardErrorLine(LineSeverity::Warning, line); };
    return calls;
}

TrayIcon::TrayIcon(QWidget& window, MainControls& controls, QIcon icon, WindowCalls calls)
    : window_(window), calls_(std::move(calls)), picture_(std::move(icon)) {
    refreshTimer_.setInterval(5000);
    connect(&refreshTimer_, &QTimer::timeout, this, &TrayIcon::refresh);
    connect(&controls.hideButton, &QPushButton::clicked, this, &TrayIcon::onHideClicked);
    toggleAction_ = menu_.addAction(QString(), this, &TrayIcon::toggleWindow);
    menu_.addAction(QStringLiteral("Quit"), this, &TrayIcon::quitAsked);
    // The toggle's name is set once here and kept up afterwards by the event filter on the window;
    // refreshTimer is only configured, not started.
    nameToggle();
    window_.installEventFilter(this);
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::add() {
    // The window's picture; an icon without one would be an invisible spot in the tray.
    shownPicture_ = !picture_.isNull() ? picture_
                    : !window_.windowIcon().isNull()
                        ? window_.windowIcon()
                        : QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    // added_ must be set before refresh(), which does nothing until it is.
    added_ = true;
    refresh();
}

// While the icon is up each tick costs only this check. Otherwise the tick calls
// notificationArea(), which makes or shows the icon once an area has appeared. The warning goes
// out at most once per run.
void TrayIcon::refresh() {
    if (!added_ || removed_ || iconShown()) return;
    // The bridge runs on without the icon; a tray host that turns up later gets it.
    if (!notificationArea() && !warned_) {
        warned_ = true;
        calls_.warn(kNoAreaWarning);
    }
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                                event->type() == QEvent::WindowStateChange))
        nameToggle();
    // Returning false lets the window receive every event; the filter only watches.
    return false;
}

void TrayIcon::nameToggle() {
    toggleAction_->setText(isOnScreen(window_) ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

QIcon TrayIcon::picture() const {
    if (!added_) return {};
    // The trouble picture replaces the plain one only when there is trouble text and a trouble
    // picture has been set.
    return trouble_.isEmpty() || troublePicture_.isNull() ? shownPicture_ : troublePicture_;
}

QString TrayIcon::toolTip() const {
    if (!added_) return {};
    // For example, the trouble text "no port" gives kTip, a newline, then "no port".
    return trouble_.isEmpty() ? kTip : kTip + QLatin1Char('\n') + trouble_;
}

void TrayIcon::showTrouble(const QString& trouble) {
    if (trouble == trouble_) return;
    trouble_ = trouble;
    // Before the icon exists only trouble_ is kept; notificationArea() reads it through picture()
    // and toolTip() when it makes the icon.
    if (!icon_) return;
    icon_->setIcon(picture());
    icon_->setToolTip(toolTip());
}

bool TrayIcon::notificationArea() {
    if (!calls_.notificationAreaAvailable()) return false;
    // Before add() or after remove() this only reports availability, so the icon is never made
    // before start-up and never shown again after shut-down.
    if (!added_ || removed_) return true;
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>(picture());
        icon_->setToolTip(toolTip());
        icon_->setContextMenu(&menu_);
        // Activations go through eventFor() and handle(), so the re-entry guard covers them.
        connect(icon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { handle(eventFor(reason)); });
    }
    // Shown once, Qt's icon follows the tray host by itself: a host that restarts gets it back
    // at once. Only an icon never shown yet (no tray at start-up) needs the show here.
    if (!icon_->isVisible()) icon_->show();
    return true;
}

void TrayIcon::remove() {
    removed_ = true;
    // The icon is hidden, not destroyed; removed_ keeps refresh() and notificationArea() from
    // showing it again.
    if (icon_) icon_->hide();
}

TrayEvent TrayIcon::eventFor(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return TrayEvent::Press;
        case QSystemTrayIcon::DoubleClick:
            return TrayEvent::DoubleClick;
        case QSystemTrayIcon::Context:
        case QSystemTrayIcon::MiddleClick:
        case QSystemTrayIcon::Unknown:
            break;
    }
    return TrayEvent::Other;
}

void TrayIcon::handle(TrayEvent event) {
    if (handlingClick_) return;  // dropped, not queued
    handlingClick_ = true;
    // The flag is cleared only after toggleWindow() returns, so an activation that arrives inside
    // it is ignored.
    if (event == TrayEvent::Press || event == TrayEvent::DoubleClick) toggleWindow();
    handlingClick_ = false;
}

bool TrayIcon::isOnScreen(const QWidget& window) {
    return window.isVisible() && !window.isMinimized();
}

void TrayIcon::toggleWindow() {
    if (isOnScreen(window_)) {
        hideToTray();
        // A window hidden by the toggle goes back into the task list.
        calls_.setListedInTaskList(window_, true);
    } else {
        // Showing comes first so that setListedInTaskList sees a visible window and, on X11, asks
        // the window manager instead of writing the property itself.
        window_.show();
        calls_.makeTopmost(window_);
        // Back at its normal place and size after hideToTray minimized it.
        window_.setWindowState(window_.windowState() &
                               ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
        // Out of the task list only while the tray icon leads back to the window.
        calls_.setListedInTaskList(window_, !notificationArea());
    }
}

void TrayIcon::hideToTray() {
    hideWindow();
    // The window is both hidden and minimized, so isOnScreen() is false whichever way hideWindow()
    // went, and the next toggle shows it.
    window_.setWindowState(window_.windowState() | Qt::WindowMinimized);
}

void TrayIcon::onHideClicked() {
    hideWindow();
}

void TrayIcon::hideWindow() {
    if (notificationArea()) {
        window_.hide();
        return;
    }
    // Without an area the window is listed again and minimized, so the task list still leads back
    // to it.
    calls_.setListedInTaskList(window_, true);
    window_.showMinimized();
}

void TrayIcon::setListedInTaskList(bool listed) {
    calls_.setListedInTaskList(window_, listed);
}

}  // namespace quillmere
