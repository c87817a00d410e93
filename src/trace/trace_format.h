#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// The traffic trace's text, one record after another, each a header line and, for records that
// carry bytes, their dump:
//
//   2026-12-13 22:01:02.345 device -> quillmere 17 bytes
//     00000000  48 65 6c 6c 6f 0d 0a 00 01 02 03 04 05 06 07 08  Hello...........
//     00000010  ff                                               .
//   2026-12-13 22:01:02.447 quillmere -> companion frame of 85 bytes carrying 17 serial bytes
//   2026-12-13 22:01:02.500 companion -> quillmere 30 bytes
//     ...
//   2026-12-13 22:01:02.501 quillmere -> device 12 bytes
//     ...
//   2026-12-13 22:01:03.000 companion 127.0.0.1:40312 connected
//   2026-12-13 22:01:03.120 bad packet 9 bytes
//     00000000  ...
//   2026-12-13 22:01:04.000 left out 3 records, 12345 bytes
//
// A header line starts with the local time to the millisecond (23 characters, then one space),
// then one of:
//   `<from> -> <to> <N> bytes`   bytes that passed the line; from and to are `device`,
//                                `quillmere` or `companion`; `bytes` even for one
//   `quillmere -> companion frame of <F> bytes carrying <S> serial bytes`   a frame sent
//   `<text>` or `<text> <N> bytes`   an event, with the bytes it is about (line breaks and other
//                                control characters of the text become spaces)
//   `left out <R> records, <B> bytes`   what was not written just before this line (the disk did
//                                not keep up, or refused); frames count as records of no bytes
// A dump line starts with two spaces: the offset of its first byte (8 lowercase hex digits), two
// spaces, the bytes in lowercase hex separated by one space and padded with spaces to the width
// of 16 (47 characters), two spaces, and the same bytes as characters, 0x20..0x7e as they are and
// every other byte as '.'. Sixteen bytes a line; a record of no bytes has no dump lines. Every
// line ends with '\n'. A trace of nothing lost thus holds every byte once, in the order it went.

namespace quillmere {

enum class TraceDirection { FromDevice, ToDevice, FromCompanion, ToCompanion };

// One record as the program's thread queued it; made into text on the trace's thread.
struct TraceRecord {
    enum class Kind { Bytes, Frame, Event };

    Kind kind = Kind::Bytes;
    qint64 msecsSinceEpoch = 0;
    TraceDirection direction = TraceDirection::FromDevice;
    QByteArray bytes;          // Bytes, Event
    QList<QByteArray> blocks;  // Bytes kept in blocks, instead of `bytes`
    QString text;              // Event
    qint64 frameBytes = 0;     // Frame
    qint64 serialBytes = 0;    // Frame
    // Records left out just before this one, written as a line before it.
    qint64 leftOutRecords = 0;
    qint64 leftOutBytes = 0;

    // The raw bytes the record carries.
    qint64 size() const;
};

// Makes the trace's text. Keeps the local time of the last second it wrote, so that the time of
// a record costs a few characters' copy.
class TraceFormatter {
  public:
    // Appends the record's lines (the left-out line first, when it has one).
    void append(QByteArray& out, const TraceRecord& record);
    // Appends the record's left-out line, if any, and its header line, not its dump.
    void appendHeaders(QByteArray& out, const TraceRecord& record);
    // Appends a header line: the time, one space, the text, '\n'.
    void appendHeader(QByteArray& out, qint64 msecsSinceEpoch, QByteArrayView text);
    // Appends the dump lines of the blocks' bytes as if they were one, the first of them at
    // `firstOffset` (a multiple of 16 for a record dumped in pieces).
    static void appendDump(QByteArray& out, const QList<QByteArray>& blocks,
                           qint64 firstOffset = 0);
    static void appendDump(QByteArray& out, const QByteArray& bytes, qint64 firstOffset = 0);
    // The length of the dump of `size` bytes.
    static qsizetype dumpLength(qint64 size);

    static constexpr qsizetype kTimeLength = 23;      // yyyy-MM-dd HH:mm:ss.zzz
    static constexpr qsizetype kDumpLineLength = 78;  // a full line with its '\n'

  private:
    void appendTime(QByteArray& out, qint64 msecsSinceEpoch);

    qint64 cachedSecond_ = -1;
    char cachedTime_[20] = {};  // yyyy-MM-dd HH:mm:ss of cachedSecond_
};

// What a trace of these bytes names them: "device -> quillmere" and so on.
QByteArrayView traceDirectionText(TraceDirection direction);

}  // namespace quillmere
