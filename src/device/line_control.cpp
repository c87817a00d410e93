/*
 * Turns the three line-control variable texts into a LineControl, stopping at the first unreadable
 * value and reporting it. It also renders a LineControl as text for the status report. Both
 * directions share flowName, so the accepted flow words are the words the report prints.
 */
#include "device/line_control.h"

#include <QtGlobal>
#include <optional>

namespace quillmere {

namespace {

QString problemWith(const char* variable, const QString& value, const char* expected) {
    return QStringLiteral("%1=\"%2\" is not %3")
        .arg(QLatin1String(variable), value, QLatin1String(expected));
}

// Reads the text of an "on" or "off" variable into `line`; says why it could not.
QString readSwitch(const char* variable, const QString& text, bool& line) {
    const QString value = text.trimmed();
    // Empty or blank leaves the default already in `line` and reports no problem.
    if (value.isEmpty()) return {};
    // Case is ignored, so "ON" and " Off " both read after trimming.
    if (value.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0) {
        line = true;
    } else if (value.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
        line = false;
    } else {
        return problemWith(variable, value, "on or off");
    }
    return {};
}

const char* flowName(FlowControl flow) {
    switch (flow) {
        case FlowControl::RtsCts:
            return "rtscts";
        case FlowControl::XonXoff:
            return "xonxoff";
        case FlowControl::None:
            break;
    }
    return "none";
}

}  // namespace

LineControlSetting readLineControl(const LineControlTexts& texts) {
    LineControlSetting setting;
    LineControl& control = setting.control;
    // DTR is read before RTS and flow; the first bad value stops reading, so later fields keep
    // their defaults.
    if (QString problem = readSwitch(kDtrVariable, texts.dtr, control.raiseDtr);
        !problem.isEmpty()) {
        setting.problem = problem;
        return setting;
    }
    if (QString problem = readSwitch(kRtsVariable, texts.rts, control.raiseRts);
        !problem.isEmpty()) {
        setting.problem = problem;
        return setting;
    }
    const QString flow = texts.flow.trimmed().toLower();
    if (flow.isEmpty()) return setting;
    // The text was lowered before matching, so "RtsCts" becomes "rtscts" and selects RtsCts.
    for (FlowControl candidate : {FlowControl::None, FlowControl::RtsCts, FlowControl::XonXoff}) {
        if (flow == QLatin1String(flowName(candidate))) {
            control.flow = candidate;
            return setting;
        }
    }
    // The message quotes the text as given, neither trimmed nor lowered.
    setting.problem = problemWith(kFlowControlVariable, texts.flow, "none, rtscts or xonxoff");
    return setting;
}

QString lineControlText(const LineControl& control) {
    const auto onOff = [](bool raised) {
        return raised ? QStringLiteral("on") : QStringLiteral("off");
    };
    // Under RTS/CTS flow control the device drives RTS, so raiseRts is not reported.
    const QString rts = control.flow == FlowControl::RtsCts ? QStringLiteral("by flow control")
                                                            : onOff(control.raiseRts);
    return QStringLiteral("DTR %1, RTS %2, flow control %3")
        .arg(onOff(control.raiseDtr), rts, QLatin1String(flowName(control.flow)));
}

}  // namespace quillmere
