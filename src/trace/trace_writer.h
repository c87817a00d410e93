#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <deque>

#include "trace/guarded.h"
#include "trace/trace_format.h"
#include "wire/data_blocks.h"

namespace quillmere {

// What the traffic trace and its writing thread share.
struct TraceShared {
    mutable Mutex mutex;
    std::deque<TraceRecord> queue GUARDED_BY(mutex);
    // Raw bytes of the queued records.
    qint64 queuedBytes GUARDED_BY(mutex) = 0;
    // A drain is on its way to the thread: one at a time.
    bool drainPosted GUARDED_BY(mutex) = false;
    // Tests hold the writer to make the queue fill up.
    bool held GUARDED_BY(mutex) = false;
};

// The trace's writing thread: makes the queued records into text and appends it to the trace
// file, so that a slow or full disk never holds the program's thread. It keeps the file below its
// bound by moving it to FILE.1, notices the file being removed or renamed away and starts a new
// one, and counts what it could not write, so that the next record it writes says so. Every
// member runs on this thread.
class TraceWriter : public QObject {
    Q_OBJECT
  public:
    // Text is written in pieces of about this size.
    static constexpr qsizetype kBatchBytes = kDataBlockBytes;
    static constexpr qint64 kFailureReportMs = 60 * 1000;
    // A record of more bytes is made into text and written this many bytes at a time (about
    // five times as much text), so that a long burst never stands as text all at once.
    static constexpr qint64 kPieceRawBytes = 64 * 1024;
    static_assert(kPieceRawBytes % 16 == 0, "pieces end with whole dump lines");

    explicit TraceWriter(TraceShared& shared);
    ~TraceWriter() override;

    // Records into the file at `path` from now on, appended to what it holds: a file recorded
    // into before gets what is queued and "trace stopped" first, the new one "trace started" at
    // the time the start was asked for (records queued since without a trace before go after it).
    // Only a regular file is taken; one that cannot be used leaves the trace as it was. The reason
    // it cannot, or an empty text.
    QString start(const QString& path, qint64 maxFileBytes, qint64 askedAtMsecs);
    // Writes what is queued, held or not, and "trace stopped" after the records left out before
    // it, and closes the file: nothing is recorded until the next start.
    void close(qint64 leftOutRecords = 0, qint64 leftOutBytes = 0);
    // Writes what is queued, unless held.
    void drain();

  signals:
    // Something the user should hear of: the file cannot be written, was removed, ...
    void problem(const QString& description);

  private:
    void writeRecords(std::deque<TraceRecord>& queued);
    // Appends the text of `records` records carrying `bytes` raw bytes (left-out counts
    // included) to the file, or counts them as left out.
    void write(const char* data, qsizetype size, qint64 records, qint64 bytes);
    // Writes a record of many bytes piece by piece, whole into one file or not at all.
    void writeLarge(const TraceRecord& record);
    // The file is open at its path (opened again when it was removed or moved away).
    bool prepareFile();
    // 0, or the error that stopped the write.
    int writeAll(const char* data, qsizetype size);
    void writeFailed(qint64 sizeBefore, int code, qint64 records, qint64 bytes);
    void leaveOut(qint64 records, qint64 bytes) {
        leftOutRecords_ += records;
        leftOutBytes_ += bytes;
    }
    // Takes the records queued, held or not.
    std::deque<TraceRecord> takeQueue();
    bool openFile(QString* error, bool truncate = false);
    void closeFile();
    // False when the file at the path is no longer the one written (removed, renamed away).
    bool fileStillThere() const;
    void rotate();
    void reportFailure(const QString& description);

    TraceShared& shared_;
    TraceFormatter formatter_;
    QString path_;
    QByteArray encodedPath_;
    qint64 maxFileBytes_ = 0;
    int fd_ = -1;
    qint64 fileSize_ = 0;
    // Not written for a failed write since the last record written; said before the next.
    qint64 leftOutRecords_ = 0;
    qint64 leftOutBytes_ = 0;
    // The last write failed: a failure goes on, and is not reported again.
    bool failing_ = false;
    // A disk that is nearly full lets some writes through: the user hears of failures once in
    // kFailureReportMs, not once each.
    QElapsedTimer failureReported_;
};

}  // namespace quillmere
