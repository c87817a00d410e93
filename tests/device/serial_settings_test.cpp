/*
 * Checks that parseSerialSettings and serialSettingsProblem agree on which texts are valid. Each
 * accepted text must parse to the expected rate, parity, data bits and stop bits, and must report
 * an empty problem. Each refused text must give no value and a non-empty reason.
 */
#include "device/serial_settings.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// In these cases lower-case parity is read as upper case ("300,o,5,1" gives 'O') and leading zeros
// are ignored ("08" gives 8).
TEST(SerialSettings, AcceptsWellFormedTexts) {
    const struct {
        const char* text;
        SerialSettings expected;
    } cases[] = {
        {"9600,N,8,1", {9600, 'N', 8, 1}},
        {"115200,E,7,2", {115200, 'E', 7, 2}},
        {"300,o,5,1", {300, 'O', 5, 1}},
        {"1,m,6,2", {1, 'M', 6, 2}},
        {"19200,S,8,1", {19200, 'S', 8, 1}},
        {"2147483647,n,8,1", {2147483647, 'N', 8, 1}},
        {"009600,N,08,01", {9600, 'N', 8, 1}},
        {"12345,N,8,1", {12345, 'N', 8, 1}},  // odd rates are judged by the device
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseSerialSettings(QString::fromUtf8(c.text));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
        // Both functions read the same text, so a text that parses must also report no problem.
        EXPECT_EQ(serialSettingsProblem(QString::fromUtf8(c.text)).toStdString(), "");
    }
}

TEST(SerialSettings, RefusesEverythingElse) {
    // 2147483648 is one above the largest accepted rate, 2147483647. A space or tab next to any
    // field is refused.
    const char* const cases[] = {
        "",
        "9600",
        "9600,N,8",
        "9600,N,8,1,",
        "9600,N,8,1,1",
        ",N,8,1",
        "9600,,8,1",
        "9600,N,,1",
        "9600,N,8,",
        " 9600,N,8,1",
        "9600 ,N,8,1",
        "9600, N,8,1",
        "9600,N,8,1 ",
        "9600,N,8,\t1",
        "0,N,8,1",
        "-9600,N,8,1",
        "+9600,N,8,1",
        "9600.0,N,8,1",
        "&H2580,N,8,1",
        "2147483648,N,8,1",
        "99999999999999999999,N,8,1",
        "9600,X,8,1",
        "9600,NO,8,1",
        "9600,1,8,1",
        "9600,N,4,1",
        "9600,N,9,1",
        "9600,N,8,0",
        "9600,N,8,3",
        "9600,N,8,1.5",
        "9600;N;8;1",
        "\xef\xbc\x99"
        "600,N,8,1",          // a full-width digit
        "9600,\xc5\xbf,8,1",  // a letter whose upper case is 'S'
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseSerialSettings(QString::fromUtf8(text)).has_value());
        // Each refusal says why.
        EXPECT_FALSE(serialSettingsProblem(QString::fromUtf8(text)).isEmpty());
    }
}

}  // namespace
}  // namespace quillmere
