/*
 * Turns the text of a box into a number. Blanks are stripped and any non-ASCII character becomes a
 * byte that stops the reading. Then an optional sign is read, followed by either "&H"/"&O" digits
 * or a decimal mantissa with an optional exponent. The decimal part goes to from_chars, and where
 * that overflows or underflows the result is judged by its decimal exponent alone, giving infinity
 * or zero. The integer readers round the reading half to even and give nullopt when it is not
 * finite or out of range.
 */
#include "wire/numeric_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace quillmere {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int digitValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 99 is at or above every radix used, so readRadix stops at any byte that is not one of its
    // digits, '8' and '9' in octal included.
    return 99;
}

// Only ASCII can be part of a number; anything else becomes a byte that stops the reading.
std::string compacted(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == ' ' || u == '\t' || u == '\n' || u == '\r') continue;
        out.push_back(u < 0x80 ? static_cast<char>(u) : '\x7f');
    }
    return out;
}

// "&H" / "&O" digits as an unsigned magnitude: "&HFFFF" is 65535, never -1.
double readRadix(const std::string& s, std::size_t pos, int radix) {
    double value = 0;
    for (; pos < s.size(); ++pos) {
        const int d = digitValue(s[pos]);
        if (d >= radix) break;
        value = value * radix + d;
    }
    return value;
}

// Digits [. digits] [e [sign] digits] starting at `pos`; from_chars does the conversion since it
// ignores the process locale (a desktop locale may use "," as the decimal point).
double readDecimal(const std::string& s, std::size_t pos) {
    const std::size_t start = pos;
    std::size_t digits = 0;
    while (pos < s.size() && isDigit(s[pos])) ++pos, ++digits;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && isDigit(s[pos])) ++pos, ++digits;
    }
    if (digits == 0) return 0;  // "", ".", "+": no number

    const std::size_t mantissaEnd = pos;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        std::size_t e = pos + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
        // An exponent is taken only with a digit after it, so "12e" and "12e+" read as 12.
        if (e < s.size() && isDigit(s[e])) {
            while (e < s.size() && isDigit(s[e])) ++e;
            pos = e;
        }
    }

    double value = 0;
    // from_chars gets exactly the scanned range with the sign already consumed, since it would
    // refuse a leading '+'.
    const auto [end, ec] = std::from_chars(s.data() + start, s.data() + pos, value);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the decimal exponent of the leading digit tells.
        long long intDigits = 0;
        long long leadingZeros = 0;
        bool inFraction = false;
        bool seenNonZero = false;
        // Zeros before the first non-zero digit are counted in both parts. For "0.004e-400" that
        // gives 1 integer digit and 3 zeros, so the leading digit's position is 1 - 3 - 400 = -402
        // and the result is 0.
        for (std::size_t i = start; i < mantissaEnd; ++i) {
            if (s[i] == '.') {
                inFraction = true;
                continue;
            }
            if (!inFraction) ++intDigits;
            if (!seenNonZero && s[i] == '0')
                ++leadingZeros;
            else
                seenNonZero = true;
        }
        long long exponent = 0;
        if (pos > mantissaEnd) {
            std::size_t e = mantissaEnd + 1;
            const bool negative = s[e] == '-';
            if (s[e] == '+' || s[e] == '-') ++e;
            // The cap keeps a many-digit exponent from overflowing long long; it is already far
            // beyond any double's range.
            for (; e < pos && exponent < 1'000'000'000'000; ++e)
                exponent = exponent * 10 + (s[e] - '0');
            if (negative) exponent = -exponent;
        }
        const long long magnitude = intDigits - leadingZeros + exponent;
        return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return value;
}

double roundHalfEven(double x) {
    const double floor = std::floor(x);
    const double diff = x - floor;
    if (diff < 0.5) return floor;
    if (diff > 0.5) return floor + 1;
    // An exact half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2,
    // because fmod(-3, 2) is -1.
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

template <typename Int>
std::optional<Int> readInteger(const QString& text) {
    const double value = readLeadingNumber(text);
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = roundHalfEven(value);
    // The bound is checked after rounding, so 32767.4 fits qint16 while 32767.5 becomes 32768 and
    // is refused.
    if (rounded < static_cast<double>(std::numeric_limits<Int>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<Int>::max()))
        return std::nullopt;
    return static_cast<Int>(rounded);
}

}  // namespace

double readLeadingNumber(const QString& text) {
    const std::string s = compacted(text);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
    }

    double magnitude = 0;
    // The "&" prefix is checked after the sign, so "-&H10" reads -16, and "&H" with no digits
    // reads 0.
    if (pos + 1 < s.size() && s[pos] == '&' && (s[pos + 1] == 'H' || s[pos + 1] == 'h'))
        magnitude = readRadix(s, pos + 2, 16);
    else if (pos + 1 < s.size() && s[pos] == '&' && (s[pos + 1] == 'O' || s[pos + 1] == 'o'))
        magnitude = readRadix(s, pos + 2, 8);
    else
        magnitude = readDecimal(s, pos);
    // A negative sign is kept off a zero reading, so "-0" and "-x" give 0.0 rather than -0.0.
    return negative && magnitude != 0 ? -magnitude : magnitude;
}

std::optional<qint16> readInt16(const QString& text) {
    return readInteger<qint16>(text);
}

std::optional<qint32> readInt32(const QString& text) {
    return readInteger<qint32>(text);
}

}  // namespace quillmere
