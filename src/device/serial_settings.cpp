/*
 * Reads and writes the "baud,parity,data,stop" settings text. One private parser does every check
 * and records the reason for the first field that fails. parseSerialSettings keeps only its result
 * and serialSettingsProblem only its reason, so the two always agree on the same text.
 * serialSettingsText writes the fields back in the same order.
 */
#include "device/serial_settings.h"

#include <QByteArrayView>
#include <QStringList>
#include <limits>

namespace quillmere {

namespace {

// Decimal digits only: no sign, no blanks, nothing that QString::toInt would otherwise forgive.
std::optional<int> readDigits(const QString& field) {
    // The value is accumulated in qint64 and checked after each digit, so it is refused before int
    // could overflow: "2147483648" reaches 2147483648, which is above INT_MAX, and fails.
    if (field.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (QChar c : field) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(value);
}

// Reads the text as parseSerialSettings does; where it cannot, says why in `why`.
std::optional<SerialSettings> parse(const QString& text, QString* why) {
    // Records the reason and returns nullopt, which converts to the empty optional<SerialSettings>
    // at each return.
    const auto fail = [why](const QString& reason) {
        *why = reason;
        return std::nullopt;
    };
    // Empty parts are kept, so "9600,,8,1" has four fields and fails on its empty parity, while
    // "9600,N,8" has three.
    const QStringList fields = text.split(u',');
    if (fields.size() != 4)
        return fail(QStringLiteral("it needs four fields: baud,parity,data bits,stop bits"));

    SerialSettings settings;

    const auto baud = readDigits(fields[0]);
    // readDigits already refuses signs, so "0" is the only value this extra test catches.
    if (!baud || *baud <= 0)
        return fail(
            QStringLiteral("the baud rate \"%1\" is no whole number above 0").arg(fields[0]));
    settings.baud = *baud;

    // Only ASCII letters: toUpper would also turn some other letters into 'S'.
    const QChar parity = fields[1].size() == 1 ? fields[1].at(0) : QChar();
    // A field that is not exactly one character gives QChar(), code 0, so the letter is 0 and is
    // refused, as is any non-ASCII character; "e" becomes 'E'.
    const auto letter = static_cast<char>(parity.unicode() > 127 ? 0 : parity.toUpper().unicode());
    if (letter == 0 || !QByteArrayView("NEOMS").contains(letter))
        return fail(QStringLiteral("the parity \"%1\" is none of N, E, O, M and S").arg(fields[1]));
    // Stored in capitals, so "9600,e,8,1" is written back as "9600,E,8,1".
    settings.parity = letter;

    const auto dataBits = readDigits(fields[2]);
    if (!dataBits || *dataBits < 5 || *dataBits > 8)
        return fail(QStringLiteral("the data bits \"%1\" are not 5, 6, 7 or 8").arg(fields[2]));
    settings.dataBits = *dataBits;

    const auto stopBits = readDigits(fields[3]);
    if (!stopBits || (*stopBits != 1 && *stopBits != 2))
        return fail(QStringLiteral("the stop bits \"%1\" are not 1 or 2").arg(fields[3]));
    settings.stopBits = *stopBits;

    return settings;
}

}  // namespace

std::optional<SerialSettings> parseSerialSettings(const QString& text) {
    QString why;
    return parse(text, &why);
}

// parse never writes `why` when it succeeds, so a readable text leaves it empty.
QString serialSettingsProblem(const QString& text) {
    QString why;
    parse(text, &why);
    return why;
}

QString serialSettingsText(const SerialSettings& settings) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(settings.baud)
        .arg(QLatin1Char(settings.parity))
        .arg(settings.dataBits)
        .arg(settings.stopBits);
}

}  // namespace quillmere
