/*
 * Wires the bridge to the single-instance channel and the service manager. The constructor
 * installs handlers that answer status and trace requests from later starts. Only for the first
 * instance does it then start listening for them, warning on failure. It also starts the start-up
 * trace and forwards status changes of both links. started reports readiness, but first waits for
 * the listener's host name lookup to end when one is under way.
 */
#include "app/bridge_host.h"

#include "app/program.h"

namespace quillmere {

BridgeHost::BridgeHost(Bridge& bridge, SingleInstance& instance, SingleInstance::Claim claim,
                       const TraceSettings& trace)
    : bridge_(bridge) {
    instance.setStatusReport([this] { return bridge_.statusReport().toLocal8Bit(); });
    instance.setTraceControl(
        [this](const SingleInstance::TraceRequest& request, const SingleInstance::Reply& reply) {
            const auto line = [reply](const QString& outcome) {
                // Each outcome goes back as one newline-ended line in the local 8-bit encoding.
                reply((outcome + '\n').toLocal8Bit());
            };
            // No path: stop.
            bridge_.controlTrace(request.path.isEmpty() ? QStringLiteral("off") : request.path,
                                 request.maxFileBytes, line);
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
    if (!trace.file.isEmpty()) bridge_.controlTrace(trace.file, trace.maxFileBytes.bytes);
    connect(&bridge_, &Bridge::stopping, this, &BridgeHost::ending);
    connect(&bridge_.network(), &NetworkLink::statusChanged, this, &BridgeHost::showStatus);
    connect(&bridge_.serial(), &SerialLink::statusChanged, this, &BridgeHost::showStatus);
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
