#include "trace/traffic_trace.h"

#include <QDateTime>
#include <QMetaObject>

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

bool TrafficTrace::start(const QString& path, qint64 maxFileBytes) {
    QString error;
    if (recording_) {
        // A file that cannot be opened must leave the trace that records as it was: tried on a
        // writer of its own before that trace is stopped.
        TraceShared probeShared;
        error = TraceWriter(probeShared).open(path, maxFileBytes);
        errorText_ = error;
        if (!error.isEmpty()) return false;
    }
    stop();
    writer_.run([&](TraceWriter& writer) { error = writer.open(path, maxFileBytes); });
    errorText_ = error;
    if (!error.isEmpty()) return false;
    recording_ = true;
    path_ = path;
    leftOutRecords_ = 0;
    leftOutBytes_ = 0;
    leftOutReported_.invalidate();
    recordEvent(QStringLiteral("trace started"));
    return true;
}

void TrafficTrace::stop() {
    if (!recording_) return;
    TraceRecord last;
    last.kind = TraceRecord::Kind::Event;
    last.text = QStringLiteral("trace stopped");
    // Said even when the queue is full, with what was left out before it.
    queue(std::move(last), true);
    recording_ = false;
    writer_.run([](TraceWriter& writer) { writer.close(); });
}

void TrafficTrace::recordBytes(TraceDirection direction, const QByteArray& bytes) {
    if (!recording_) return;
    TraceRecord record;
    record.direction = direction;
    record.bytes = bytes;
    queue(std::move(record));
}

void TrafficTrace::recordBlocks(TraceDirection direction, const QList<QByteArray>& blocks) {
    if (!recording_) return;
    TraceRecord record;
    record.direction = direction;
    record.blocks = blocks;
    queue(std::move(record));
}

void TrafficTrace::recordFrame(qint64 frameBytes, qint64 serialBytes) {
    if (!recording_) return;
    TraceRecord record;
    record.kind = TraceRecord::Kind::Frame;
    record.frameBytes = frameBytes;
    record.serialBytes = serialBytes;
    queue(std::move(record));
}

void TrafficTrace::recordEvent(const QString& text, const QByteArray& bytes) {
    if (!recording_) return;
    TraceRecord record;
    record.kind = TraceRecord::Kind::Event;
    record.text = text;
    record.bytes = bytes;
    queue(std::move(record));
}

void TrafficTrace::queue(TraceRecord&& record, bool always) {
    record.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
    const qint64 size = record.size();
    bool post = false;
    {
        Locked lock(shared_.mutex);
        // One record larger than the bound still goes when nothing else waits.
        const bool full =
            (shared_.queuedBytes > 0 && shared_.queuedBytes + size > maxQueuedBytes_) ||
            shared_.queue.size() >= static_cast<size_t>(kMaxQueuedRecords);
        if (full && !always) {
            leftOutRecords_ += 1;
            leftOutBytes_ += size;
        } else {
            record.leftOutRecords = leftOutRecords_;
            record.leftOutBytes = leftOutBytes_;
            leftOutRecords_ = 0;
            leftOutBytes_ = 0;
            shared_.queue.push_back(std::move(record));
            shared_.queuedBytes += size;
            post = !shared_.drainPosted && !shared_.held;
            if (post) shared_.drainPosted = true;
        }
    }
    if (post) writer_.post([](TraceWriter& writer) { writer.drain(); });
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
        if (held || shared_.drainPosted) return;
        shared_.drainPosted = true;
    }
    writer_.post([](TraceWriter& writer) { writer.drain(); });
}

}  // namespace quillmere
