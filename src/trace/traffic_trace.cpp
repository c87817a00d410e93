/*
 * Takes records on the program's thread, stamps each with the time and appends it under the shared
 * mutex to the queue that the writer's thread empties. At most one drain call is on its way at a
 * time, and none while the writer is held. Starts and stops are posted to the writer in the order
 * asked. Each start's outcome comes back as a queued call, which sets the recording state only if
 * no later start or stop was asked. What the full queue cannot take is counted here and carried by
 * the next record queued, or by the stop.
 */
#include "trace/traffic_trace.h"

#include <QDateTime>
#include <QMetaObject>
#include <utility>

namespace quillmere {

TrafficTrace::TrafficTrace(QObject* parent, qint64 maxQueuedBytes)
    : QObject(parent),
      maxQueuedBytes_(maxQueuedBytes),
      writer_(QStringLiteral("traffic trace"), shared_) {
    connect(&writer_.worker(), &TraceWriter::problem, this, &TrafficTrace::problem);
}

TrafficTrace::~TrafficTrace() {
    stop();
}

void TrafficTrace::start(const QString& path, qint64 maxFileBytes, Started started) {
    // Each start or stop takes the next number. If a stop or another start is asked before this
    // start's file is open, this start's outcome reaches only `started` and changes nothing here.
    const quint64 request = ++requests_;
    // Records are taken from now on and wait in the queue for the file to open.
    startPending_ = true;
    const qint64 askedAt = QDateTime::currentMSecsSinceEpoch();
    writer_.post([this, path, maxFileBytes, request, askedAt,
                  started = std::move(started)](TraceWriter& writer) mutable {
        const QString failure = writer.start(path, maxFileBytes, askedAt);
        // Delivered to this object's thread, or dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this, path, request, failure, started = std::move(started)] {
                if (request == requests_) {
                    startPending_ = false;
                    if (failure.isEmpty()) {
                        recording_ = true;
                        path_ = path;
                        leftOutReported_.invalidate();
                    }
                }
                if (started) started(failure);
            },
            Qt::QueuedConnection);
    });
}

void TrafficTrace::stop() {
    // A start still on its way goes out of date, so its outcome cannot set recording_ again.
    ++requests_;
    startPending_ = false;
    recording_ = false;
    // Said by the last line, whatever the queue holds.
    const qint64 records = std::exchange(leftOutRecords_, 0);
    const qint64 bytes = std::exchange(leftOutBytes_, 0);
    // This is posted after any earlier start, so the writer closes the file that start opened.
    writer_.post([records, bytes](TraceWriter& writer) { writer.close(records, bytes); });
}

void TrafficTrace::recordBytes(TraceDirection direction, const QByteArray& bytes) {
    if (!takesRecords()) return;
    TraceRecord record;
    record.direction = direction;
    record.bytes = bytes;
    queue(std::move(record));
}

void TrafficTrace::recordBlocks(TraceDirection direction, const QList<QByteArray>& blocks) {
    if (!takesRecords()) return;
    TraceRecord record;
    record.direction = direction;
    record.blocks = blocks;
    queue(std::move(record));
}

void TrafficTrace::recordFrame(qint64 frameBytes, qint64 serialBytes) {
    if (!takesRecords()) return;
    TraceRecord record;
    record.kind = TraceRecord::Kind::Frame;
    record.frameBytes = frameBytes;
    record.serialBytes = serialBytes;
    queue(std::move(record));
}

void TrafficTrace::recordEvent(const QString& text, const QByteArray& bytes) {
    if (!takesRecords()) return;
    TraceRecord record;
    record.kind = TraceRecord::Kind::Event;
    record.text = text;
    record.bytes = bytes;
    queue(std::move(record));
}

void TrafficTrace::queue(TraceRecord&& record) {
    record.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
    const qint64 size = record.size();
    bool post = false;
    {
        Locked lock(shared_.mutex);
        // One record larger than the bound still goes when nothing else waits.
        const bool full =
            (shared_.queuedBytes > 0 && shared_.queuedBytes + size > maxQueuedBytes_) ||
            shared_.queue.size() >= static_cast<size_t>(kMaxQueuedRecords);
        if (full) {
            leftOutRecords_ += 1;
            leftOutBytes_ += size;
        } else {
            // The record says how many were left out just before it, so the file shows the gap
            // where it happened.
            record.leftOutRecords = leftOutRecords_;
            record.leftOutBytes = leftOutBytes_;
            leftOutRecords_ = 0;
            leftOutBytes_ = 0;
            shared_.queue.push_back(std::move(record));
            shared_.queuedBytes += size;
            // A drain already posted will also take this record; while held, the release posts the
            // drain instead.
            post = !shared_.drainPosted && !shared_.held;
            if (post) shared_.drainPosted = true;
        }
    }
    if (post) writer_.post([](TraceWriter& writer) { writer.drain(); });
    // Only this thread changes these counts, so they are read here without the lock.
    if (leftOutRecords_ > 0 &&
        (!leftOutReported_.isValid() || leftOutReported_.hasExpired(kLeftOutReportMs))) {
        leftOutReported_.start();
        postProblem(
            QStringLiteral("the trace file %1 does not keep up; records are left out").arg(path_));
    }
}

void TrafficTrace::postProblem(const QString& description) {
    // Not emitted from within the caller's record call, which may be in the middle of its work.
    QMetaObject::invokeMethod(
        this, [this, description] { emit problem(description); }, Qt::QueuedConnection);
}

void TrafficTrace::holdWriter(bool held) {
    {
        Locked lock(shared_.mutex);
        shared_.held = held;
        // Releasing posts a drain, unless one is already on its way, so that what filled the queue
        // while held gets written.
        if (held || shared_.drainPosted) return;
        shared_.drainPosted = true;
    }
    writer_.post([](TraceWriter& writer) { writer.drain(); });
}

}  // namespace quillmere
