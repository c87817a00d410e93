/*
 * Reads the listen address from the environment variable, trimmed, with an unset or empty value
 * meaning IPv4 loopback. listenAddress returns that parse as is; reportedListenAddress turns a
 * wildcard into the first non-loopback address of the same family on the machine's interfaces,
 * skipping IPv6 link-local ones, and falls back to that family's loopback.
 */
#include "sockets/listen_address.h"

#include <QNetworkInterface>

#include "text/address_text.h"

namespace quillmere {

namespace {

QString configuredText() {
    return qEnvironmentVariable(kListenAddressVariable).trimmed();
}

std::optional<QHostAddress> parseConfigured(const QString& text) {
    if (text.isEmpty()) return QHostAddress(QHostAddress::LocalHost);
    return parseIpAddress(text);
}

}  // namespace

std::optional<QHostAddress> listenAddress() {
    return parseConfigured(configuredText());
}

QString reportedListenAddress() {
    const QString text = configuredText();
    const std::optional<QHostAddress> address = parseConfigured(text);
    // Text that is not an IP address is reported exactly as the user set it.
    if (!address) return text;
    const bool anyIPv4 = *address == QHostAddress(QHostAddress::AnyIPv4);
    if (!anyIPv4 && *address != QHostAddress(QHostAddress::AnyIPv6)) return address->toString();
    const auto protocol = anyIPv4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
    for (const QHostAddress& candidate : QNetworkInterface::allAddresses()) {
        // An IPv6 link-local address means nothing without its interface.
        if (candidate.protocol() == protocol && !candidate.isLoopback() &&
            (anyIPv4 || !candidate.isLinkLocal()))
            return candidate.toString();
    }
    return QHostAddress(anyIPv4 ? QHostAddress::LocalHost : QHostAddress::LocalHostIPv6).toString();
}

}  // namespace quillmere
