#pragma once

#include <QHostAddress>
#include <QString>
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

}  // namespace quillmere
