/*
 * Checks readByteSize against one table of texts. Each case gives the byte count the text must
 * yield and the error it must report, with the count at 0 whenever the text is refused.
 */
#include "wire/byte_size.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(ByteSize, ReadsBytesAndBinaryUnitsAndRefusesTheRest) {
    // Every text that is neither a plain count nor a count with K, M or G gets this same message,
    // whatever is wrong with it.
    const QString unreadable =
        QStringLiteral("not a whole number of bytes, nor one with K, M or G");
    // The largest cases sit at the edge of qint64: 8589934591G is (2^33 - 1) * 2^30, just under
    // 2^63, while 8589934592G is exactly 2^63 and so too large.
    const struct {
        const char* text;
        qint64 bytes;  // 0 when refused
        QString error;
    } cases[] = {
        {"67108864", 67108864, {}},
        {"1", 1, {}},
        {" 4096\n", 4096, {}},
        {"10K", 10 << 10, {}},
        {"10k", 10 << 10, {}},
        {"10M", qint64{10} << 20, {}},
        {"10MiB", qint64{10} << 20, {}},
        {"10mib", qint64{10} << 20, {}},
        {"1G", qint64{1} << 30, {}},
        {"3GiB", qint64{3} << 30, {}},
        {"9223372036854775807", 9223372036854775807, {}},
        {"8589934591G", qint64{8589934591} << 30, {}},
        {"", 0, unreadable},
        {"   ", 0, unreadable},
        {"12x", 0, unreadable},
        {"x12", 0, unreadable},
        {"M", 0, unreadable},
        {"-5", 0, unreadable},
        {"+5", 0, unreadable},
        {"1.5M", 0, unreadable},
        {"10 M", 0, unreadable},
        {"10MB", 0, unreadable},
        {"10Mi", 0, unreadable},
        {"10T", 0, unreadable},
        {"0x10", 0, unreadable},
        {"\u0661\u0662", 0, unreadable},  // Arabic-Indic digits
        {"9223372036854775808", 0, QStringLiteral("too large")},
        {"99999999999999999999999", 0, QStringLiteral("too large")},
        {"8589934592G", 0, QStringLiteral("too large")},
        {"0", 0, QStringLiteral("no bytes at all")},
        {"0M", 0, QStringLiteral("no bytes at all")},
    };
    for (const auto& c : cases) {
        // fromUtf8 turns the escaped Arabic-Indic digits into real Unicode characters before they
        // are read.
        const ByteSize size = readByteSize(QString::fromUtf8(c.text));
        EXPECT_EQ(size.bytes, c.bytes) << '"' << c.text << '"';
        EXPECT_EQ(size.error, c.error) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace quillmere
