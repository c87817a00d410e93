#include "trace/traffic_trace.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "support/fakes.h"
#include "support/test_access.h"
#include "support/wait.h"

namespace quillmere {
namespace {

using test::waitFor;

// One record of a trace file as read back by its documented layout.
struct Read {
    QDateTime time;
    QByteArray header;  // after the time
    QByteArray bytes;   // of its dump lines
};

// Reads a trace strictly: every line must be a header or a dump line of the record above it,
// offsets in a row, the characters column agreeing with the hex, and a byte count in the header
// agreeing with the dump.
QList<Read> readTrace(const QByteArray& text) {
    QList<Read> records;
    static const QRegularExpression headerLine(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) (.+)$"));
    const QList<QByteArray> lines = text.split('\n');
    EXPECT_TRUE(text.isEmpty() || text.endsWith('\n')) << "the last line is cut";
    for (qsizetype n = 0; n + 1 < lines.size(); ++n) {
        const QByteArray& line = lines[n];
        if (line.startsWith("  ")) {
            if (records.isEmpty()) {
                ADD_FAILURE() << "a dump line before any header: " << line.toStdString();
                continue;
            }
            QByteArray& bytes = records.last().bytes;
            const qsizetype count = line.size() - 61;
            bool ok = count >= 1 && count <= 16 && line.mid(10, 2) == "  " &&
                      line.mid(59, 2) == "  " && line.mid(2, 8).toLongLong(&ok, 16) == bytes.size();
            for (qsizetype i = 0; ok && i < 16; ++i) {
                const QByteArray pair = line.mid(12 + 3 * i, 2);
                if (i >= count) {
                    ok = pair == "  ";
                    continue;
                }
                const int c = pair.toInt(&ok, 16);
                const char shown = c >= 32 && c < 127 ? static_cast<char>(c) : '.';
                ok = ok && pair == pair.toLower() && line[61 + i] == shown;
                bytes.append(static_cast<char>(c));
            }
            EXPECT_TRUE(ok) << "line " << n + 1 << " is no dump line: " << line.toStdString();
            continue;
        }
        const QRegularExpressionMatch match = headerLine.match(QString::fromUtf8(line));
        if (!match.hasMatch()) {
            ADD_FAILURE() << "line " << n + 1 << " is no record: " << line.toStdString();
            continue;
        }
        records.append({QDateTime::fromString(match.captured(1), "yyyy-MM-dd HH:mm:ss.zzz"),
                        match.captured(2).toUtf8(),
                        {}});
    }
    static const QRegularExpression counted(QStringLiteral("(?<!frame of) (\\d+) bytes$"));
    for (const Read& record : records) {
        const QRegularExpressionMatch match = counted.match(QString::fromUtf8(record.header));
        if (match.hasMatch() && !record.header.startsWith("left out") &&
            !record.header.contains("frame of")) {
            EXPECT_EQ(match.captured(1).toLongLong(), record.bytes.size())
                << record.header.toStdString();
        }
    }
    return records;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using Lines = std::vector<std::string>;

Lines headers(const QList<Read>& records) {
    Lines out;
    for (const Read& record : records) out.push_back(record.header.toStdString());
    return out;
}

// What the records and their left-out lines account for: records and raw bytes.
struct Accounted {
    qint64 records = 0;
    qint64 bytes = 0;
};
Accounted accounted(const QList<Read>& records) {
    static const QRegularExpression leftOut(
        QStringLiteral("^left out (\\d+) records, (\\d+) bytes$"));
    Accounted total;
    for (const Read& record : records) {
        const QRegularExpressionMatch match = leftOut.match(QString::fromUtf8(record.header));
        if (match.hasMatch()) {
            total.records += match.captured(1).toLongLong();
            total.bytes += match.captured(2).toLongLong();
        } else {
            total.records += 1;
            total.bytes += record.bytes.size();
        }
    }
    return total;
}

QByteArray pattern(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed * 31) & 0xFF);
    return bytes;
}

// Starts the trace and waits for the outcome: why it failed, or an empty text.
QString startTrace(TrafficTrace& trace, const QString& path,
                   qint64 maxFileBytes = TrafficTrace::kDefaultMaxFileBytes) {
    auto outcome = std::make_shared<std::optional<QString>>();
    trace.start(path, maxFileBytes, [outcome](const QString& failure) { *outcome = failure; });
    waitFor([&] { return outcome->has_value(); });
    return outcome->value_or(QStringLiteral("no outcome"));
}

// Stops the trace and waits until its file is written and closed.
void stopTrace(TrafficTrace& trace) {
    trace.stop();
    TestAccess::syncTraceWriter(trace);
}

class TrafficTraceTest : public ::testing::Test {
  protected:
    TrafficTraceTest() { test::ensureApplication(); }
    QString tracePath() const { return dir_.filePath("trace.txt"); }

    QTemporaryDir dir_;
};

TEST_F(TrafficTraceTest, WritesEveryKindOfRecordInOrder) {
    TrafficTrace trace;
    const qint64 before = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    ASSERT_EQ(startTrace(trace, tracePath()), "");
    EXPECT_TRUE(trace.isRecording());
    EXPECT_EQ(trace.path(), tracePath());
    const QByteArray burst = pattern(300, 1);
    trace.recordBytes(TraceDirection::FromDevice, QByteArray("Hello\r\n", 7));
    trace.recordBlocks(TraceDirection::FromDevice,
                       {burst.first(5), burst.sliced(5, 200), {}, burst.sliced(205)});
    trace.recordFrame(85, 17);
    trace.recordBytes(TraceDirection::FromCompanion, pattern(30, 2));
    trace.recordBytes(TraceDirection::ToDevice, pattern(12, 3));
    trace.recordBytes(TraceDirection::ToCompanion, {});
    trace.recordEvent(QStringLiteral("companion 127.0.0.1:40312 connected"));
    trace.recordEvent(QStringLiteral("bad packet"), pattern(9, 4));
    stopTrace(trace);
    EXPECT_FALSE(trace.isRecording());
    trace.recordBytes(TraceDirection::FromDevice, "not recorded");
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const QList<Read> records = readTrace(contents(tracePath()));
    EXPECT_EQ(headers(records),
              (Lines{
                  "trace started",
                  "device -> quillmere 7 bytes",
                  "device -> quillmere 300 bytes",
                  "quillmere -> companion frame of 85 bytes carrying 17 serial bytes",
                  "companion -> quillmere 30 bytes",
                  "quillmere -> device 12 bytes",
                  "quillmere -> companion 0 bytes",
                  "companion 127.0.0.1:40312 connected",
                  "bad packet 9 bytes",
                  "trace stopped",
              }));
    ASSERT_EQ(records.size(), 10);
    EXPECT_EQ(records[1].bytes, QByteArray("Hello\r\n"));
    EXPECT_EQ(records[2].bytes, burst);
    EXPECT_EQ(records[4].bytes, pattern(30, 2));
    EXPECT_EQ(records[5].bytes, pattern(12, 3));
    EXPECT_EQ(records[8].bytes, pattern(9, 4));
    for (qsizetype i = 0; i < records.size(); ++i) {
        const qint64 at = records[i].time.toMSecsSinceEpoch();
        EXPECT_GE(at, before);
        EXPECT_LE(at, after);
        if (i > 0) {
            EXPECT_GE(at, records[i - 1].time.toMSecsSinceEpoch());
        }
    }
}

// A trace started again adds to the file: nothing of an earlier one is lost.
TEST_F(TrafficTraceTest, AppendsToTheFile) {
    {
        QFile file(tracePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("2026-01-01 00:00:00.000 earlier\n");
    }
    TrafficTrace trace;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(startTrace(trace, tracePath()), "");
        trace.recordBytes(TraceDirection::FromDevice, pattern(20, round));
    }
    stopTrace(trace);
    const QList<Read> records = readTrace(contents(tracePath()));
    EXPECT_EQ(headers(records),
              (Lines{"earlier", "trace started", "device -> quillmere 20 bytes", "trace stopped",
                     "trace started", "device -> quillmere 20 bytes", "trace stopped"}));
}

// Past its bound the file moves to FILE.1, replacing the one before; a record is never split.
TEST_F(TrafficTraceTest, MovesAsideAtItsBound) {
    constexpr qint64 kMax = 2000;
    TrafficTrace trace;
    ASSERT_EQ(startTrace(trace, tracePath(), kMax), "");
    Lines all = {"trace started"};
    for (int i = 0; i < 60; ++i) {
        trace.recordEvent(QStringLiteral("record %1").arg(i), pattern(i % 40, i));
        std::string header = "record " + std::to_string(i);
        // Appended, not `" " + text`: GCC 12 at -O3 takes that prepend for an overlapping copy.
        if (i % 40) header.append(" ").append(std::to_string(i % 40)).append(" bytes");
        all.push_back(header);
        if (i % 7 == 0) TestAccess::syncTraceWriter(trace);  // written in several pieces
    }
    all.push_back("trace stopped");
    stopTrace(trace);

    const QByteArray older = contents(tracePath() + ".1");
    const QByteArray newer = contents(tracePath());
    EXPECT_FALSE(QFile::exists(tracePath() + ".2"));
    EXPECT_LE(older.size(), kMax);
    EXPECT_LE(newer.size(), kMax);
    // The two files hold the last records, in order, with none missing between them.
    Lines kept = headers(readTrace(older));
    const Lines newerHeaders = headers(readTrace(newer));
    ASSERT_GT(kept.size(), 2u);
    ASSERT_GT(newerHeaders.size(), 0u);
    kept.insert(kept.end(), newerHeaders.begin(), newerHeaders.end());
    EXPECT_LT(kept.size(), all.size());  // the first ones went with an earlier FILE.1
    EXPECT_EQ(kept, Lines(all.end() - static_cast<std::ptrdiff_t>(kept.size()), all.end()));
    // What is past the bound moves, not what would still fit.
    EXPECT_GT(older.size() + readTrace(newer).value(0).header.size() + 24, kMax);
}

// The trace holds everything that passed the line: a file it makes, the first or one after the
// move, is the user's alone.
TEST_F(TrafficTraceTest, FilesItMakesAreReadableByTheUserAlone) {
    TrafficTrace trace;
    ASSERT_EQ(startTrace(trace, tracePath(), 200), "");
    for (int i = 0; i < 20; ++i)
        trace.recordEvent(QStringLiteral("record %1").arg(i), pattern(30, i));
    stopTrace(trace);
    for (const QString& path : {tracePath(), tracePath() + ".1"}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(QFile::exists(path));
        EXPECT_EQ(QFile::permissions(path) &
                      (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                  QFile::Permissions());
    }
}

// A record larger than the bound is written whole, alone in its file; a long one is made into
// text piece by piece, and reads the same.
TEST_F(TrafficTraceTest, ALargeRecordIsNotSplit) {
    for (const qsizetype size : {1000, 200 * 1024 + 7}) {
        SCOPED_TRACE(size);
        QFile::remove(tracePath());
        QFile::remove(tracePath() + ".1");
        const QByteArray bytes = pattern(size, 9);
        QList<QByteArray> blocks;
        for (qsizetype at = 0; at < size; at += 999) blocks.append(bytes.mid(at, 999));
        blocks.insert(1, QByteArray());
        TrafficTrace trace;
        ASSERT_EQ(startTrace(trace, tracePath(), 500), "");
        trace.recordBytes(TraceDirection::FromDevice, bytes);
        trace.recordBlocks(TraceDirection::ToDevice, blocks);
        trace.recordEvent(QStringLiteral("after"));
        stopTrace(trace);
        const QByteArray size_text = QByteArray::number(size);
        const QList<Read> older = readTrace(contents(tracePath() + ".1"));
        EXPECT_EQ(headers(older),
                  (Lines{"quillmere -> device " + size_text.toStdString() + " bytes"}));
        EXPECT_TRUE(older.value(0).bytes == bytes);
        EXPECT_EQ(headers(readTrace(contents(tracePath()))), (Lines{"after", "trace stopped"}));
    }
}

// With the writer held, records past the queue's bound are left out, counted, and said before
// the next record written: the file and its left-out lines account for every byte.
TEST_F(TrafficTraceTest, LeftOutRecordsAreCounted) {
    TrafficTrace trace(nullptr, 350);
    QStringList problems;
    QObject::connect(&trace, &TrafficTrace::problem, [&](const QString& p) { problems << p; });
    ASSERT_EQ(startTrace(trace, tracePath()), "");
    TestAccess::holdTraceWriter(trace, true);
    for (int i = 0; i < 10; ++i) trace.recordBytes(TraceDirection::FromCompanion, pattern(100, i));
    trace.recordFrame(500, 100);  // no bytes: it still fits
    TestAccess::holdTraceWriter(trace, false);
    ASSERT_TRUE(waitFor([&] { return contents(tracePath()).count(" 100 bytes\n") == 3; }));
    trace.recordBytes(TraceDirection::ToDevice, pattern(5, 0));
    stopTrace(trace);

    const QList<Read> records = readTrace(contents(tracePath()));
    EXPECT_EQ(headers(records),
              (Lines{
                  "trace started",
                  "companion -> quillmere 100 bytes",
                  "companion -> quillmere 100 bytes",
                  "companion -> quillmere 100 bytes",
                  "left out 7 records, 700 bytes",
                  "quillmere -> companion frame of 500 bytes carrying 100 serial bytes",
                  "quillmere -> device 5 bytes",
                  "trace stopped",
              }));
    EXPECT_EQ(records.value(3).bytes, pattern(100, 2));
    const Accounted total = accounted(records);
    EXPECT_EQ(total.records, 1 + 10 + 1 + 1 + 1);
    EXPECT_EQ(total.bytes, 10 * 100 + 5);
    ASSERT_TRUE(waitFor([&] { return !problems.isEmpty(); }));
    EXPECT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.value(0).contains("left out")) << problems.value(0).toStdString();
}

// What is left out when stopping is said by the last line.
TEST_F(TrafficTraceTest, LeftOutBeforeStoppingIsSaid) {
    TrafficTrace trace(nullptr, 100);
    ASSERT_EQ(startTrace(trace, tracePath()), "");
    TestAccess::holdTraceWriter(trace, true);
    trace.recordBytes(TraceDirection::FromDevice, pattern(100, 1));
    trace.recordBytes(TraceDirection::FromDevice, pattern(60, 2));
    trace.recordBytes(TraceDirection::FromDevice, pattern(70, 3));
    stopTrace(trace);
    const QList<Read> records = readTrace(contents(tracePath()));
    EXPECT_EQ(headers(records), (Lines{"trace started", "device -> quillmere 100 bytes",
                                       "left out 2 records, 130 bytes", "trace stopped"}));
}

// Only a regular file is taken: a FIFO nobody reads would hold the writer, a device would take the
// text for its own, a link could lead anywhere.
TEST_F(TrafficTraceTest, AnUnwritablePathIsRefusedWithTheReason) {
    const QString fifo = dir_.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir_.filePath("link");
    ASSERT_TRUE(QFile::link(dir_.filePath("elsewhere.txt"), link));
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {dir_.filePath("missing/trace.txt"), "No such file or directory"},
        {dir_.path(), "Is a directory"},
        {QString(), "No such file or directory"},
        {fifo, "it is a FIFO, not a regular file"},
        {QStringLiteral("/dev/null"), "it is a character device, not a regular file"},
        {link, "it is a symbolic link, not a regular file"},
    };
    for (const auto& c : cases) {
        for (const bool wasRecording : {false, true}) {
            SCOPED_TRACE(c.path.toStdString() + (wasRecording ? ", while recording" : ""));
            QFile::remove(tracePath());
            TrafficTrace trace;
            if (wasRecording) {
                ASSERT_EQ(startTrace(trace, tracePath()), "");
                trace.recordBytes(TraceDirection::FromDevice, "before");
            }
            EXPECT_EQ(startTrace(trace, c.path),
                      QStringLiteral("cannot open the trace file %1: %2").arg(c.path, c.reason));
            // A trace that was recording goes on into its file, not stopped on the way.
            EXPECT_EQ(trace.isRecording(), wasRecording);
            trace.recordBytes(TraceDirection::FromDevice, "after");  // nothing fails either way
            if (!wasRecording) continue;
            EXPECT_EQ(trace.path(), tracePath());
            stopTrace(trace);
            EXPECT_EQ(headers(readTrace(contents(tracePath()))),
                      (Lines{"trace started", "device -> quillmere 6 bytes",
                             "device -> quillmere 5 bytes", "trace stopped"}));
        }
    }
}

// Starting and stopping hand the work to the trace's thread and return: a disk that does not
// answer holds neither, and the outcome comes once the thread gets to it.
TEST_F(TrafficTraceTest, StartAndStopNeverWaitForTheWriter) {
    TrafficTrace trace;
    ASSERT_EQ(startTrace(trace, tracePath()), "");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> writerFree = false;
    TestAccess::onTraceWriter(trace, [released] { released.wait(); });
    std::thread disk([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        writerFree = true;
        release.set_value();
    });

    auto outcome = std::make_shared<std::optional<QString>>();
    const QString second = dir_.filePath("second.txt");
    trace.start(second, TrafficTrace::kDefaultMaxFileBytes,
                [outcome](const QString& failure) { *outcome = failure; });
    trace.recordEvent(QStringLiteral("while the disk hangs"));
    trace.stop();
    EXPECT_FALSE(writerFree) << "start or stop waited for the writer";
    EXPECT_FALSE(outcome->has_value());
    EXPECT_FALSE(trace.isRecording());

    EXPECT_TRUE(waitFor([&] { return outcome->has_value(); }));
    disk.join();
    EXPECT_EQ(outcome->value_or("none"), "");
    EXPECT_FALSE(trace.isRecording()) << "stopped after it was started";
    TestAccess::syncTraceWriter(trace);
    EXPECT_EQ(headers(readTrace(contents(tracePath()))),
              (Lines{"trace started", "while the disk hangs", "trace stopped"}));
    EXPECT_EQ(headers(readTrace(contents(second))), (Lines{"trace started", "trace stopped"}));
}

// A trace file removed or renamed while recording is noticed, said, and started anew.
TEST_F(TrafficTraceTest, AFileTakenAwayIsStartedAnew) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "renamed" : "removed");
        QFile::remove(tracePath());
        TrafficTrace trace;
        QStringList problems;
        QObject::connect(&trace, &TrafficTrace::problem, [&](const QString& p) { problems << p; });
        ASSERT_EQ(startTrace(trace, tracePath()), "");
        trace.recordEvent(QStringLiteral("first"));
        ASSERT_TRUE(waitFor([&] { return contents(tracePath()).contains("first"); }));
        const QString away = dir_.filePath("away.txt");
        QFile::remove(away);
        const QByteArray from = QFile::encodeName(tracePath());
        ASSERT_EQ(moved ? ::rename(from, QFile::encodeName(away)) : ::unlink(from), 0);
        trace.recordEvent(QStringLiteral("second"));
        ASSERT_TRUE(waitFor([&] { return !problems.isEmpty(); }));
        stopTrace(trace);
        EXPECT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems.value(0).contains(tracePath())) << problems.value(0).toStdString();
        EXPECT_EQ(headers(readTrace(contents(tracePath()))), (Lines{"second", "trace stopped"}));
        if (moved) {
            EXPECT_EQ(headers(readTrace(contents(away))), (Lines{"trace started", "first"}));
        }
    }
}

// A small file system of its own, in a mount namespace of this thread (and the threads it
// starts), so that the disk fills for real.
class SmallDisk {
  public:
    explicit SmallDisk(const QString& where, const char* size) : where_(QFile::encodeName(where)) {
        if (unshare(CLONE_NEWNS) != 0) {
            reason_ = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason_ = std::string("private mounts: ") + std::strerror(errno);
            return;
        }
        const std::string options = std::string("size=") + size;
        if (mount("tmpfs", where_.constData(), "tmpfs", 0, options.c_str()) != 0) {
            reason_ = std::string("mount tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) umount2(where_.constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

  private:
    QByteArray where_;
    bool mounted_ = false;
    std::string reason_;
};

// A full disk leaves records out, says so once, and recording goes on once there is room.
TEST_F(TrafficTraceTest, AFullDiskLeavesOutAndGoesOn) {
    const QString where = dir_.filePath("disk");
    ASSERT_TRUE(QDir().mkpath(where));
    SmallDisk disk(where, "64k");
    if (!disk.mounted()) GTEST_SKIP() << "no small file system to fill: " << disk.reason();
    const QString path = where + "/trace.txt";
    {
        QFile ballast(where + "/ballast");
        ASSERT_TRUE(ballast.open(QIODevice::WriteOnly));
        ASSERT_EQ(ballast.write(QByteArray(32 * 1024, 'b')), 32 * 1024);
    }
    TrafficTrace trace;
    QStringList problems;
    QObject::connect(&trace, &TrafficTrace::problem, [&](const QString& p) { problems << p; });
    ASSERT_EQ(startTrace(trace, path), "");
    qint64 bytes = 0;
    int records = 1;  // started
    // A long burst, written piece by piece, that cannot fit.
    trace.recordBytes(TraceDirection::FromCompanion, pattern(100 * 1024, 5));
    bytes += 100 * 1024;
    ++records;
    for (int i = 0; i < 120; ++i) {
        trace.recordBytes(TraceDirection::FromDevice, pattern(97 + i, i));
        bytes += 97 + i;
        ++records;
        if (i % 10 == 0) TestAccess::syncTraceWriter(trace);  // written in several pieces
    }
    // More than the room a failed write leaves in the file's last page.
    trace.recordEvent(QStringLiteral("still full"), pattern(4096, 7));
    bytes += 4096;
    ++records;
    TestAccess::syncTraceWriter(trace);
    ASSERT_TRUE(waitFor([&] { return !problems.isEmpty(); }));
    ASSERT_TRUE(QFile::remove(where + "/ballast"));
    trace.recordBytes(TraceDirection::ToDevice, pattern(33, 1));
    bytes += 33;
    ++records;
    stopTrace(trace);
    ++records;
    EXPECT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
    EXPECT_TRUE(problems.value(0).contains("No space left on device"))
        << problems.value(0).toStdString();

    const QList<Read> read = readTrace(contents(path));
    const Accounted total = accounted(read);
    EXPECT_EQ(total.records, records);
    EXPECT_EQ(total.bytes, bytes);
    const Lines all = headers(read);
    ASSERT_GE(all.size(), 3u);
    const Lines last(all.end() - 3, all.end());
    EXPECT_EQ(last[0].rfind("left out ", 0), 0u) << last[0];
    EXPECT_EQ(last[1], "quillmere -> device 33 bytes");
    EXPECT_EQ(last[2], "trace stopped");
    EXPECT_EQ(read.value(read.size() - 2).bytes, pattern(33, 1));
}

}  // namespace
}  // namespace quillmere
