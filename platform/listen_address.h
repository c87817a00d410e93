#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

namespace quillmere {

// Names the variable that opens the listener beyond this machine ("0.0.0.0" for all interfaces).
inline constexpr char kListenAddressVariable[] = "QUILLMERE_LISTEN_ADDRESS";

// The IPv4 address to bind. Loopback unless the variable names another one: the bridged port
// writes to a serial device, so it is not offered to the network unasked. nullopt when the
// variable holds something that is not an IPv4 address.
std::optional<QHostAddress> listenAddress();

// The address as the program reports it: the bound one, or for "all interfaces" the machine's
// first non-loopback IPv4 address (loopback if it has none). An unusable text is shown as given.
QString reportedListenAddress();

}  // namespace quillmere
