/*
 * Turns the listen-address variable into an address to bind or a host name to look up. It also
 * turns a wildcard address into one that a user can connect to.
 */
#include "network/listen_address.h"

#include <QNetworkInterface>

#include "network/address_text.h"

namespace quillmere {

ListenTarget listenTarget(const QString& listenAddress) {
    ListenTarget target;
    target.text = listenAddress.trimmed();
    // Unset means loopback. A text that is neither an address nor a host name leaves both fields
    // empty, with only `text` set.
    if (target.text.isEmpty()) {
        target.address = QHostAddress(QHostAddress::LocalHost);
    } else if (const std::optional<QHostAddress> address = parseIpAddress(target.text)) {
        target.address = address;
    } else if (isHostName(target.text)) {
        target.hostName = target.text;
    }
    return target;
}

QString shownAddress(const QHostAddress& address) {
    const bool anyIPv4 = address == QHostAddress(QHostAddress::AnyIPv4);
    if (!anyIPv4 && address != QHostAddress(QHostAddress::AnyIPv6)) return address.toString();
    const auto protocol = anyIPv4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
    // Takes the first fitting address in the order in which Qt lists the interfaces.
    for (const QHostAddress& candidate : QNetworkInterface::allAddresses()) {
        // An IPv6 link-local address means nothing without its interface.
        if (candidate.protocol() == protocol && !candidate.isLoopback() &&
            (anyIPv4 || !candidate.isLinkLocal()))
            return candidate.toString();
    }
    return QHostAddress(anyIPv4 ? QHostAddress::LocalHost : QHostAddress::LocalHostIPv6).toString();
}

}  // namespace quillmere
