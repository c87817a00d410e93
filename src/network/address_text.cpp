/*
 * Parses and checks address texts and formats addresses and peers for reports. Parsing leaves the
 * strict forms to inet_pton, while host names are checked here label by label. Formatting first
 * turns IPv4-mapped IPv6 addresses into IPv4 and drops scopes, then puts brackets around IPv6
 * texts before a port.
 */
#include "network/address_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace quillmere {

std::optional<QHostAddress> parseIpAddress(QStringView text) {
    const QByteArray latin = text.toLatin1();
    if (latin.size() != text.size() || latin.contains('\0')) return std::nullopt;
    // inet_pton takes exactly these forms.
    in6_addr ipv6;
    if (::inet_pton(AF_INET6, latin.constData(), &ipv6) == 1)
        return QHostAddress(reinterpret_cast<const quint8*>(&ipv6));
    in_addr ipv4;
    if (::inet_pton(AF_INET, latin.constData(), &ipv4) == 1)
        return QHostAddress(ntohl(ipv4.s_addr));
    return std::nullopt;
}

bool isHostName(QStringView text) {
    // A trailing dot is dropped first, so "example.org." is checked as "example.org". A lone "."
    // becomes empty and is refused.
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    if (text.isEmpty() || text.size() > 253) return false;
    qsizetype labelStart = 0;
    // The loop runs one past the end so that the last label is checked by the same branch as the
    // labels that end at a dot.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != QLatin1Char('.')) {
            const char16_t c = text[i].unicode();
            const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
            if (!letter && !(c >= u'0' && c <= u'9') && c != u'-') return false;
            continue;
        }
        const QStringView label = text.sliced(labelStart, i - labelStart);
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            return false;
        // Only the final label must begin with a letter: "a.1b" is refused, while "1b.org" passes.
        if (i == text.size() && !label.front().isLetter()) return false;
        labelStart = i + 1;
    }
    return true;
}

QHostAddress plainAddress(QHostAddress address) {
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        constexpr quint8 kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(bytes.c, kMappedPrefix, sizeof kMappedPrefix) == 0)
            return QHostAddress(address.toIPv4Address());
    }
    address.setScopeId({});
    return address;
}

namespace {

// An address as written beside a port. An IPv6 address's text always holds a colon, an IPv4
// address's never.
QString hostText(const QString& address) {
    return address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']')
                                              : address;
}

const char kPeerGone[] = "a peer already gone";

}  // namespace

QString addressAndPort(const QString& address, qint64 port) {
    return hostText(address) + QLatin1Char(':') + QString::number(port);
}

QString endpointText(const QHostAddress& address, quint16 port) {
    return addressAndPort(plainAddress(address).toString(), port);
}

QString peerText(const Peer& peer) {
    return peer.address.isNull() ? QString::fromLatin1(kPeerGone)
                                 : endpointText(peer.address, peer.port);
}

QString peerAddressText(const Peer& peer) {
    return peer.address.isNull() ? QString::fromLatin1(kPeerGone)
                                 : hostText(plainAddress(peer.address).toString());
}

}  // namespace quillmere
