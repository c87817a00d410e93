#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace quillmere {

// How much a line on standard error matters, as the journal ranks it.
enum class LineSeverity { Error, Warning, Notice, Info };

// Whether standard error is the journal: JOURNAL_STREAM ("<device>:<inode>", set by systemd for
// a service whose output goes there) names the file that descriptor 2 is. A program whose
// standard error was redirected since (a shell below the service) is not writing to it.
bool standardErrorIsJournal();

// The journal's priority prefix, "<3>" to "<6>" (sd-daemon.h's SD_ERR to SD_INFO).
QByteArray journalPrefix(LineSeverity severity);

// The text with the prefix before each of its lines, so that the journal ranks every line.
QByteArray withJournalPrefix(LineSeverity severity, QByteArrayView text);

// Writes the line on standard error, with its priority when standard error is the journal.
void writeStandardErrorLine(LineSeverity severity, const QString& line);

}  // namespace quillmere
