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

// The address as IPv4 when it is an IPv4-mapped IPv6 one (a dual-stack socket's view of an IPv4
// peer), and without a scope.
QHostAddress plainAddress(QHostAddress address);

// An address and port as the program reports them: "192.0.2.7:50312", "[2001:db8::7]:50312".
QString endpointText(const QHostAddress& address, quint16 port);

}  // namespace quillmere
