/*
 * Parses a size such as "10M" into bytes: leading ASCII digits, then an optional K, M or G with an
 * optional "iB", applied as a left shift. It returns the bytes with an empty error, or 0 with a
 * reason.
 */
#include "wire/byte_size.h"

#include <limits>

namespace quillmere {

ByteSize readByteSize(QStringView text) {
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    const QStringView trimmed = text.trimmed();
    qsizetype digits = 0;
    qint64 number = 0;
    bool tooLarge = false;
    // ASCII digits only: QChar::isDigit() takes any script's.
    for (; digits < trimmed.size() && trimmed[digits] >= u'0' && trimmed[digits] <= u'9';
         ++digits) {
        const int digit = trimmed[digits].unicode() - u'0';
        // The value number * 10 + digit fits only while number <= (max - digit) / 10. Once the
        // value is too large the remaining digits are still consumed, so the unit is found after
        // them.
        tooLarge = tooLarge || number > (kLargest - digit) / 10;
        if (!tooLarge) number = number * 10 + digit;
    }
    const QStringView unit = trimmed.sliced(digits);
    int shift = 0;  // of the unit: 10 for K, 20 for M, 30 for G
    if (!unit.isEmpty()) {
        const QStringView rest = unit.sliced(1);
        // For example, "512k" gives shift 10 and "4MiB" gives shift 20. An unknown letter has
        // index -1, which gives shift 0 and is rejected below.
        if (rest.isEmpty() || rest.compare(QLatin1String("iB"), Qt::CaseInsensitive) == 0)
            shift = 10 * int(QStringLiteral("KMG").indexOf(unit.front().toUpper()) + 1);
    }
    if (digits == 0 || (!unit.isEmpty() && shift == 0))
        return {0, QStringLiteral("not a whole number of bytes, nor one with K, M or G")};
    if (tooLarge || number > (kLargest >> shift)) return {0, QStringLiteral("too large")};
    if (number == 0) return {0, QStringLiteral("no bytes at all")};
    return {number << shift, {}};
}

}  // namespace quillmere
