#include "trace/trace_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <cerrno>

namespace quillmere {

TraceWriter::TraceWriter(TraceShared& shared) : shared_(shared) {}

TraceWriter::~TraceWriter() {
    closeFile();
}

namespace {

TraceRecord eventRecord(const char* text) {
    TraceRecord record;
    record.kind = TraceRecord::Kind::Event;
    record.text = QString::fromLatin1(text);
    record.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
    return record;
}

// What a file that is not a regular one is, for the reason it is refused.
QString notRegular(mode_t mode) {
    if (S_ISDIR(mode)) return qt_error_string(EISDIR);
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISLNK(mode)  ? "a symbolic link"
                                        : "something else";
    return QStringLiteral("it is %1, not a regular file").arg(QLatin1String(kind));
}

// Opens a regular file for writing, or says why not. Nothing else is opened, and nothing waits:
// a FIFO without a reader would hold the writer for ever, a device could take what is written for
// commands, and a link could lead anywhere.
int openRegularFile(const QByteArray& path, bool truncate, QString* reason) {
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *reason = notRegular(st.st_mode);
        return -1;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY |
                      (truncate ? O_TRUNC : O_APPEND);
    // It holds everything that passed the line: readable by the user alone.
    const int fd = ::open(path.constData(), flags, 0600);
    if (fd < 0) {
        *reason = qt_error_string(errno);
        return -1;
    }
    // Swapped in after the look above.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *reason = notRegular(st.st_mode);
        ::close(fd);
        return -1;
    }
    return fd;
}

QString cannotOpen(const QString& path, const QString& reason) {
    return QStringLiteral("cannot open the trace file %1: %2").arg(path, reason);
}

qint64 sizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

}  // namespace

QString TraceWriter::start(const QString& path, qint64 maxFileBytes, qint64 askedAtMsecs) {
    const QByteArray encoded = QFile::encodeName(path);
    QString reason;
    const int fd = openRegularFile(encoded, false, &reason);
    if (fd < 0) return cannotOpen(path, reason);
    // What was queued for the trace before ends it; without one, it is this one's.
    if (!path_.isEmpty()) close();
    fd_ = fd;
    fileSize_ = sizeOf(fd_);  // the trace before may have ended in the same file
    path_ = path;
    encodedPath_ = encoded;
    maxFileBytes_ = maxFileBytes;
    leftOutRecords_ = 0;
    leftOutBytes_ = 0;
    failing_ = false;
    failureReported_.invalidate();
    std::deque<TraceRecord> first;
    first.push_back(eventRecord("trace started"));
    first.back().msecsSinceEpoch = askedAtMsecs;
    writeRecords(first);
    return {};
}

bool TraceWriter::openFile(QString* error, bool truncate) {
    QString reason;
    fd_ = openRegularFile(encodedPath_, truncate, &reason);
    if (fd_ < 0) {
        *error = cannotOpen(path_, reason);
        return false;
    }
    fileSize_ = sizeOf(fd_);
    return true;
}

void TraceWriter::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::deque<TraceRecord> TraceWriter::takeQueue() {
    std::deque<TraceRecord> records;
    Locked lock(shared_.mutex);
    records.swap(shared_.queue);
    shared_.queuedBytes = 0;
    return records;
}

void TraceWriter::close(qint64 leftOutRecords, qint64 leftOutBytes) {
    std::deque<TraceRecord> records = takeQueue();
    if (!path_.isEmpty()) {
        records.push_back(eventRecord("trace stopped"));
        records.back().leftOutRecords = leftOutRecords;
        records.back().leftOutBytes = leftOutBytes;
    }
    writeRecords(records);
    closeFile();
    path_.clear();
    encodedPath_.clear();
}

void TraceWriter::drain() {
    std::deque<TraceRecord> records;
    {
        Locked lock(shared_.mutex);
        shared_.drainPosted = false;
        if (shared_.held) return;
        records.swap(shared_.queue);
        shared_.queuedBytes = 0;
    }
    writeRecords(records);
}

void TraceWriter::writeRecords(std::deque<TraceRecord>& queued) {
    QByteArray batch;
    qint64 batchRecords = 0;
    qint64 batchBytes = 0;
    for (TraceRecord& record : queued) {
        // What failed to be written is said before the next record.
        record.leftOutRecords += leftOutRecords_;
        record.leftOutBytes += leftOutBytes_;
        leftOutRecords_ = 0;
        leftOutBytes_ = 0;
        if (record.size() > kPieceRawBytes) {
            write(batch.constData(), batch.size(), batchRecords, batchBytes);
            batch.clear();
            batchRecords = 0;
            batchBytes = 0;
            writeLarge(record);
            record = TraceRecord{};
            continue;
        }
        const qsizetype before = batch.size();
        formatter_.append(batch, record);
        const qint64 records = 1 + record.leftOutRecords;
        const qint64 bytes = record.size() + record.leftOutBytes;
        // Past the bound the file moves aside first; a record is never split between files.
        if (fileSize_ + batch.size() > maxFileBytes_ && fileSize_ + before > 0) {
            write(batch.constData(), before, batchRecords, batchBytes);
            rotate();
            batch.remove(0, before);
            batchRecords = 0;
            batchBytes = 0;
        }
        batchRecords += records;
        batchBytes += bytes;
        if (batch.size() >= kBatchBytes) {
            write(batch.constData(), batch.size(), batchRecords, batchBytes);
            batch.clear();
            batchRecords = 0;
            batchBytes = 0;
        }
        // Let go of the record's bytes as soon as they are text.
        record = TraceRecord{};
    }
    if (!batch.isEmpty()) write(batch.constData(), batch.size(), batchRecords, batchBytes);
}

bool TraceWriter::fileStillThere() const {
    struct stat open {};
    struct stat named {};
    if (::fstat(fd_, &open) != 0 || open.st_nlink == 0) return false;
    if (::stat(encodedPath_.constData(), &named) != 0) return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool TraceWriter::prepareFile() {
    if (path_.isEmpty()) return false;  // not recording
    if (fd_ >= 0 && !fileStillThere()) {
        closeFile();
        QString error;
        if (openFile(&error)) {
            emit problem(QStringLiteral("the trace file %1 was removed or moved away; a new one "
                                        "is started")
                             .arg(path_));
        } else {
            reportFailure(error);
        }
    } else if (fd_ < 0) {
        QString error;
        if (!openFile(&error)) reportFailure(error);
    }
    return fd_ >= 0;
}

int TraceWriter::writeAll(const char* data, qsizetype size) {
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

void TraceWriter::writeFailed(qint64 sizeBefore, int code, qint64 records, qint64 bytes) {
    // Whole records or nothing: what part of them went is taken back. Should that fail too, the
    // file keeps a cut record, still counted as left out.
    if (::ftruncate(fd_, sizeBefore) != 0) fileSize_ = sizeBefore;
    leaveOut(records, bytes);
    reportFailure(QStringLiteral("cannot write the trace file %1: %2; records are left out until "
                                 "it can be written")
                      .arg(path_, qt_error_string(code)));
}

void TraceWriter::write(const char* data, qsizetype size, qint64 records, qint64 bytes) {
    if (size <= 0) return;
    if (!prepareFile()) {
        leaveOut(records, bytes);
        return;
    }
    const int code = writeAll(data, size);
    if (code != 0) {
        writeFailed(fileSize_, code, records, bytes);
        return;
    }
    fileSize_ += size;
    failing_ = false;
}

void TraceWriter::writeLarge(const TraceRecord& record) {
    QByteArray text;
    formatter_.appendHeaders(text, record);
    const qint64 size = record.size();
    const qint64 records = 1 + record.leftOutRecords;
    const qint64 bytes = size + record.leftOutBytes;
    const qint64 total = text.size() + TraceFormatter::dumpLength(size);
    if (fileSize_ > 0 && fileSize_ + total > maxFileBytes_) rotate();
    if (!prepareFile()) {
        leaveOut(records, bytes);
        return;
    }
    const QList<QByteArray> blocks = record.blocks.isEmpty() ? QList{record.bytes} : record.blocks;
    int code = writeAll(text.constData(), text.size());
    qsizetype block = 0;
    qsizetype inBlock = 0;
    for (qint64 offset = 0; code == 0 && offset < size; offset += kPieceRawBytes) {
        // The next piece of the bytes, as views of the blocks it spans.
        QList<QByteArray> piece;
        for (qint64 wanted = qMin(kPieceRawBytes, size - offset); wanted > 0;) {
            const QByteArray& from = blocks[block];
            const qsizetype n = static_cast<qsizetype>(qMin<qint64>(wanted, from.size() - inBlock));
            if (n > 0) piece.append(QByteArray::fromRawData(from.constData() + inBlock, n));
            inBlock += n;
            wanted -= n;
            if (inBlock == from.size()) {
                ++block;
                inBlock = 0;
            }
        }
        text.clear();
        TraceFormatter::appendDump(text, piece, offset);
        code = writeAll(text.constData(), text.size());
    }
    if (code != 0) {
        writeFailed(fileSize_, code, records, bytes);
        return;
    }
    fileSize_ += total;
    failing_ = false;
}

void TraceWriter::rotate() {
    closeFile();
    const QByteArray older = encodedPath_ + ".1";
    const bool moved = ::rename(encodedPath_.constData(), older.constData()) == 0;
    const int code = errno;
    QString error;
    // A file that cannot be moved aside starts again empty rather than grow without bound.
    if (!openFile(&error, !moved)) {
        reportFailure(error);
    } else if (!moved) {
        emit problem(QStringLiteral("cannot move the trace file %1 to %1.1: %2; it starts again "
                                    "empty")
                         .arg(path_, qt_error_string(code)));
    }
}

void TraceWriter::reportFailure(const QString& description) {
    const bool again =
        failing_ || (failureReported_.isValid() && !failureReported_.hasExpired(kFailureReportMs));
    failing_ = true;
    if (again) return;
    failureReported_.start();
    emit problem(description);
}

}  // namespace quillmere
