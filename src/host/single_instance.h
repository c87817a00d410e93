#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;

namespace quillmere {

// One running program per prefix. Two of them would fight over the same serial device, TCP port
// and files, so the second start finds the first through a lock in the prefix, asks it over a
// local socket to show its window, and ends. `quillmere --status` asks the first for its state the
// same way, without taking the lock.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class Claim {
        First,    // the lock is ours: carry on starting
        Running,  // another live program holds it
        Failed,   // the lock could not be taken for another reason (see errorString())
    };

    explicit SingleInstance(QString prefix, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes <prefix>/quillmere.lock, creating the prefix folder when missing. A lock left by a
    // program that died is taken over. Needs no application object.
    Claim claim();
    QString errorString() const { return error_; }
    // Whether a live program holds the lock, judged as claim() judges it but only by reading the
    // lock file: asking about the first must never take the lock from a program that is starting.
    bool isClaimed() const;

    // What the first said to a request to show its window.
    enum class ShowAnswer {
        Shown,     // it has a window and brought it up
        NoWindow,  // it runs without a window: nothing to show
        NoAnswer,  // it did not answer in time, or is gone
    };
    // For the second start: asks the first to show its window and waits for its answer, retrying
    // while the first is still starting. Blocking; needs no application object or event loop.
    ShowAnswer askFirstToShow(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Asks the first for its state report, in the same way. nullopt when it does not answer.
    std::optional<QByteArray> askFirstForStatus(
        std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Asks the first to start recording its traffic, "<max file bytes> <path>", or to stop, "off";
    // its one-line answer. nullopt when it does not answer.
    std::optional<QByteArray> askFirstToTrace(
        const QByteArray& what, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // For the first start, once the event loop can run: answers the requests of later starts,
    // a request to show the window by emitting showRequested() where there is one (setHasWindow).
    // False when the local socket cannot be set up.
    bool listen();
    // For the first start, once it listens: enters it among the running ones in the user's
    // runtime folder (host/instance_registry.h), so that --status and --trace find it from
    // another prefix; it leaves with this object. False, with errorString(), when it could not.
    bool enterRunning();
    // Whether the program has a window to show when a later start asks.
    void setHasWindow(bool hasWindow) { hasWindow_ = hasWindow; }
    // What the first answers when asked for its state.
    void setStatusReport(std::function<QByteArray()> report) { statusReport_ = std::move(report); }
    // The answer to a request, handed over when it is ready; the asker waits for it.
    using Answer = std::function<void(const QByteArray& answer)>;
    // What the first does when asked to trace, given what askFirstToTrace sent; it hands `answer`
    // the answer, then or later.
    void setTraceControl(std::function<void(const QByteArray& what, Answer answer)> control) {
        traceControl_ = std::move(control);
    }

    // The local socket's name for a prefix: short and the same for every spelling of the folder.
    static QString serverName(const QString& prefix);
    // The prefix folder's one spelling: absolute, through its links where it exists.
    static QString canonicalPrefix(const QString& prefix);
    // 16 hex digits, the same for every spelling of the folder: its socket's and its entry's name.
    static QString prefixKey(const QString& prefix);

  signals:
    void showRequested();

  private:
    // Sends the one-line request and returns everything the first writes until it hangs up.
    std::optional<QByteArray> ask(const QByteArray& request, std::chrono::milliseconds timeout);
    void answer();

    QString prefix_;
    QLockFile lock_;
    QLocalServer* server_ = nullptr;
    bool hasWindow_ = false;
    bool entered_ = false;
    std::function<QByteArray()> statusReport_;
    std::function<void(const QByteArray&, Answer)> traceControl_;
    QString error_;
};

}  // namespace quillmere
