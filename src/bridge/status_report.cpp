/*
 * Builds a plain-text status report, one "name: value" line per item in a fixed order. The values
 * come from the two links, the sockets, the traffic counters, the last error line and the trace.
 * Listening shows the address and port while the listener has a port. Otherwise it shows why: the
 * reason of an "ERROR" link, or else the configured port.
 */
#include "bridge/status_report.h"

#include <QList>
#include <utility>

#include "bridge/status_words.h"
#include "network/address_text.h"

namespace quillmere {

QString statusReport(const SerialLink& serial, const NetworkLink& network,
                     const SerialPort& serialPort, const ListenSocket& listenSocket,
                     const DataSocket& dataSocket, const TrafficCounters& traffic,
                     const QString& lastError, const TrafficTrace& trace) {
    const std::optional<Peer> peer = dataSocket.peer();
    const quint16 port = listenSocket.listeningPort();
    const LinkStatus link = network.status();
    // An "ERROR" with a reason shows that reason; any other state shows the port the listener was
    // given, as in "no (port 20296)".
    const QString notListening = link.state == LinkState::Error && !link.reason.isEmpty()
                                     ? QStringLiteral("no (%1)").arg(link.reason)
                                     : QStringLiteral("no (port %1)").arg(listenSocket.port());
    const QString listening =
        port != 0 ? addressAndPort(listenSocket.localAddress(), port) : notListening;
    // The texts as typed, never what the port keeps from an earlier one: a COM number that names no
    // port has no device, and settings that cannot be used are not the port's last ones.
    const auto asTyped = [](const QString& text, const QString& problem) {
        return problem.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, problem);
    };
    // The device path is shown only when the typed COM number was usable and is the one the port
    // has selected; otherwise the device is "none".
    const bool portIsTheTyped =
        serial.comNumberProblem().isEmpty() && serial.comNumber() == serialPort.comNumber();
    const QString device = portIsTheTyped ? serialPort.devicePath() : QString();
    // The order of this list is the order of the report's lines.
    const QList<std::pair<const char*, QString>> items = {
        {"link", word(network.status().state)},
        {"companion", peer ? peerText(*peer) : QStringLiteral("none")},
        {"serial", word(serial.status().state)},
        {"COM number", asTyped(serial.comNumberText(), serial.comNumberProblem())},
        {"device", device.isEmpty() ? QStringLiteral("none") : device},
        {"settings", asTyped(serial.settingsText(), serial.settingsProblem())},
        {"line control", lineControlText(serialPort.lineControl())},
        {"listening on", listening},
        {"bytes serial to network", QString::number(traffic.serialToNetworkBytes())},
        {"bytes network to serial", QString::number(traffic.networkToSerialBytes())},
        {"packets written", QString::number(traffic.packetsWritten())},
        {"bad packets", QString::number(traffic.badPackets())},
        {"last error", lastError.isEmpty() ? QStringLiteral("none") : lastError},
        {"trace", trace.isRecording() ? trace.path() : QStringLiteral("off")},
    };
    QString text;
    // Every line ends with a newline, the last one included.
    for (const auto& [name, value] : items)
        text += QLatin1String(name) + QStringLiteral(": ") + value + QLatin1Char('\n');
    return text;
}

}  // namespace quillmere
