#include "window/tray_icon.h"

#include <QApplication>
#include <QStyle>
#include <cstdio>

#include "desktop/notification_area.h"
#include "desktop/window_system.h"

namespace quillmere {

QString TrayRecord::tipText() const {
    QString tip = szTip;
    tip.remove(QChar(0));
    return tip.trimmed();
}

TrayIcon::WindowCalls TrayIcon::WindowCalls::desktop() {
    WindowCalls calls;
    calls.setListedInTaskList = [](QWidget& window, bool listed) {
        quillmere::setListedInTaskList(window, listed);
    };
    calls.makeTopmost = [](QWidget& window) { quillmere::makeTopmost(window); };
    calls.notificationAreaAvailable = [] { return quillmere::notificationAreaAvailable(); };
    calls.warn = [](const QString& line) {
        std::fprintf(stderr, "%s\n", qPrintable(line));
        std::fflush(stderr);
    };
    return calls;
}

TrayIcon::TrayIcon(QWidget& window, MainControls& controls, QIcon icon, WindowCalls calls)
    : window_(window), calls_(std::move(calls)), picture_(std::move(icon)) {
    connect(&controls.TIM_REFRESH_TRAYICON, &QTimer::timeout, this, &TrayIcon::refresh);
    connect(&controls.B_MIN, &QPushButton::clicked, this, &TrayIcon::B_MIN_Click);
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::add() {
    record_.cbSize = TrayRecord::kSize;
    record_.hWnd = static_cast<quint32>(window_.winId());
    record_.uID = TrayRecord::kIconId;
    record_.uFlags = TrayRecord::kFlagMessage | TrayRecord::kFlagIcon | TrayRecord::kFlagTip;
    record_.uCallbackMessage = tray_message::kMouseMove;
    // The window's picture; an icon without one would be an invisible spot in the tray.
    record_.hIcon = !picture_.isNull()         ? picture_
                    : !window_.windowIcon().isNull() ? window_.windowIcon()
                                                     : QApplication::style()->standardIcon(
                                                           QStyle::SP_ComputerIcon);
    if (record_.tipText().isEmpty()) {
        record_.szTip = kTip + QChar(0);
        record_.szTip = record_.szTip.leftJustified(TrayRecord::kTipLength, QLatin1Char(' '));
    }
    added_ = true;
    refresh();
}

void TrayIcon::refresh() {
    if (!added_ || removed_ || iconShown()) return;
    // The bridge runs on without the icon; a tray host that turns up later gets it.
    if (!notificationArea() && !warned_) {
        warned_ = true;
        calls_.warn(kNoAreaWarning);
    }
}

bool TrayIcon::notificationArea() {
    if (!calls_.notificationAreaAvailable()) return false;
    if (!added_ || removed_) return true;
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>(record_.hIcon);
        icon_->setToolTip(record_.tipText());
        connect(icon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { notify(messageNumber(reason)); });
    }
    // Shown once, Qt's icon follows the tray host by itself: a host that restarts gets it back
    // at once. Only an icon never shown yet (no tray at start-up) needs the show here.
    if (!icon_->isVisible()) icon_->show();
    return true;
}

void TrayIcon::remove() {
    removed_ = true;
    if (icon_) icon_->hide();
}

int TrayIcon::messageNumber(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger: return tray_message::kLeftDown;
        case QSystemTrayIcon::DoubleClick: return tray_message::kLeftDouble;
        case QSystemTrayIcon::Context: return tray_message::kRightUp;
        case QSystemTrayIcon::MiddleClick: return tray_message::kMiddleUp;
        case QSystemTrayIcon::Unknown: break;
    }
    return tray_message::kMouseMove;
}

void TrayIcon::notify(int messageNumber) {
    if (inNotification_) return;  // dropped, not queued
    inNotification_ = true;
    if (messageNumber == tray_message::kLeftDown || messageNumber == tray_message::kLeftDouble)
        TRAY_CLICK();
    inNotification_ = false;
}

bool TrayIcon::isOnScreen(const QWidget& window) {
    return window.isVisible() && !window.isMinimized();
}

void TrayIcon::TRAY_CLICK() {
    if (isOnScreen(window_)) {
        HIDE_TO_TRAY();
        calls_.setListedInTaskList(window_, true);
    } else {
        window_.show();
        calls_.makeTopmost(window_);
        // Back at its normal place and size after HIDE_TO_TRAY minimized it.
        window_.setWindowState(window_.windowState() &
                               ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
        // Out of the task list only while the tray icon leads back to the window.
        calls_.setListedInTaskList(window_, !notificationArea());
    }
}

void TrayIcon::HIDE_TO_TRAY() {
    hideWindow();
    window_.setWindowState(window_.windowState() | Qt::WindowMinimized);
}

void TrayIcon::B_MIN_Click() { hideWindow(); }

void TrayIcon::hideWindow() {
    if (notificationArea()) {
        window_.hide();
        return;
    }
    calls_.setListedInTaskList(window_, true);
    window_.showMinimized();
}

void TrayIcon::setListedInTaskList(bool listed) { calls_.setListedInTaskList(window_, listed); }

}  // namespace quillmere
