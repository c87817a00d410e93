#pragma once

#include <QLatin1String>
#include <QString>
#include <optional>

#include "network/address_text.h"

// The states of the link and of the serial port, the words the program shows for them, and the
// reasons its status lines give with them. The links hold their state as a LinkStatus and a
// PortStatus and announce every change; the window and the status lines show the words.

namespace quillmere {

// The link's state. Only Listen and Connect mean the link is in order; in any other the network
// watchdog listens anew.
enum class LinkState { NotStarted, Reset, Listen, Connect, Close, Error };
// The serial port's state.
enum class PortState { NotApplied, Open, Error };

// A state with why it was set, for the status lines; the window shows the word alone.
struct LinkStatus {
    LinkState state = LinkState::Close;
    QString reason;
};
struct PortStatus {
    PortState state = PortState::NotApplied;
    QString reason;
};

// The words shown for the states.
namespace link_status {
inline constexpr QLatin1String kNotStarted{"-----"};
inline constexpr QLatin1String kReset{"RESET"};
inline constexpr QLatin1String kListen{"LISTEN"};
inline constexpr QLatin1String kConnect{"CONNECT"};
inline constexpr QLatin1String kClose{"CLOSE"};
inline constexpr QLatin1String kError{"ERROR"};
}  // namespace link_status

// The link detail, shown as the tooltip of the link status: changed by the data socket's events
// only (an error sets the error's description).
namespace link_detail {
// Until the data socket reports anything.
inline constexpr QLatin1String kBeforeFirstEvent{"TCP CONNECTION STATUS"};
inline constexpr QLatin1String kConnected{"TCP CONNECTION OK"};
inline constexpr QLatin1String kClosed{"TCP CONNECTION CLOSED"};
}  // namespace link_detail

namespace port_status {
inline constexpr QLatin1String kNotApplied{"-----"};
inline constexpr QLatin1String kOpen{"PORT OPEN"};
inline constexpr QLatin1String kError{"PORT ERROR"};
}  // namespace port_status

constexpr QLatin1String word(LinkState state) {
    switch (state) {
        case LinkState::NotStarted:
            return link_status::kNotStarted;
        case LinkState::Reset:
            return link_status::kReset;
        case LinkState::Listen:
            return link_status::kListen;
        case LinkState::Connect:
            return link_status::kConnect;
        case LinkState::Close:
            return link_status::kClose;
        case LinkState::Error:
            break;
    }
    return link_status::kError;
}

constexpr QLatin1String word(PortState state) {
    switch (state) {
        case PortState::NotApplied:
            return port_status::kNotApplied;
        case PortState::Open:
            return port_status::kOpen;
        case PortState::Error:
            break;
    }
    return port_status::kError;
}

// A word with its reason, as the status lines, the trace and the service manager give it:
// "LISTEN: listening on 127.0.0.1:20296", or the word alone.
inline QString withReason(QLatin1String word, const QString& reason) {
    return reason.isEmpty() ? QString(word) : word + QStringLiteral(": ") + reason;
}
inline QString statusText(const LinkStatus& status) {
    return withReason(word(status.state), status.reason);
}
inline QString statusText(const PortStatus& status) {
    return withReason(word(status.state), status.reason);
}

// Why a word was set, as a status line gives it after the word:
//     quillmere: link LISTEN: listening on 127.0.0.1:20296
namespace status_reason {
inline constexpr QLatin1String kResetPressed{"the Reset button was pressed"};
inline constexpr QLatin1String kCompanionClosed{"the companion closed the connection"};
inline constexpr QLatin1String kListenerClosed{"the listening socket closed"};
inline constexpr QLatin1String kRequestGone{
    "a connection request was gone before it could be accepted"};
// A connection was refused for what it sent.
inline constexpr QLatin1String kCompanionRefused{"the connection was refused"};

inline QString portChanged(const QString& text) {
    return QStringLiteral("the port was changed to \"%1\"").arg(text);
}
inline QString unusableTcpPort(const QString& text) {
    return QStringLiteral("TCP port \"%1\" is not a number from 1 to 65535; not listening")
        .arg(text);
}
// "listening on 127.0.0.1:20296"; where the address bound is a wildcard, also the address the
// companion is shown: "listening on 0.0.0.0:20296, shown as 192.0.2.2".
inline QString listeningOn(const QString& bound, const QString& shown, quint16 port) {
    const QString line = QStringLiteral("listening on ") + addressAndPort(bound, port);
    return bound == shown ? line : line + QStringLiteral(", shown as ") + shown;
}
inline QString cannotListen(const QString& address, qint32 port, const QString& error) {
    return QStringLiteral("cannot listen on %1: %2").arg(addressAndPort(address, port), error);
}
inline QString listenerError(const QString& description) {
    return QStringLiteral("listening socket: ") + description;
}
inline QString companion(const std::optional<Peer>& peer) {
    return peer ? QStringLiteral("companion ") + peerText(*peer) : QString();
}

// "COM 1 = /dev/ttyUSB0", or "COM 1" where the device is not known.
inline QString portName(qint16 number, const QString& device) {
    const QString name = QStringLiteral("COM %1").arg(number);
    return device.isEmpty() ? name : name + QStringLiteral(" = ") + device;
}
inline QString portOpen(const QString& portName, const QString& settings) {
    return portName + QStringLiteral(", ") + settings;
}
inline QString noSuchPort(const QString& numberText) {
    return QStringLiteral("COM number \"%1\" names no port").arg(numberText);
}
inline QString unusableSettings(const QString& settings) {
    return QStringLiteral("settings \"%1\" cannot be used").arg(settings);
}
inline QString portFailed(const QString& portName, const QString& error) {
    return portName + QStringLiteral(": ") +
           (error.isEmpty() ? QStringLiteral("cannot be opened") : error);
}
}  // namespace status_reason

}  // namespace quillmere
