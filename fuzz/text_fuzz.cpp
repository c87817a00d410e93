// Reading numbers from box texts, and the settings file reader.
//
// Input: byte 0 picks the line limit for readLines (0..7) and the byte that separates lines for the
// round trip; the rest is the text, read as Latin-1 (one byte per character, as the files are) and
// as UTF-8 (as a box may hold it).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host/settings_text.h"
#include "wire/numeric_text.h"

using namespace quillmere;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "text_fuzz: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

// inRange admits numbers up to half a unit beyond the type's limits, while clearlyInRange excludes
// exactly that boundary. For qint16, 32767.5 is in inRange but not clearlyInRange, so the reader
// may return a value or nullopt. 32768 is outside both, so the reader must return nullopt.
template <typename Int>
void checkInteger(std::optional<Int> value, double number) {
    const bool inRange = std::isfinite(number) &&
                         number >= static_cast<double>(std::numeric_limits<Int>::min()) - 0.5 &&
                         number <= static_cast<double>(std::numeric_limits<Int>::max()) + 0.5;
    const bool clearlyInRange =
        std::isfinite(number) &&
        number > static_cast<double>(std::numeric_limits<Int>::min()) - 0.5 &&
        number < static_cast<double>(std::numeric_limits<Int>::max()) + 0.5;
    if (clearlyInRange) check(value.has_value(), "a number within range reads as out of range");
    if (!inRange) check(!value.has_value(), "a number out of range reads as an integer");
    // Any value that is read must lie within half a unit of the number, so 2.4 may read as 2 but
    // never as 3.
    if (value)
        check(std::fabs(static_cast<double>(*value) - number) <= 0.5,
              "integer too far from the number");
}

void checkNumber(const QString& text) {
    const double number = readLeadingNumber(text);
    // readLeadingNumber must give a number, never NaN, for any text at all.
    check(!std::isnan(number), "reading is not a number");
    const std::optional<qint16> int16 = readInt16(text);
    const std::optional<qint32> int32 = readInt32(text);
    checkInteger(int16, number);
    checkInteger(int32, number);
    // Where the number fits in 16 bits, both readers must succeed and agree. A 16-bit reading
    // always implies an equal 32-bit reading.
    if (int16) check(int32 && *int32 == *int16, "16-bit and 32-bit readings differ");
    if (int32 && *int32 >= std::numeric_limits<qint16>::min() &&
        *int32 <= std::numeric_limits<qint16>::max())
        check(int16 && *int16 == *int32, "a 16-bit value is only read as 32-bit");

    // Blanks anywhere are ignored.
    QString spaced;
    // Puts a space after every character and a tab before the whole text, so "12" becomes "\t1 2
    // ", and the reading must be unchanged.
    for (const QChar ch : text) {
        spaced += ch;
        spaced += QLatin1Char(' ');
    }
    check(readLeadingNumber(QLatin1String("\t") + spaced) == number, "blanks change the reading");
}

void checkLines(QByteArrayView file, qsizetype maxLines, char separator) {
    const QStringList lines = readLines(file, maxLines);
    // With maxLines 0, readLines must return no lines at all.
    check(lines.size() <= maxLines, "more lines than asked for");
    for (const QString& line : lines)
        check(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')),
              "a line holds its terminator");
    // The lines read must survive formatLines followed by readLines unchanged.
    check(readLines(formatLines(lines), maxLines) == lines, "lines read back differently");

    // Texts without CR or LF survive writing and reading.
    QStringList texts;
    // Builds texts from the fuzz bytes split on the chosen separator, with every CR and LF
    // removed. Each text then forms a line that formatLines and readLines must carry through
    // exactly.
    for (QByteArray text : file.toByteArray().split(separator)) {
        text.replace('\r', QByteArrayView());
        text.replace('\n', QByteArrayView());
        texts.append(QString::fromLatin1(text));
    }
    const QByteArray written = formatLines(texts);
    check(readLines(written, texts.size()) == texts, "round trip changed the lines");
    // A limit must keep the first maxLines texts and drop the rest.
    check(readLines(written, maxLines) == texts.mid(0, maxLines), "a line limit changed the lines");
    // Reading and then writing again must give back the very same bytes.
    check(formatLines(readLines(written, texts.size())) == written, "round trip changed the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The low three bits give maxLines 0..7 and the upper five bits give the separator 0..31. For
    // example, 0x4B gives maxLines 3 and separator 9, a tab.
    const qsizetype maxLines = data[0] % 8;
    const char separator = static_cast<char>(data[0] >> 3);  // a control character
    const QByteArrayView text(reinterpret_cast<const char*>(data) + 1,
                              static_cast<qsizetype>(size - 1));

    // The same bytes are checked twice, once as Latin-1 and once as UTF-8.
    checkNumber(QString::fromLatin1(text));
    checkNumber(QString::fromUtf8(text));
    checkLines(text, maxLines, separator);
    return 0;
}
