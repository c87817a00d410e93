/*
 * Parses a comma-separated text of addresses and networks into prefix entries, and tests peer
 * addresses against them. Both parse and allows work on the raw bits of an address in network
 * order, through bytesOf and bitAt, so one loop serves IPv4 and IPv6. An IPv4-mapped item or peer
 * is brought to its plain form first, so both sides are compared in the same protocol.
 */
#include "network/allow_list.h"

#include <QByteArray>
#include <QtEndian>

#include "network/address_text.h"

namespace quillmere {

namespace {

// The prefix that makes an IPv6 address an IPv4-mapped one.
constexpr int kMappedPrefixLength = 96;

// 4 bytes for IPv4, 16 for IPv6, in network order.
QByteArray bytesOf(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        QByteArray bytes(4, Qt::Uninitialized);
        qToBigEndian(address.toIPv4Address(), bytes.data());
        return bytes;
    }
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char*>(ipv6.c), 16);
}

// Whether the bit at `index` (from the first, most significant one) is set.
bool bitAt(const QByteArray& bytes, int index) {
    // Bit 0 is the top bit of byte 0. For index 9 this reads byte 1 shifted right by 6, which is
    // its 0x40 bit.
    return (static_cast<quint8>(bytes[index / 8]) >> (7 - index % 8)) & 1;
}

// Takes only 1 to 3 decimal digits with no leading zero, and at most `limit`: "0" passes, while
// "024" and "+8" do not.
std::optional<int> parsePrefixLength(QStringView text, int limit) {
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == QLatin1Char('0')))
        return std::nullopt;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    const int length = text.toInt();
    return length <= limit ? std::optional(length) : std::nullopt;
}

}  // namespace

std::optional<AllowList> AllowList::parse(QStringView text, QString* error) {
    AllowList list;
    for (QStringView item : text.split(QLatin1Char(','))) {
        item = item.trimmed();
        const qsizetype slash = item.indexOf(QLatin1Char('/'));
        std::optional<QHostAddress> address =
            parseIpAddress(item.first(slash < 0 ? item.size() : slash));
        std::optional<int> length;
        if (address) {
            const int full = address->protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
            length = slash < 0 ? full : parsePrefixLength(item.sliced(slash + 1), full);
        }
        if (length && plainAddress(*address).protocol() != address->protocol()) {
            length = *length >= kMappedPrefixLength ? std::optional(*length - kMappedPrefixLength)
                                                    : std::nullopt;
            address = plainAddress(*address);
        }
        // An address with bits set beyond the prefix may mean the network or the one host;
        // neither is guessed.
        bool network = length.has_value();
        if (network) {
            const QByteArray bytes = bytesOf(*address);
            for (int bit = *length; bit < bytes.size() * 8; ++bit)
                network = network && !bitAt(bytes, bit);
        }
        if (!network) {
            const QString shown =
                item.size() > kShownItemLength
                    ? item.first(kShownItemLength).toString() + QStringLiteral("...")
                    : item.toString();
            if (error) *error = QStringLiteral("\"%1\" is not an address or network").arg(shown);
            return std::nullopt;
        }
        list.networks_.push_back({*address, *length});
    }
    return list;
}

AllowList AllowList::loopback() {
    AllowList list;
    list.networks_ = {{QHostAddress(QHostAddress::LocalHost), 8},
                      {QHostAddress(QHostAddress::LocalHostIPv6), 128}};
    return list;
}

bool AllowList::allows(const QHostAddress& address) const {
    const QHostAddress peer = plainAddress(address);
    const QByteArray bytes = bytesOf(peer);
    for (const Network& network : networks_) {
        // An entry of the other protocol never matches. A prefix of 0 matches every address of its
        // own protocol.
        if (network.address.protocol() != peer.protocol()) continue;
        const QByteArray prefix = bytesOf(network.address);
        bool inside = true;
        for (int bit = 0; inside && bit < network.prefixLength; ++bit)
            inside = bitAt(bytes, bit) == bitAt(prefix, bit);
        if (inside) return true;
    }
    return false;
}

}  // namespace quillmere
