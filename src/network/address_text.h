#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringView>
#include <optional>

// Addresses as texts: read from the environment (where to listen, who may connect), written in
// status lines and reports.

namespace quillmere {

// An IPv4 address in dotted decimal ("192.0.2.10"; no shortened, octal or hexadecimal forms, which
// name another address than they seem to) or an IPv6 address without a scope; nullopt otherwise.
std::optional<QHostAddress> parseIpAddress(QStringView text);

// Whether the text is a host name to look up ("localhost", "bridge.example.org"): labels of ASCII
// letters, digits and hyphens, none beginning or ending with a hyphen, at most 63 characters each
// and 253 in all, with an optional final dot. The last label begins with a letter: the resolver
// reads a text of numbers ("127.1", "0x7f.1") as an address other than it seems, so it is no name.
bool isHostName(QStringView text);

// The address as IPv4 when it is an IPv4-mapped IPv6 one (a dual-stack socket's view of an IPv4
// peer), and without a scope.
QHostAddress plainAddress(QHostAddress address);

// An address given as text with a port: "192.0.2.7:20296"; an IPv6 address in brackets,
// "[fd00::2]:20296".
QString addressAndPort(const QString& address, qint64 port);

// An address and port as the program reports them: "192.0.2.7:50312", "[2001:db8::7]:50312".
QString endpointText(const QHostAddress& address, quint16 port);

// The other end of a connection. A connection reset before it was taken tells no address: null.
struct Peer {
    QHostAddress address;
    quint16 port = 0;
};

// A peer as the program reports it: endpointText, or "a peer already gone" without an address.
QString peerText(const Peer& peer);
// The peer's address as peerText writes it, without the port: "192.0.2.7", "[2001:db8::7]".
QString peerAddressText(const Peer& peer);

}  // namespace quillmere
