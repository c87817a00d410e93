#include "host/settings_text.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(ReadLines, EndsLinesAtCrLfCrOrLf) {
    struct {
        QByteArray file;
        QStringList lines;
    } cases[] = {
        {"20296\r\n1\r\n9600,N,8,1\r\n", {"20296", "1", "9600,N,8,1"}},
        {"20296\r1\r9600,N,8,1\r", {"20296", "1", "9600,N,8,1"}},
        {"20296\n1\n9600,N,8,1\n", {"20296", "1", "9600,N,8,1"}},  // written by hand on Linux
        {"a\nb\r\nc", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}},  // LF CR is two ends, not one
        {"\n\n", {"", ""}},
        {"20296\r\n1\r\n9600,N,8,1", {"20296", "1", "9600,N,8,1"}},  // no final terminator
        {"1\r\n2\r\n3\r\n4\r\n5\r\n", {"1", "2", "3"}},              // later lines ignored
        {"\r\n\r\n x \r\n", {"", "", " x "}},                        // empty lines and blanks kept
        {"1\r\n", {"1"}},
        {"", {}},
        {"\r\r", {"", ""}},
        {"\xE9\xFF\x01", {QString::fromLatin1("\xE9\xFF\x01")}},  // one character per byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readLines(c.file, 3), c.lines) << c.file.toStdString();
    }
}

TEST(FormatLines, WritesEachTextWithCrLf) {
    EXPECT_EQ(formatLines({"20296", "1", "9600,N,8,1"}), "20296\r\n1\r\n9600,N,8,1\r\n");
    EXPECT_EQ(formatLines({"", QString::fromLatin1("\xE9")}), "\r\n\xE9\r\n");
    EXPECT_EQ(formatLines({"20296", "1", "9600,N,8,1"}).size(), 22);
}

}  // namespace
}  // namespace quillmere
