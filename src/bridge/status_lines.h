#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "bridge/network_link.h"
#include "bridge/serial_link.h"
#include "host/journal.h"
#include "network/gate.h"
#include "network/tcp_socket.h"

namespace quillmere {

// Writes each change of the link status and of the serial port status as one line with the reason
// the link set beside it, for whoever reads the program's standard error (the journal under the
// user service):
//
//     quillmere: link LISTEN: listening on 127.0.0.1:20296
//     quillmere: serial PORT ERROR: COM 1 = /dev/ttyUSB0: No such file or directory
//
// A line is written for the word a change leaves, once the handler that set it has finished: the
// passing "PORT OPEN" that a reopen shows before it tries is not written when the attempt fails. A
// word set again with the same reason (the 5 s retries) is not written again.
//
// Beside the words it writes a line for each peer that was closed at once, and what the user
// needs to know about who may connect, as they happen:
//
//     quillmere: link refused 127.0.0.1:40312: another user (uid 65534)
//     quillmere: listening on 0.0.0.0 without QUILLMERE_ALLOW_FROM: any host that ...
//
// A peer, or a page in a browser, can be refused thousands of times a minute. After the first
// refusal from an address its further ones are counted, and told once a minute while they come:
//
//     quillmere: link refused 127.0.0.1: 1999 more in the last minute, the last: an HTTP request
class StatusLines : public QObject {
    Q_OBJECT
  public:
    // Takes each line with how much it matters: errors for "ERROR" and "PORT ERROR", warnings for
    // refusals and what the user must know about who may connect, notices for the rest.
    using LineWriter = std::function<void(LineSeverity severity, const QString& line)>;

    static constexpr int kRefusalSummaryMs = 60 * 1000;
    // Addresses whose refusals are counted; refusals from further ones are counted together,
    // without a first line of their own.
    static constexpr qsizetype kMaxCountedAddresses = 32;

    StatusLines(const SerialLink& serial, const NetworkLink& network, LineWriter writeLine);
    // Writes the refusals of the gate and the notices of the listener.
    void watchPeers(const ListenSocket& listener, const Gate& gate);

    // Writes a line of the program's own beside the status lines.
    void writeLine(LineSeverity severity, const QString& text);

    // The last "ERROR" or "PORT ERROR" line, after the time it was written; empty before one.
    QString lastError() const { return lastError_; }

    // Writes the counts of the refusals since the last summary and forgets addresses that had
    // none. Runs every kRefusalSummaryMs while refusals are counted.
    void summariseRefusals();

  private:
    struct Refusals {
        qint64 since = 0;  // since the last line
        QString lastReason;
    };
    struct Watched {
        const char* name;
        bool due = false;
        QString written;  // the word and reason of the last line
    };
    void changed(Watched& watched);
    // Writes the lines due, once the handlers that set the words have finished.
    void writeDueLines();
    void write(Watched& watched, const QString& status, bool isError);
    void refused(const Peer& peer, const QString& reason);

    const SerialLink& serial_;
    const NetworkLink& network_;
    LineWriter writeLine_;
    Watched linkLine_{"link", false, {}};
    Watched serialLine_{"serial", false, {}};
    bool writeQueued_ = false;
    QString lastError_;
    QHash<QString, Refusals> refusals_;  // by the address as written
    Refusals otherAddresses_;
    QTimer refusalSummary_;
};

}  // namespace quillmere
