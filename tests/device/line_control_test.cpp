#include "device/line_control.h"

#include <gtest/gtest.h>

#include <QtGlobal>

namespace quillmere {
namespace {

struct Variables {
    const char* dtr;
    const char* rts;
    const char* flow;
};

// Sets the three variables for one case ("" leaves one unset) and clears them afterwards.
class Environment {
  public:
    explicit Environment(const Variables& values) {
        set(kDtrVariable, values.dtr);
        set(kRtsVariable, values.rts);
        set(kFlowControlVariable, values.flow);
    }
    ~Environment() {
        for (const char* name : {kDtrVariable, kRtsVariable, kFlowControlVariable}) qunsetenv(name);
    }

  private:
    static void set(const char* name, const char* value) {
        if (*value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
};

TEST(LineControl, ReadsTheEnvironment) {
    const struct {
        Variables variables;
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Environment environment(c.variables);
        const LineControlSetting setting = lineControlFromEnvironment();
        EXPECT_EQ(setting.problem, "");
        EXPECT_EQ(setting.control, c.control);
        EXPECT_EQ(lineControlText(setting.control), c.text);
    }
}

TEST(LineControl, AValueThatCannotBeReadIsNamed) {
    const struct {
        Variables variables;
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
        Environment environment(c.variables);
        EXPECT_EQ(lineControlFromEnvironment().problem, c.problem);
    }
}

}  // namespace
}  // namespace quillmere
