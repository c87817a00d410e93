/*
 * Reads the listen address from the environment variable, trimmed, and turns it into the address
 * to bind and the address to show.
 */
#include "platform/listen_address.h"

#include <QNetworkInterface>

namespace quillmere {

namespace {

QString configuredText() { return qEnvironmentVariable(kListenAddressVariable).trimmed(); }

std::optional<QHostAddress> parseIPv4(const QString& text) {
    // Unset or blank means loopback; any text that is not an IPv4 address gives nullopt, an IPv6
    // one included.
    if (text.isEmpty())
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address;
}

}  // namespace

std::optional<QHostAddress> listenAddress() { return parseIPv4(configuredText()); }

QString reportedListenAddress() {
    const QString text = configuredText();
    const std::optional<QHostAddress> address = parseIPv4(text);
    if (!address)
        return text;
    if (*address != QHostAddress(QHostAddress::AnyIPv4))
        return address->toString();
    for (const QHostAddress& candidate : QNetworkInterface::allAddresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol && !candidate.isLoopback())
            return candidate.toString();
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

}  // namespace quillmere
