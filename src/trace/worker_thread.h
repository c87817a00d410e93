#pragma once

#include <QMetaObject>
#include <QString>
#include <QThread>
#include <utility>

namespace quillmere {

// A named thread that runs the events of one worker object. The program's one thread of its own,
// the traffic trace's writer, is one of these: the owner makes it with the worker, speaks to the
// worker through queued calls (and the guarded state they share), never waiting for one, and ends
// it when it goes. The worker is deleted on its own thread as the thread ends, so whatever it made
// there (its children, a timer) goes on the thread it belongs to; declare it after everything the
// worker uses, so that it ends first.
template <typename Worker>
class WorkerThread {
  public:
    template <typename... Args>
    explicit WorkerThread(const QString& name, Args&&... args)
        : worker_(new Worker(std::forward<Args>(args)...)) {
        worker_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
        thread_.setObjectName(name);
        thread_.start();
    }
    // Lets the worker finish every call posted before, then ends the thread and waits for it:
    // for the end of the program, never while it runs.
    ~WorkerThread() {
        QMetaObject::invokeMethod(
            worker_, [this] { thread_.quit(); }, Qt::QueuedConnection);
        thread_.wait();
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Queues `call` for the worker's thread and returns at once.
    template <typename Call>
    void post(Call call) {
        QMetaObject::invokeMethod(
            worker_, [this, call = std::move(call)]() mutable { call(*worker_); },
            Qt::QueuedConnection);
    }

    const Worker& worker() const { return *worker_; }

  private:
    QThread thread_;
    Worker* worker_;  // deleted on its thread when the thread finishes
};

}  // namespace quillmere
