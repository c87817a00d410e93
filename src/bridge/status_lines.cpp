/*
 * Writes a log line for each link or serial status change, and lines for refused peers. A change
 * only marks its line due and queues one call, so the line is written after the handler that set
 * the status, with the status it left. A line whose word and reason match the last one written is
 * skipped. The first refusal from an address gets its own line at once; further ones are counted
 * and summarised every minute until an address has a quiet minute.
 */
#include "bridge/status_lines.h"

#include <QDateTime>

#include "bridge/status_words.h"

namespace quillmere {

StatusLines::StatusLines(const SerialLink& serial, const NetworkLink& network, LineWriter writeLine)
    : serial_(serial), network_(network), writeLine_(std::move(writeLine)) {
    connect(&network_, &NetworkLink::statusChanged, this, [this] { changed(linkLine_); });
    connect(&serial_, &SerialLink::statusChanged, this, [this] { changed(serialLine_); });
    refusalSummary_.setInterval(kRefusalSummaryMs);
    connect(&refusalSummary_, &QTimer::timeout, this, &StatusLines::summariseRefusals);
}

void StatusLines::watchPeers(const ListenSocket& listener, const Gate& gate) {
    connect(&gate, &Gate::refused, this, &StatusLines::refused);
    connect(&listener, &ListenSocket::notice, this,
            [this](const QString& text) { writeLine(LineSeverity::Warning, text); });
}

void StatusLines::refused(const Peer& peer, const QString& reason) {
    const QString address = peerAddressText(peer);
    // An address already counted only has its count raised and its reason kept; no line is
    // written.
    if (const auto counted = refusals_.find(address); counted != refusals_.end()) {
        *counted = {counted->since + 1, reason};
        return;
    }
    // Past 32 counted addresses, refusals from new addresses all go into one shared count, with no
    // first line.
    if (refusals_.size() >= kMaxCountedAddresses) {
        otherAddresses_ = {otherAddresses_.since + 1, reason};
        return;
    }
    // Starts at zero, so only refusals after this first, written one are counted. Three refusals
    // in a minute give this line and then "2 more".
    refusals_.insert(address, {});
    writeLine(LineSeverity::Warning,
              QStringLiteral("link refused %1: %2").arg(peerText(peer), reason));
    if (!refusalSummary_.isActive()) refusalSummary_.start();
}

void StatusLines::summariseRefusals() {
    const auto summary = [this](const QString& from, const Refusals& refusals) {
        writeLine(LineSeverity::Warning,
                  QStringLiteral("link refused %1: %2 more in the last minute, the last: %3")
                      .arg(from)
                      .arg(refusals.since)
                      .arg(refusals.lastReason));
    };
    for (auto it = refusals_.begin(); it != refusals_.end();) {
        // An address with no refusals since the last summary is forgotten, so its next refusal
        // writes a first line again.
        if (it->since == 0) {
            it = refusals_.erase(it);
            continue;
        }
        summary(it.key(), *it);
        *it = {};
        ++it;
    }
    if (otherAddresses_.since > 0) summary(QStringLiteral("other addresses"), otherAddresses_);
    otherAddresses_ = {};
    // Nothing is left to summarise, so the timer stops until the next first refusal starts it.
    if (refusals_.isEmpty()) refusalSummary_.stop();
}

void StatusLines::changed(Watched& watched) {
    watched.due = true;
    // After the handler that set the word, and after any event already waiting.
    if (writeQueued_) return;
    writeQueued_ = true;
    QMetaObject::invokeMethod(this, &StatusLines::writeDueLines, Qt::QueuedConnection);
}

void StatusLines::writeDueLines() {
    writeQueued_ = false;
    if (linkLine_.due) {
        const LinkStatus status = network_.status();
        write(linkLine_, statusText(status), status.state == LinkState::Error);
    }
    if (serialLine_.due) {
        const PortStatus status = serial_.status();
        write(serialLine_, statusText(status), status.state == PortState::Error);
    }
}

void StatusLines::write(Watched& watched, const QString& status, bool isError) {
    watched.due = false;
    // A retry that sets the same word and reason again writes nothing.
    if (status == watched.written) return;
    watched.written = status;
    const QString line = QStringLiteral("%1 %2").arg(QLatin1String(watched.name), status);
    if (isError)
        lastError_ = QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + line;
    writeLine(isError ? LineSeverity::Error : LineSeverity::Notice, line);
}

void StatusLines::writeLine(LineSeverity severity, const QString& text) {
    // With no writer, lines are dropped.
    if (writeLine_) writeLine_(severity, QStringLiteral("quillmere: ") + text);
}

}  // namespace quillmere
