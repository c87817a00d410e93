#include "host/service_manager.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace quillmere {

ServiceManager::ServiceManager(Watchdog watchdog, QObject* parent) : QObject(parent) {
    watching_ = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    std::uint64_t usec = 0;
    // > 0 only when WATCHDOG_USEC is set and WATCHDOG_PID, if set, is this process.
    if (watching_ && watchdog == Watchdog::On && sd_watchdog_enabled(0, &usec) > 0) {
        const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::microseconds(usec / 2));
        watchdog_.setInterval(std::max(half, std::chrono::milliseconds(1)));
        connect(&watchdog_, &QTimer::timeout, this, [this] { notify("WATCHDOG=1"); });
        watchdog_.start();
    }
}

std::chrono::milliseconds ServiceManager::watchdogInterval() const {
    return watchdog_.isActive() ? watchdog_.intervalAsDuration() : std::chrono::milliseconds(0);
}

void ServiceManager::ready() {
    if (readySent_) return;
    readySent_ = true;
    notify("READY=1");
}

void ServiceManager::setStatus(const QString& text) {
    if (statusSent_ && text == status_) return;
    statusSent_ = true;
    status_ = text;
    // One assignment a line: a line break in the text must not start another.
    QByteArray line = text.toUtf8();
    line.replace('\n', ' ');
    line.replace('\r', ' ');
    notify("STATUS=" + line);
}

void ServiceManager::stopping() {
    if (stoppingSent_) return;
    stoppingSent_ = true;
    notify("STOPPING=1");
}

void ServiceManager::endBeforeStarting(const QString& reason) {
    if (!watching_) return;
    setStatus(reason);
    ready();
    // The manager reads the socket on its own time; the process must not be gone before it has.
    constexpr std::uint64_t kBarrierUsec = 5'000'000;
    sd_notify_barrier(0, kBarrierUsec);
}

void ServiceManager::notify(const QByteArray& state) {
    if (!watching_) return;
    // A manager that went away is no reason to stop the program: the result is not needed.
    sd_notify(0, state.constData());
}

}  // namespace quillmere
