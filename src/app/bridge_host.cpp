#include "app/bridge_host.h"

#include "app/program.h"

namespace quillmere {

BridgeHost::BridgeHost(Bridge& bridge, SingleInstance& instance, SingleInstance::Claim claim)
    : bridge_(bridge) {
    instance.setStatusReport([this] { return bridge_.statusReport().toLocal8Bit(); });
    instance.setTraceControl([this](const QByteArray& what, const SingleInstance::Answer& answer) {
        const auto line = [answer](const QString& outcome) {
            answer((outcome + '\n').toLocal8Bit());
        };
        // "off", or the largest file and the path: "67108864 /home/me/line.trace".
        if (what == "off")
            return bridge_.controlTrace(QStringLiteral("off"), TrafficTrace::kDefaultMaxFileBytes,
                                        line);
        const qsizetype space = what.indexOf(' ');
        const qint64 maxBytes = space > 0 ? what.left(space).toLongLong() : 0;
        if (maxBytes <= 0) return answer("trace: not understood\n");
        bridge_.controlTrace(QString::fromLocal8Bit(what.sliced(space + 1)), maxBytes, line);
    });
    if (claim == SingleInstance::Claim::First) {
        if (!instance.listen()) {
            writeProgramLine(
                LineSeverity::Warning,
                QStringLiteral("later starts cannot reach this one: ") + instance.errorString());
        } else if (!instance.enterRunning()) {
            writeProgramLine(LineSeverity::Warning,
                             QStringLiteral("--status for another prefix cannot find this one: ") +
                                 instance.errorString());
        }
    }
    if (const QString path = qEnvironmentVariable("QUILLMERE_TRACE"); !path.isEmpty())
        bridge_.controlTrace(path, maxTraceFileBytes().bytes);
    connect(&bridge_, &Bridge::stopping, this, &BridgeHost::ending);
    connect(&bridge_.network(), &NetworkLink::statusChanged, this, &BridgeHost::showStatus);
    connect(&bridge_.serial(), &SerialLink::statusChanged, this, &BridgeHost::showStatus);
}

ByteSize BridgeHost::maxTraceFileBytes() {
    if (!qEnvironmentVariableIsSet("QUILLMERE_TRACE_MAX_BYTES"))
        return {TrafficTrace::kDefaultMaxFileBytes, {}};
    ByteSize size = readByteSize(qEnvironmentVariable("QUILLMERE_TRACE_MAX_BYTES"));
    if (!size.error.isEmpty()) size.bytes = TrafficTrace::kDefaultMaxFileBytes;
    return size;
}

void BridgeHost::started() {
    showStatus();
    // Listening has not begun or failed yet while a host name to listen on is looked up.
    if (bridge_.listener().isLookingUp()) {
        connect(
            &bridge_.listener(), &ListenSocket::lookupEnded, this, [this] { service_.ready(); },
            Qt::SingleShotConnection);
        return;
    }
    service_.ready();
}

void BridgeHost::ending() {
    service_.stopping();
}

void BridgeHost::showStatus() {
    service_.setStatus(QStringLiteral("link ") + statusText(bridge_.network().status()) +
                       QStringLiteral("; serial ") + statusText(bridge_.serial().status()));
}

}  // namespace quillmere
