/*
 * Builds the status report from the live controls, port, sockets and traffic counters: twelve
 * named items in a fixed order, each written as "name: value" on its own line.
 */
#include "links/status_report.h"

#include <QList>
#include <utility>

#include "status/status_words.h"

namespace quillmere {

QString statusReport(const MainControls& controls, const SerialPort& comm,
                     const ListenSocket& listenSocket, const DataSocket& dataSocket,
                     const TrafficCounters& traffic, const QString& lastError) {
    const QString peer = dataSocket.PeerAddress();
    const quint16 port = listenSocket.ListeningPort();
    // A listening port of 0 means the listener is not bound; the report then shows the port it was
    // given, such as "no (port 20296)", instead of an address.
    const QString listening = port != 0
                                  ? status_reason::addressAndPort(listenSocket.LocalIP(), port)
                                  : QStringLiteral("no (port %1)").arg(listenSocket.LocalPort());
    const QString device = comm.DevicePath();
    // An empty peer, device or last error reads as "none", so every line has a value.
    const QList<std::pair<const char*, QString>> items = {
        {"link", controls.AFF_TCP_STATUS.caption()},
        {"companion", peer.isEmpty() ? QStringLiteral("none") : peer},
        {"serial", controls.PORT_MSG.caption()},
        {"COM number", QString::number(comm.CommPort())},
        {"device", device.isEmpty() ? QStringLiteral("none") : device},
        {"settings", comm.Settings()},
        {"listening on", listening},
        {"bytes serial to network", QString::number(traffic.serialToNetworkBytes())},
        {"bytes network to serial", QString::number(traffic.networkToSerialBytes())},
        {"packets written", QString::number(traffic.packetsWritten())},
        {"bad packets", QString::number(traffic.badPackets())},
        {"last error", lastError.isEmpty() ? QStringLiteral("none") : lastError},
    };
    QString text;
    for (const auto& [name, value] : items)
        text += QLatin1String(name) + QStringLiteral(": ") + value + QLatin1Char('\n');
    return text;
}

}  // namespace quillmere
