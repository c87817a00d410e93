#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// Reading a number from a text the way every box of the program is read: blanks, tabs and line
// feeds anywhere are ignored, then the longest leading number is taken (sign, decimal digits with
// "." and an exponent, or "&H" hex / "&O" octal); a text that starts with no number reads 0.

namespace quillmere {

// The longest leading number of the text, as above; 0 where it starts with none.
double readLeadingNumber(const QString& text);

// The reading rounded to the nearest integer, halves to even; nullopt when it leaves the range.
std::optional<qint16> readInt16(const QString& text);
std::optional<qint32> readInt32(const QString& text);

}  // namespace quillmere
