#include "support/frames.h"

namespace quillmere::test {

namespace {

// The network format as the companion knows it, written out here rather than taken from the
// program, so that the end-to-end tests also catch a wrong byte in the program's own constants.
const QByteArray kHeader(
    "\xDD\xFE"
    "QELSA"
    "\x01\xFE\xDE",
    10);
const QByteArray kMarker("{PAQ_Korvenstaler}");

// The byte sum in upper-case hex, padded to four digits or cut to its first four.
QByteArray checksum(const QByteArray& payload) {
    qint64 sum = 0;
    for (char byte : payload) sum += static_cast<unsigned char>(byte);
    return QByteArray::number(sum, 16).toUpper().rightJustified(4, '0').left(4);
}

}  // namespace

QList<QByteArray> parseFrames(const QByteArray& stream) {
    QList<QByteArray> bursts;
    qsizetype pos = 0;
    while (stream.mid(pos, kHeader.size()) == kHeader) {
        pos += kHeader.size();
        QByteArray burst;
        while (pos < stream.size() && stream[pos] == '[') {
            const qsizetype close = stream.indexOf(']', pos);
            if (close < 0) return bursts;
            burst += char(stream.mid(pos + 1, close - pos - 1).toInt());
            pos = close + 1;
        }
        bursts.append(burst);
    }
    return bursts;
}

QByteArray packet(const QByteArray& payload) {
    return payload + checksum(payload) + kMarker;
}

}  // namespace quillmere::test
