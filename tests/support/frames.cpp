#include "support/frames.h"

#include "bridge/frame_codec.h"

namespace quillmere::test {

QList<QByteArray> parseFrames(const QByteArray& stream) {
    QList<QByteArray> bursts;
    qsizetype pos = 0;
    while (stream.mid(pos, kFrameHeader.size()) == kFrameHeader) {
        pos += kFrameHeader.size();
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
    return payload + Module1::PAQ_CHECKSUM(payload) + kPacketMarker.toByteArray();
}

}  // namespace quillmere::test
