#pragma once

#include <QLatin1String>
#include <QString>

// The words the program shows for the state of the link and of the serial port, and the reasons
// its status lines give with them. The words are the state: the links set them as captions of the
// window's status labels, with the reason beside (CaptionLabel), and everything else reads them
// back and compares them exactly.

namespace quillmere {

// The link status, the caption of linkStatusLabel. Only kListen and kConnect mean the link is in
// order; any other word makes the network watchdog listen anew.
namespace link_status {
inline constexpr QLatin1String kNotStarted{"-----"};
inline constexpr QLatin1String kReset{"RESET"};
inline constexpr QLatin1String kListen{"LISTEN"};
inline constexpr QLatin1String kConnect{"CONNECT"};
inline constexpr QLatin1String kClose{"CLOSE"};
inline constexpr QLatin1String kError{"ERROR"};
}  // namespace link_status

// The link detail, the tooltip of linkStatusLabel: changed by the data socket's events only (an
// error sets the error's description).
namespace link_detail {
inline constexpr QLatin1String kDesign{"TCP CONNECTION STATUS"};
inline constexpr QLatin1String kConnected{"TCP CONNECTION OK"};
inline constexpr QLatin1String kClosed{"TCP CONNECTION CLOSED"};
}  // namespace link_detail

// The serial port status, the caption of portStatusLabel.
namespace port_status {
inline constexpr QLatin1String kNotApplied{"-----"};
inline constexpr QLatin1String kOpen{"PORT OPEN"};
inline constexpr QLatin1String kError{"PORT ERROR"};
}  // namespace port_status

// Why a word was set, as a status line gives it after the word:
//     quillmere: link LISTEN: listening on 127.0.0.1:20296
namespace status_reason {
inline constexpr QLatin1String kResetPressed{"the Reset button was pressed"};
inline constexpr QLatin1String kCompanionClosed{"the companion closed the connection"};
inline constexpr QLatin1String kListenerClosed{"the listening socket closed"};
inline constexpr QLatin1String kRequestGone{
    "a connection request was gone before it could be accepted"};
// Why a connection was refused for what it sent.
inline constexpr QLatin1String kHttpRequest{"an HTTP request"};
inline constexpr QLatin1String kTlsHello{"a TLS hello (https)"};
inline constexpr QLatin1String kHttp2Preface{"an HTTP/2 connection preface"};
inline constexpr QLatin1String kCompanionRefused{"the connection was refused"};

inline QString portChanged(const QString& text) {
    return QStringLiteral("the port was changed to \"%1\"").arg(text);
}
// An address with a port: "192.0.2.7:20296"; an IPv6 address in brackets, "[fd00::2]:20296".
inline QString addressAndPort(const QString& address, qint64 port) {
    const QString host = address.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + address + QLatin1Char(']')
                             : address;
    return host + QLatin1Char(':') + QString::number(port);
}
inline QString listeningOn(const QString& address, quint16 port) {
    return QStringLiteral("listening on ") + addressAndPort(address, port);
}
inline QString cannotListen(const QString& address, qint32 port, const QString& error) {
    return QStringLiteral("cannot listen on %1: %2").arg(addressAndPort(address, port), error);
}
inline QString listenerError(const QString& description) {
    return QStringLiteral("listening socket: ") + description;
}
inline QString companion(const QString& peer) {
    return peer.isEmpty() ? QString() : QStringLiteral("companion ") + peer;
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
