/*
 * Turns bytes into lines, one Latin-1 character per byte, reading at most maxLines, and lines back
 * into bytes with CR LF after each.
 */
#include "host/settings_text.h"

namespace quillmere {

QStringList readLines(QByteArrayView file, qsizetype maxLines) {
    QStringList lines;
    qsizetype pos = 0;
    while (pos < file.size() && lines.size() < maxLines) {
        qsizetype end = pos;
        while (end < file.size() && file[end] != '\r' && file[end] != '\n') ++end;
        lines.append(QString::fromLatin1(file.sliced(pos, end - pos)));
        pos = end + 1;
        // A CR followed by LF is one terminator, so "a\r\nb" gives two lines and no empty one
        // between them.
        if (end < file.size() && file[end] == '\r' && pos < file.size() && file[pos] == '\n') ++pos;
    }
    return lines;
}

QByteArray formatLines(const QStringList& lines) {
    QByteArray file;
    for (const QString& line : lines) {
        file += line.toLatin1();
        file += "\r\n";
    }
    return file;
}

}  // namespace quillmere
