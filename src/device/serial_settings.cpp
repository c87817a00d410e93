#include "device/serial_settings.h"

#include <QByteArrayView>
#include <QStringList>
#include <limits>

namespace quillmere {

namespace {

// Decimal digits only: no sign, no blanks, nothing that QString::toInt would otherwise forgive.
std::optional<int> readDigits(const QString& field) {
    if (field.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (QChar c : field) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(value);
}

}  // namespace

std::optional<SerialSettings> parseSerialSettings(const QString& text) {
    const QStringList fields = text.split(u',');
    if (fields.size() != 4) return std::nullopt;

    SerialSettings settings;

    const auto baud = readDigits(fields[0]);
    if (!baud || *baud <= 0) return std::nullopt;
    settings.baud = *baud;

    if (fields[1].size() != 1) return std::nullopt;
    // Only ASCII letters: toUpper would also turn some other letters into 'S'.
    const QChar parity = fields[1].at(0);
    if (parity.unicode() > 127) return std::nullopt;
    const auto letter = static_cast<char>(parity.toUpper().unicode());
    if (!QByteArrayView("NEOMS").contains(letter)) return std::nullopt;
    settings.parity = letter;

    const auto dataBits = readDigits(fields[2]);
    if (!dataBits || *dataBits < 5 || *dataBits > 8) return std::nullopt;
    settings.dataBits = *dataBits;

    const auto stopBits = readDigits(fields[3]);
    if (!stopBits || (*stopBits != 1 && *stopBits != 2)) return std::nullopt;
    settings.stopBits = *stopBits;

    return settings;
}

QString serialSettingsText(const SerialSettings& settings) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(settings.baud)
        .arg(QLatin1Char(settings.parity))
        .arg(settings.dataBits)
        .arg(settings.stopBits);
}

}  // namespace quillmere
