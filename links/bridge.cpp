#include "links/bridge.h"

#include <QCoreApplication>
#include <cstdio>
#include <utility>

#include "links/status_report.h"
#include "serial/qt_serial_port.h"
#include "sockets/qt_data_socket.h"
#include "sockets/qt_listen_socket.h"
#include "wire/outbound_frames.h"

namespace quillmere {

// The serial link lets the frame of the longest burst wait to be sent while it makes the next;
// the data socket must not take that for a companion that stopped reading.
static_assert(QtDataSocket::kMaxUnsentBytes > longestFrameSize(QtSerialPort::kBufferCap));

BridgeParts BridgeParts::real() {
    BridgeParts parts;
    parts.serialPort = std::make_unique<QtSerialPort>();
    auto listener = std::make_unique<QtListenSocket>();
    parts.connection = std::make_unique<QtDataSocket>(*listener);
    parts.listener = std::move(listener);
    parts.statusLines = [](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    return parts;
}

Bridge::Bridge(BridgeParts parts)
    : parts_(std::move(parts)),
      serial_(*parts_.serialPort, *parts_.connection),
      network_(*parts_.listener, *parts_.connection, *parts_.serialPort, *parts_.boxes,
               [] { QCoreApplication::processEvents(); }),
      lines_(serial_, network_, parts_.statusLines),
      traffic_(serial_, network_) {
    lines_.watchPeers(*parts_.listener, network_);
    handoff_.setInterval(kHandoffIntervalMs);
    connect(&handoff_, &QTimer::timeout, this, &Bridge::writeHandoffFile);
}

Bridge::~Bridge() = default;

void Bridge::openPort() {
    serial_.reopenPort();
    // Each text is applied before the next is set, as if typed in the file's order.
    const SavedPortTexts saved = files_.loadSettings();
    if (saved.tcpPort) network_.setTcpPortText(*saved.tcpPort);
    if (saved.comNumber) serial_.setComNumberText(*saved.comNumber);
    if (saved.comSettings) serial_.setSettingsText(*saved.comSettings);
}

void Bridge::startListening() {
    network_.startListening();
    writeHandoffFile();
    handoff_.start();
}

void Bridge::saveSettings() {
    files_.saveSettings({network_.tcpPortText(), serial_.comNumberText(), serial_.settingsText()});
}

void Bridge::writeHandoffFile() {
    files_.writeHandoffFile(network_.localAddress(), network_.tcpPortText());
}

QString Bridge::statusReport() const {
    return quillmere::statusReport(serial_, network_, *parts_.serialPort, *parts_.listener,
                                   *parts_.connection, traffic_, lines_.lastError());
}

void Bridge::stop() {
    handoff_.stop();
    serial_.stop();
    network_.stopWatchdog();
    parts_.serialPort->blockSignals(true);
    parts_.listener->blockSignals(true);
    parts_.connection->blockSignals(true);
}

}  // namespace quillmere
