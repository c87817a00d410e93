#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillmere {

// Names the variable that opens the listener beyond this machine ("0.0.0.0" for all interfaces).
inline constexpr char kListenAddressVariable[] = "QUILLMERE_LISTEN_ADDRESS";

// The address to bind, IPv4 or IPv6. Loopback unless the variable names another one: the bridged
// port writes to a serial device, so it is not offered to the network unasked. nullopt when the
// variable holds something that is not an IP address.
std::optional<QHostAddress> listenAddress();

// The address as the program reports it: the bound one, or for "all interfaces" ("0.0.0.0", "::")
// the machine's first address of that kind that is not loopback (loopback if it has none). An
// unusable text is shown as given.
QString reportedListenAddress();

// The address as IPv4 when it is an IPv4-mapped IPv6 one (a dual-stack socket's view of an IPv4
// peer), and without a scope.
QHostAddress plainAddress(QHostAddress address);

// An address and port as the program reports them: "192.0.2.7:50312", "[2001:db8::7]:50312".
QString endpointText(const QHostAddress& address, quint16 port);

// An IPv4 address in dotted decimal ("192.0.2.10"; no shortened, octal or hexadecimal forms, which
// name another address than they seem to) or an IPv6 address without a scope; nullopt otherwise.
std::optional<QHostAddress> parseIpAddress(QStringView text);

}  // namespace quillmere
