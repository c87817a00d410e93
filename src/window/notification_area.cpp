#include "window/notification_area.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>

#include "window/window_system.h"

namespace quillmere {
namespace {

// A host is registered with the StatusNotifier watcher: the same question Qt asks when it makes
// its first tray icon. The bus daemon answers at once when there is no watcher; the time limit
// only bounds a watcher that hangs.
bool statusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcher, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    constexpr int kTimeoutMs = 500;
    const QDBusMessage reply = bus.call(get, QDBus::Block, kTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

enum class TrayKind { NotYetSeen, StatusNotifier, XEmbed };

}  // namespace

bool notificationAreaAvailable() {
    // Qt makes no tray icon of either kind without a display: the offscreen platform's theme has
    // no StatusNotifier icons, and there is no X11 tray. A host on the session bus would not show
    // ours, so the bus is not asked.
    if (!hasDisplay()) return false;
    static TrayKind kind = TrayKind::NotYetSeen;
    switch (kind) {
        case TrayKind::StatusNotifier:
            return statusNotifierHostRegistered();
        case TrayKind::XEmbed:
            return hasX11SystemTray();
        case TrayKind::NotYetSeen:
            break;
    }
    if (statusNotifierHostRegistered()) {
        kind = TrayKind::StatusNotifier;
    } else if (hasX11SystemTray()) {
        kind = TrayKind::XEmbed;
    }
    return kind != TrayKind::NotYetSeen;
}

}  // namespace quillmere
