/*
 * Writes status lines on standard error, adding the journal's priority prefix to each line when
 * that stream is the systemd journal. standardErrorIsJournal compares JOURNAL_STREAM with fstat of
 * descriptor 2. writeStandardErrorLine makes that check once and then prefixes its text through
 * withJournalPrefix.
 */
#include "host/journal.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <QList>
#include <cstdio>

namespace quillmere {

bool standardErrorIsJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const QList<QByteArray> parts = stream.split(':');
    // An unset variable splits into one empty part and fails here.
    if (parts.size() != 2) return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat st {};
    if (!deviceOk || !inodeOk || ::fstat(2, &st) != 0) return false;
    return static_cast<qulonglong>(st.st_dev) == device &&
           static_cast<qulonglong>(st.st_ino) == inode;
}

QByteArray journalPrefix(LineSeverity severity) {
    switch (severity) {
        case LineSeverity::Error:
            return SD_ERR;
        case LineSeverity::Warning:
            return SD_WARNING;
        case LineSeverity::Notice:
            return SD_NOTICE;
        case LineSeverity::Info:
            return SD_INFO;
    }
    // Reached only for a value outside the enumerators.
    return SD_INFO;
}

QByteArray withJournalPrefix(LineSeverity severity, QByteArrayView text) {
    const QByteArray prefix = journalPrefix(severity);
    QByteArray out;
    // Room for one prefix; a text of several lines grows the buffer as needed.
    out.reserve(text.size() + prefix.size());
    qsizetype start = 0;
    // Each piece keeps its newline, and a last piece without one is still prefixed: "a\nb" at
    // Warning gives "<4>a\n<4>b". An empty text gives an empty result.
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        out += prefix;
        out += text.sliced(start, end - start);
        start = end;
    }
    return out;
}

void writeStandardErrorLine(LineSeverity severity, const QString& line) {
    // Checked on the first call only, so a later redirection of standard error is not noticed.
    static const bool journal = standardErrorIsJournal();
    // The journal names the program beside every line already.
    static const QString ownName = QStringLiteral("quillmere: ");
    const QByteArray text =
        (journal && line.startsWith(ownName) ? line.mid(ownName.size()) : line).toLocal8Bit();
    const QByteArray written = journal ? withJournalPrefix(severity, text) : text;
    std::fprintf(stderr, "%s\n", written.constData());
    std::fflush(stderr);
}

}  // namespace quillmere
