#include "bridge/bridge.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <utility>

#include "bridge/bridge_log.h"
#include "bridge/status_report.h"
#include "device/prefix.h"
#include "host/journal.h"

namespace quillmere {

Bridge::Bridge(BridgeParts parts)
    : parts_(std::move(parts)),
      serial_(*parts_.serialPort),
      toCompanion_(*parts_.serialPort, *parts_.connection),
      gate_(*parts_.listener, *parts_.waitingRoom, *parts_.connection),
      toDevice_(gate_, *parts_.serialPort),
      network_(*parts_.listener, *parts_.connection, gate_),
      lines_(serial_, network_, parts_.statusLines),
      traffic_(toCompanion_, toDevice_) {
    lines_.watchPeers(*parts_.listener, gate_);
    toCompanion_.setTrace(&trace_);
    toDevice_.setTrace(&trace_);
    // The events between the data: the status words with their reasons, and the refusals.
    connect(&network_, &NetworkLink::statusChanged, this, [this] {
        trace_.recordEvent(QStringLiteral("link ") + statusText(network_.status()));
    });
    connect(&serial_, &SerialLink::statusChanged, this, [this] {
        trace_.recordEvent(QStringLiteral("serial ") + statusText(serial_.status()));
    });
    const auto traceRefusal = [this](const Peer& peer, const QString& reason) {
        trace_.recordEvent(QStringLiteral("refused ") + peerText(peer) + QStringLiteral(": ") +
                           reason);
    };
    connect(&gate_, &Gate::refused, this, traceRefusal);
    connect(&toDevice_, &CompanionToDevice::badPacket, this, [this](const QByteArray& packet) {
        lines_.writeLine(
            LineSeverity::Warning,
            QStringLiteral("Korvenstaler BAD version !: a packet failed its checksum; it "
                           "was dropped with the rest of what arrived with it"));
        emit badPacket(packet);
    });
    connect(&toDevice_, &CompanionToDevice::restDropped, this,
            [this](const Peer& peer, qint64 bytes) {
                lines_.writeLine(LineSeverity::Warning,
                                 QStringLiteral("link %1 ended with %2 bytes for the serial line "
                                                "beyond what may wait for it; they were dropped")
                                     .arg(peerText(peer))
                                     .arg(bytes));
            });
    connect(&serial_, &SerialLink::lineRefused, this,
            [this](const QString& refusal) { lines_.writeLine(LineSeverity::Warning, refusal); });
    connect(&trace_, &TrafficTrace::problem, this, [this](const QString& problem) {
        lines_.writeLine(LineSeverity::Warning, QStringLiteral("trace: ") + problem);
    });
    handoff_.setInterval(kHandoffIntervalMs);
    connect(&handoff_, &QTimer::timeout, this, &Bridge::writeHandoffFile);
    // The companion finds the bridge through the hand-off file: it names where listening began as
    // soon as it began, besides the minute's rewrite.
    connect(&network_, &NetworkLink::statusChanged, this, &Bridge::followListening);
}

Bridge::~Bridge() = default;

void Bridge::openPort() {
    // The device is opened once, as the settings file (or the defaults) says: opening another
    // first, or the same one twice, would toggle the modem lines of a device nobody chose.
    const SavedPortTexts saved = files_.loadSettings();
    if (saved.tcpPort) network_.setTcpPortText(*saved.tcpPort);
    if (saved.comNumber) serial_.setComNumberText(*saved.comNumber);
    if (saved.comSettings) serial_.setSettingsText(*saved.comSettings);
    tellMissingSettings(saved);
    qCDebug(bridgeLog).noquote() << "opening COM" << serial_.comNumberText() << "with"
                                 << serial_.settingsText() << "for TCP port"
                                 << network_.tcpPortText();
    serial_.reopenPort();
}

void Bridge::tellMissingSettings(const SavedPortTexts& saved) {
    // No file at all is a first start, and nothing to tell.
    const QString path = driveCPath(SettingsFiles::kSettingsFile);
    if (!QFileInfo(path).isFile()) return;
    const struct {
        const std::optional<QString>& line;
        const char* what;
        QString used;
    } lines[] = {{saved.tcpPort, "the TCP port", network_.tcpPortText()},
                 {saved.comNumber, "the COM number", serial_.comNumberText()},
                 {saved.comSettings, "the COM settings", serial_.settingsText()}};
    QStringList missing;
    for (const auto& line : lines) {
        if (!line.line)
            missing.append(QString::fromLatin1(line.what) + QStringLiteral(" (using \"") +
                           line.used + QStringLiteral("\")"));
    }
    if (!missing.isEmpty())
        lines_.writeLine(LineSeverity::Warning, QStringLiteral("settings file ") + path +
                                                    QStringLiteral(" has no line for ") +
                                                    missing.join(QStringLiteral(", ")));
}

void Bridge::startListening() {
    network_.startListening();
    writeHandoffFile();
    handoff_.start();
}

void Bridge::followListening() {
    // Not before start-up has written the file, nor after the end.
    if (!handoff_.isActive()) return;
    const quint16 port = parts_.listener->listeningPort();
    if (port != 0 && Handoff{network_.localAddress(), port} != handedOff_) writeHandoffFile();
}

QString Bridge::saveSettings() {
    const QString failure = files_.saveSettings(
        {network_.tcpPortText(), serial_.comNumberText(), serial_.settingsText()});
    if (failure.isEmpty())
        lines_.writeLine(LineSeverity::Notice, QStringLiteral("settings saved to ") +
                                                   driveCPath(SettingsFiles::kSettingsFile));
    else
        lines_.writeLine(LineSeverity::Error, QStringLiteral("settings not saved: ") + failure);
    return failure;
}

void Bridge::writeHandoffFile() {
    // The companion is told the port that is listened on, or finds no file: never a port that
    // would not answer.
    const quint16 port = parts_.listener->listeningPort();
    const QString failure = port != 0 ? files_.writeHandoffFile(network_.localAddress(), port)
                                      : files_.removeHandoffFile();
    handedOff_ = failure.isEmpty() ? Handoff{network_.localAddress(), port} : Handoff{};
    // Told once, not at every rewrite while it goes on failing.
    if (failure != handoffFailure_ && !failure.isEmpty())
        lines_.writeLine(LineSeverity::Error, QStringLiteral("hand-off file: ") + failure);
    handoffFailure_ = failure;
}

QString Bridge::statusReport() const {
    return quillmere::statusReport(serial_, network_, *parts_.serialPort, *parts_.listener,
                                   *parts_.connection, traffic_, lines_.lastError(), trace_);
}

void Bridge::controlTrace(const QString& path, qint64 maxFileBytes,
                          std::function<void(const QString& outcome)> answer) {
    const auto tell = [this, answer = std::move(answer)](LineSeverity severity,
                                                         const QString& outcome) {
        lines_.writeLine(severity, outcome);
        if (answer) answer(outcome);
    };
    if (path == QLatin1String("off")) {
        const QString outcome = trace_.isRecording()
                                    ? QStringLiteral("trace stopped: ") + trace_.path()
                                    : QStringLiteral("trace: not recording");
        trace_.stop();
        tell(LineSeverity::Notice, outcome);
        return;
    }
    trace_.start(path, maxFileBytes, [path, tell](const QString& failure) {
        // A trace already recording goes on after a failure.
        if (failure.isEmpty())
            tell(LineSeverity::Notice, QStringLiteral("trace recording to ") + path);
        else
            tell(LineSeverity::Warning, QStringLiteral("trace: ") + failure);
    });
}

void Bridge::stop() {
    qCDebug(bridgeLog) << "stopping";
    emit stopping();
    handoff_.stop();
    serial_.stop();
    toCompanion_.stop();
    network_.stopWatchdog();
    // What the parts still raise reaches nobody: not the links, the status lines or the bridge.
    parts_.serialPort->disconnect();
    parts_.listener->disconnect();
    parts_.connection->disconnect();
    gate_.disconnect();
}

void endProgram(Bridge& bridge) {
    // The port and sockets are released as the program ends.
    bridge.stop();
    QCoreApplication::exit(0);
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

}  // namespace quillmere
