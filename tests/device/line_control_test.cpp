/*
 * Checks readLineControl, which reads the DTR, RTS and flow-control texts into a LineControl or a
 * problem message, and lineControlText, which writes a LineControl back as the text the status
 * report shows.
 */
#include "device/line_control.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(LineControl, ReadsTheVariables) {
    const struct {
        LineControlTexts texts;
        LineControl control;
        const char* text;
    } cases[] = {
        {{"", "", ""}, {false, false, FlowControl::None}, "DTR off, RTS off, flow control none"},
        {{"on", "ON", "rtscts"},
         {true, true, FlowControl::RtsCts},
         "DTR on, RTS by flow control, flow control rtscts"},
        {{" off ", "on", "XonXoff"},
         {false, true, FlowControl::XonXoff},
         "DTR off, RTS on, flow control xonxoff"},
        {{"On", "off", "none"},
         {true, false, FlowControl::None},
         "DTR on, RTS off, flow control none"},
    };
    // Empty means off or none, values are trimmed and read regardless of case, and with rtscts
    // flow control the RTS setting is shown as "by flow control".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const LineControlSetting setting = readLineControl(c.texts);
        EXPECT_EQ(setting.problem, "");
        EXPECT_EQ(setting.control, c.control);
        EXPECT_EQ(lineControlText(setting.control), c.text);
    }
}

TEST(LineControl, AValueThatCannotBeReadIsNamed) {
    const struct {
        LineControlTexts texts;
        const char* problem;
    } cases[] = {
        {{"1", "", ""}, "QUILLMERE_DTR=\"1\" is not on or off"},
        {{"", "high", ""}, "QUILLMERE_RTS=\"high\" is not on or off"},
        {{"", "", "hardware"},
         "QUILLMERE_FLOW_CONTROL=\"hardware\" is not none, rtscts or xonxoff"},
        {{"maybe", "", "x"}, "QUILLMERE_DTR=\"maybe\" is not on or off"},  // the first is named
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        EXPECT_EQ(readLineControl(c.texts).problem, c.problem);
    }
}

}  // namespace
}  // namespace quillmere
