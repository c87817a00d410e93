#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// The two small text files the program writes: one byte per character, every line ended by CR LF.

namespace quillmere {

// Reads up to `maxLines` lines. A line ends at CR or at CR LF; a line feed that does not follow a
// CR belongs to the line. The last line may lack its terminator; an empty file has no line.
QStringList readLines(QByteArrayView file, qsizetype maxLines);

// Each text, one byte per character, followed by CR LF.
QByteArray formatLines(const QStringList& lines);

}  // namespace quillmere
