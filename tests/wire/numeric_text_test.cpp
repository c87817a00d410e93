/*
 * Checks three readers of a number at the start of a text against one table. readLeadingNumber
 * gives a double, while readInt16 and readInt32 round that same reading and give no value once it
 * falls outside their type. Further tests push the double past its range and feed it digits
 * outside ASCII.
 */
#include "wire/numeric_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace quillmere {
namespace {

// A text, the double it reads as, and the integers it must give; std::nullopt marks a result
// outside the type.
struct Case {
    const char* text;
    double number;
    std::optional<qint16> int16;
    std::optional<qint32> int32;
};

// Whitespace is skipped anywhere, even inside the number. Reading stops at the first character
// that cannot continue it, and no digits reads as 0. Halves round to even: 32767.5 becomes 32768
// and leaves qint16, while -32768.5 becomes -32768 and stays in. &H and &O stop at a digit outside
// their base.
const Case kCases[] = {
    {"", 0, 0, 0},
    {"abc", 0, 0, 0},
    {".", 0, 0, 0},
    {"-", 0, 0, 0},
    {"3", 3, 3, 3},
    {" 3", 3, 3, 3},
    {"3x", 3, 3, 3},
    {"+7", 7, 7, 7},
    {"-1", -1, -1, -1},
    {"1 2", 12, 12, 12},
    {"\t4\n2\r", 42, 42, 42},
    {"- 1 . 5", -1.5, -2, -2},
    {".5", 0.5, 0, 0},
    {"5.", 5, 5, 5},
    {"1.2.3", 1.2, 1, 1},
    {"2.5", 2.5, 2, 2},
    {"3.5", 3.5, 4, 4},
    {"-2.5", -2.5, -2, -2},
    {"-3.5", -3.5, -4, -4},
    {"2.5000001", 2.5000001, 3, 3},
    {"1e3", 1000, 1000, 1000},
    {"1E+2", 100, 100, 100},
    {"15e-1", 1.5, 2, 2},
    {"1.5e1", 15, 15, 15},
    {"3e", 3, 3, 3},
    {"3e+", 3, 3, 3},
    {"3ex", 3, 3, 3},
    {"&H10", 16, 16, 16},
    {"&hff", 255, 255, 255},
    {"&HFFFF", 65535, std::nullopt, 65535},
    {"&H1G", 1, 1, 1},
    {"&H", 0, 0, 0},
    {"-&H10", -16, -16, -16},
    {"&O17", 15, 15, 15},
    {"&o78", 7, 7, 7},
    {"&X1", 0, 0, 0},
    {"32767", 32767, 32767, 32767},
    {"32767.5", 32767.5, std::nullopt, 32768},
    {"-32768", -32768, -32768, -32768},
    {"-32768.5", -32768.5, -32768, -32768},
    {"-32769", -32769, std::nullopt, -32769},
    {"70000", 70000, std::nullopt, 70000},
    {"2147483647", 2147483647.0, std::nullopt, 2147483647},
    {"2147483648", 2147483648.0, std::nullopt, std::nullopt},
    {"-2147483648", -2147483648.0, std::nullopt, -2147483647 - 1},
    {"-2147483649", -2147483649.0, std::nullopt, std::nullopt},
};

TEST(NumericText, Table) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const QString text = QString::fromLatin1(c.text);
        EXPECT_DOUBLE_EQ(readLeadingNumber(text), c.number);
        EXPECT_EQ(readInt16(text), c.int16);
        EXPECT_EQ(readInt32(text), c.int32);
    }
}

TEST(NumericText, OutOfRangeTextDoesNotBreakTheReading) {
    struct Extreme {
        QString text;
        double number;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Four hundred nines or a huge exponent overflow to infinity and leave both integers empty;
    // tiny values underflow to 0.
    const Extreme cases[] = {
        {QString(400, QLatin1Char('9')), inf},
        {QStringLiteral("-") + QString(400, QLatin1Char('9')), -inf},
        {QStringLiteral("1e999"), inf},
        {QStringLiteral("1e-999"), 0},
        {QStringLiteral("0.") + QString(400, QLatin1Char('0')) + QStringLiteral("1"), 0},
        {QStringLiteral("1e99999999999999999999"), inf},
        {QStringLiteral("&H") + QString(300, QLatin1Char('F')), inf},
    };
    for (const Extreme& c : cases) {
        SCOPED_TRACE(c.text.left(30).toStdString());
        EXPECT_DOUBLE_EQ(readLeadingNumber(c.text), c.number);
        if (std::isinf(c.number)) {
            EXPECT_EQ(readInt16(c.text), std::nullopt);
            EXPECT_EQ(readInt32(c.text), std::nullopt);
        } else {
            EXPECT_EQ(readInt32(c.text), 0);
        }
    }
}

// Digits outside ASCII end the reading like any other character.
TEST(NumericText, NonAsciiStopsTheReading) {
    EXPECT_EQ(readLeadingNumber(QString::fromUtf8("12\u00B3")), 12.0);
    EXPECT_EQ(readLeadingNumber(QString::fromUtf8("\u0663")),
              0.0);  // Arabic-Indic three is not a digit here
}

}  // namespace
}  // namespace quillmere
