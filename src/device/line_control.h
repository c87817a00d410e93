#pragma once

#include <QString>

namespace quillmere {

// How the port drives its modem lines and paces the data, the same for every device the user
// picks. The defaults hold DTR and RTS low and leave the flow unpaced, so that opening the port
// does not leave asserted a line that resets a board or tells a modem to answer.
enum class FlowControl { None, RtsCts, XonXoff };

struct LineControl {
    bool raiseDtr = false;  // DTR raised while the port is open, else held low
    bool raiseRts = false;  // likewise RTS, where RTS/CTS flow control does not drive it
    FlowControl flow = FlowControl::None;

    friend bool operator==(const LineControl&, const LineControl&) = default;
};

inline constexpr char kDtrVariable[] = "QUILLMERE_DTR";
inline constexpr char kRtsVariable[] = "QUILLMERE_RTS";
inline constexpr char kFlowControlVariable[] = "QUILLMERE_FLOW_CONTROL";

// The texts of the three variables as the environment gives them (app/environment.h); empty when
// unset.
struct LineControlTexts {
    QString dtr;
    QString rts;
    QString flow;
};

// The line control the variables ask for: QUILLMERE_DTR and QUILLMERE_RTS "on" or "off",
// QUILLMERE_FLOW_CONTROL "none", "rtscts" or "xonxoff"; unset or empty means the default.
// `problem` names the first value that could not be read; the port then refuses to open rather
// than drive the lines other than asked.
struct LineControlSetting {
    LineControl control;
    QString problem;
};
LineControlSetting readLineControl(const LineControlTexts& texts);

// "DTR off, RTS off, flow control none", for the status report.
QString lineControlText(const LineControl& control);

}  // namespace quillmere
