#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "trace/trace_format.h"
#include "trace/trace_writer.h"
#include "trace/worker_thread.h"

namespace quillmere {

// The traffic trace: what passed the line and when, written to a text file (its layout is
// described in trace/trace_format.h) for whoever debugs a device or the companion.
//
// Called on the program's thread; a call only takes the time and queues the record (the bytes are
// shared, not copied), and the trace's own thread makes the text and writes it. When the disk
// does not keep up, records beyond kMaxQueuedBytes are left out and counted, and the file says
// how many before the next record it holds.
class TrafficTrace : public QObject {
    Q_OBJECT
  public:
    static constexpr qint64 kDefaultMaxFileBytes = qint64{64} << 20;
    // Raw bytes queued and not yet written, beyond which records are left out.
    static constexpr qint64 kMaxQueuedBytes = qint64{8} << 20;
    // Records queued, beyond which they are left out (many records of few bytes).
    static constexpr qsizetype kMaxQueuedRecords = 64 * 1024;
    // A user hears of records left out at most this often.
    static constexpr qint64 kLeftOutReportMs = 60 * 1000;

    explicit TrafficTrace(QObject* parent = nullptr, qint64 maxQueuedBytes = kMaxQueuedBytes);
    ~TrafficTrace() override;

    // Why a start failed, or an empty text once recording has started.
    using Started = std::function<void(const QString& failure)>;

    // Starts recording into `path`, appended to what it holds; past maxFileBytes it moves to
    // `path`.1 (replacing an older one) and a new one starts. Only a regular file is taken. The
    // file is opened on the trace's thread, so a slow disk holds nobody: `started` is called
    // later, on this object's thread. When the file cannot be used a trace that was recording goes
    // on; else that one ends as the new one starts.
    void start(const QString& path, qint64 maxFileBytes, Started started);
    // Ends the trace: the trace's thread writes what is queued and closes the file. Returns at
    // once, also when a start is still on its way (that one then ends as soon as it began).
    void stop();
    bool isRecording() const { return recording_; }
    QString path() const { return path_; }

    void recordBytes(TraceDirection direction, const QByteArray& bytes);
    // A burst kept in blocks: written as if it were one.
    void recordBlocks(TraceDirection direction, const QList<QByteArray>& blocks);
    // A frame Quillmere sent to the companion, one line.
    void recordFrame(qint64 frameBytes, qint64 serialBytes);
    // Something that happened, with the bytes it is about, if any (a bad packet).
    void recordEvent(const QString& text, const QByteArray& bytes = {});

  signals:
    // For a status line: the file cannot be written, was removed, records were left out.
    void problem(const QString& description);

  private:
    // Tests hold and sync the writer through TestAccess (tests/support/test_access.h).
    friend struct TestAccess;
    // While held, the writer takes nothing from the queue, as a stalled disk would.
    void holdWriter(bool held);

    // Records go to the trace that records, or to the one starting when none did before.
    bool takesRecords() const { return recording_ || startPending_; }
    void queue(TraceRecord&& record);
    void postProblem(const QString& description);

    const qint64 maxQueuedBytes_;
    bool recording_ = false;
    QString path_;
    // Counts the starts and stops asked for: the outcome of a start decides the state only when
    // nothing was asked after it.
    quint64 requests_ = 0;
    bool startPending_ = false;  // the last request is a start still on its way
    // Left out since the last record queued.
    qint64 leftOutRecords_ = 0;
    qint64 leftOutBytes_ = 0;
    QElapsedTimer leftOutReported_;

    TraceShared shared_;
    WorkerThread<TraceWriter> writer_;  // after shared_, which its worker uses to the end
};

}  // namespace quillmere
