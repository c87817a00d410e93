#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

namespace quillmere {

// Names the variable that opens the listener beyond this machine ("0.0.0.0" for all interfaces).
inline constexpr char kListenAddressVariable[] = "QUILLMERE_LISTEN_ADDRESS";

// The variables that open the listener beyond loopback and say who may connect then, as the
// environment gives them (app/environment.h).
struct ListenSettings {
    QString address;                   // QUILLMERE_LISTEN_ADDRESS; empty when unset
    std::optional<QString> allowFrom;  // QUILLMERE_ALLOW_FROM (peer_admission.h); none: unset
};

// Where QUILLMERE_LISTEN_ADDRESS says to listen. Loopback unless the variable names another
// address: the bridged port writes to a serial device, so it is not offered to the network unasked.
struct ListenTarget {
    // The address to bind, IPv4 or IPv6; none for a host name or an unusable text.
    std::optional<QHostAddress> address;
    // A host name, to be looked up before listening; empty otherwise.
    QString hostName;
    // The variable as given (trimmed), for reports.
    QString text;
};
ListenTarget listenTarget(const QString& listenAddress);

// The address as the program reports it: itself, or for "all interfaces" ("0.0.0.0", "::") the
// machine's first address of that kind that is not loopback (loopback if it has none).
QString shownAddress(const QHostAddress& address);

}  // namespace quillmere
