#pragma once

#include <QString>
#include <optional>

namespace quillmere {

// The line settings of a serial port as given in its settings text, e.g. "9600,N,8,1".
struct SerialSettings {
    int baud = 9600;
    char parity = 'N';  // 'N', 'E', 'O', 'M' or 'S' (none, even, odd, mark, space)
    int dataBits = 8;   // 5..8
    int stopBits = 1;   // 1 or 2

    friend bool operator==(const SerialSettings&, const SerialSettings&) = default;
};

// Reads "baud,parity,data,stop": four fields, no blanks, parity in either case. Whether the device
// accepts the baud rate is only known when the port is opened, so any positive rate passes here.
std::optional<SerialSettings> parseSerialSettings(const QString& text);
// Why parseSerialSettings cannot read the text: "the parity \"X\" is none of N, E, O, M and S";
// empty when it can.
QString serialSettingsProblem(const QString& text);
// The settings as that text, with the parity letter in capitals: "9600,N,8,1".
QString serialSettingsText(const SerialSettings& settings);

}  // namespace quillmere
