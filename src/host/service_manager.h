#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

namespace quillmere {

// The service manager that started the program, when one listens (systemd with Type=notify sets
// NOTIFY_SOCKET): told when the program is ready, what it is doing, and when it stops, and kept
// sure by the watchdog that the event loop turns. Without NOTIFY_SOCKET every call does nothing.
// Messages go through libsystemd's sd_notify, which leaves the environment as it is.
class ServiceManager : public QObject {
    Q_OBJECT
  public:
    enum class Watchdog { Off, On };

    // With Watchdog::On and WATCHDOG_USEC set for this process, WATCHDOG=1 is sent from the event
    // loop every half of that interval from now on.
    explicit ServiceManager(Watchdog watchdog = Watchdog::On, QObject* parent = nullptr);

    // Whether a service manager listens (NOTIFY_SOCKET is set).
    bool isWatching() const { return watching_; }
    // READY=1, once.
    void ready();
    // STATUS=<text> (one line), only when it differs from the last one sent.
    void setStatus(const QString& text);
    // STOPPING=1, once.
    void stopping();
    // For a start that ends at once because the program already runs: READY=1 with the reason as
    // the status, and waits (briefly) until the manager has taken them, so that it sees a service
    // that started and ended rather than one that died before it was ready.
    void endBeforeStarting(const QString& reason);
    // How often WATCHDOG=1 is sent; zero when it is not.
    std::chrono::milliseconds watchdogInterval() const;

  private:
    void notify(const QByteArray& state);

    bool watching_ = false;
    bool readySent_ = false;
    bool stoppingSent_ = false;
    bool statusSent_ = false;
    QString status_;
    QTimer watchdog_;
};

}  // namespace quillmere
