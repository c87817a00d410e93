#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// The two small text files the program writes: one byte per character, every line ended by CR LF.

namespace quillmere {

// Reads up to `maxLines` lines. A line ends at CR LF, CR or LF, so that a file written by hand on
// any system reads as the lines it shows. The last line may lack its terminator; an empty file has
// no line.
QStringList readLines(QByteArrayView file, qsizetype maxLines);

// Each text, one byte per character, followed by CR LF.
QByteArray formatLines(const QStringList& lines);

}  // namespace quillmere
