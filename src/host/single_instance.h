#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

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
        NoAnswer,  // it did not answer in time, or is gone, or another user answered
    };
    // For the second start: asks the first to show its window and waits for its answer, retrying
    // while the first is still starting. Blocking; needs no application object or event loop.
    ShowAnswer askFirstToShow(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The answer to --status or --trace, or why there is none.
    struct Answer {
        enum class From {
            First,    // the first answered: `text`
            Nobody,   // no answer in time, or the first is gone
            Refused,  // not asked, or not believed: `refusal` says why (another user answers, or
                      // the folder of the local socket is not this user's own)
        };
        From from = From::Nobody;
        QByteArray text;
        QString refusal;
    };
    // Asks the first for its state report, in the same way.
    Answer askFirstForStatus(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // What --trace asks of the first: to record its traffic into `path`, moved aside past
    // `maxFileBytes`, or with no path to stop.
    struct TraceRequest {
        QString path;
        qint64 maxFileBytes = 0;
    };
    // Asks the first to start or stop recording its traffic; its one-line answer.
    Answer askFirstToTrace(const TraceRequest& request,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5));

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
    // Hands the answer to a request over when it is ready; the asker waits for it.
    using Reply = std::function<void(const QByteArray& answer)>;
    // What the first does when asked to trace, given what askFirstToTrace sent; it hands `reply`
    // the answer, then or later.
    void setTraceControl(std::function<void(const TraceRequest& request, Reply reply)> control) {
        traceControl_ = std::move(control);
    }

    // The local socket's path for a prefix: short and the same for every spelling of the folder,
    // in socketFolder().
    static QString serverName(const QString& prefix);
    // Where the local sockets are: the user's runtime folder where it is usable (the user's, mode
    // 0700), else a folder of the user's own in the temporary folder, quillmere-<uid>, which
    // listen() makes (mode 0700). Its owner and mode are checked at every use.
    static QString socketFolder();
    // The prefix folder's one spelling: absolute, through its links where it exists.
    static QString canonicalPrefix(const QString& prefix);
    // 16 hex digits, the same for every spelling of the folder: its socket's and its entry's name.
    static QString prefixKey(const QString& prefix);

  signals:
    void showRequested();

  private:
    // Sends the one-line request and returns everything the first writes until it hangs up, once
    // the first is known to run as this user.
    Answer ask(const QByteArray& request, std::chrono::milliseconds timeout);
    void answer();
    // Reads a trace request, "off" or "<largest file bytes> <path>", and hands it on with `reply`,
    // which takes the answer.
    void traceRequested(const QByteArray& what, const Reply& reply);

    QString prefix_;
    QLockFile lock_;
    QLocalServer* server_ = nullptr;
    bool hasWindow_ = false;
    bool entered_ = false;
    std::function<QByteArray()> statusReport_;
    std::function<void(const TraceRequest&, Reply)> traceControl_;
    QString error_;
};

}  // namespace quillmere
