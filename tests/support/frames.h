#pragma once

#include <QByteArray>
#include <QList>

namespace quillmere::test {

// The serial bursts carried by a stream of outbound frames (header, then "[n]" per byte).
// Text before the first header, or a malformed group, ends the parse: it returns what it read.
QList<QByteArray> parseFrames(const QByteArray& stream);

// A sound inbound packet for the payload: payload, checksum, marker.
QByteArray packet(const QByteArray& payload);

}  // namespace quillmere::test
