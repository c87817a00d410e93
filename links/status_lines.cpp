/*
 * Turns changes of the two status labels into log lines. Each change marks its label due and
 * queues one settle call. That call writes every due label whose word and reason differ from its
 * last line. Refusals and listener notices go straight to the same writer, and error lines are
 * also kept in lastError_.
 */
#include "links/status_lines.h"

#include <QDateTime>

#include "status/status_words.h"

namespace quillmere {

StatusLines::StatusLines(MainControls& controls, LineWriter writeLine)
    : writeLine_(std::move(writeLine)),
      link_{"link", controls.AFF_TCP_STATUS, false, {}},
      serial_{"serial", controls.PORT_MSG, false, {}} {
    connect(&controls.AFF_TCP_STATUS, &CaptionLabel::changed, this, [this] { changed(link_); });
    connect(&controls.PORT_MSG, &CaptionLabel::changed, this, [this] { changed(serial_); });
}

void StatusLines::watchPeers(const ListenSocket& listener, const NetworkLink& network) {
    const auto refused = [this](const QString& peer, const QString& reason) {
        writeLine(QStringLiteral("link refused %1: %2").arg(peer, reason));
    };
    connect(&listener, &ListenSocket::refused, this, refused);
    connect(&network, &NetworkLink::refused, this, refused);
    connect(&listener, &ListenSocket::notice, this, &StatusLines::writeLine);
}

void StatusLines::changed(Watched& watched) {
    watched.due = true;
    // After the handler that set the word, and after any event already waiting.
    if (settleQueued_) return;
    // One queued settle serves both labels; the flag is cleared when it runs, so a change made
    // during it queues another.
    settleQueued_ = true;
    QMetaObject::invokeMethod(this, &StatusLines::settle, Qt::QueuedConnection);
}

void StatusLines::settle() {
    settleQueued_ = false;
    if (link_.due) write(link_);
    if (serial_.due) write(serial_);
}

void StatusLines::write(Watched& watched) {
    watched.due = false;
    const QString word = watched.label.caption();
    const QString reason = watched.label.reason();
    const QString status = reason.isEmpty() ? word : word + QStringLiteral(": ") + reason;
    // The same word and reason as the last line, as on each retry, writes nothing.
    if (status == watched.written) return;
    watched.written = status;
    const QString line = QStringLiteral("%1 %2").arg(QLatin1String(watched.name), status);
    // Only the two error words are kept, stamped with the local time in ISO form.
    if (word == link_status::kError || word == port_status::kError)
        lastError_ = QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + line;
    writeLine(line);
}

void StatusLines::writeLine(const QString& text) {
    // Without a writer, lines are dropped.
    if (writeLine_) writeLine_(QStringLiteral("quillmere: ") + text);
}

}  // namespace quillmere
