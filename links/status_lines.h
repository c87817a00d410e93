#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "links/network_link.h"
#include "sockets/tcp_socket.h"
#include "window/controls.h"

namespace quillmere {

// Writes each change of the link status word (AFF_TCP_STATUS) and of the serial status word
// (PORT_MSG) as one line with the reason the link set beside it, for whoever reads the program's
// standard error (the journal under the user service):
//
//     quillmere: link LISTEN: listening on 127.0.0.1:20296
//     quillmere: serial PORT ERROR: COM 1 = /dev/ttyUSB0: No such file or directory
//
// A line is written for the settled word, once the handler that set it has finished: the passing
// "PORT OPEN" that a reopen shows before it tries is not written when the attempt fails. A word
// set again with the same reason (the 5 s retries) is not written again.
//
// Beside the words it writes a line for each peer that was closed at once, and what the user
// needs to know about who may connect, as they happen:
//
//     quillmere: link refused 127.0.0.1:40312: another user (uid 65534)
//     quillmere: listening on 0.0.0.0 without QUILLMERE_ALLOW_FROM: any host that ...
class StatusLines : public QObject {
    Q_OBJECT
public:
    using LineWriter = std::function<void(const QString& line)>;

    StatusLines(MainControls& controls, LineWriter writeLine);
    // Writes the refusals and notices of the listener and the network link.
    void watchPeers(const ListenSocket& listener, const NetworkLink& network);

    // The last "ERROR" or "PORT ERROR" line, after the time it was written; empty before one.
    QString lastError() const { return lastError_; }

private:
    struct Watched {
        const char* name;
        const CaptionLabel& label;
        bool due = false;
        QString written;  // the word and reason of the last line
    };
    void changed(Watched& watched);
    void settle();
    void write(Watched& watched);
    void writeLine(const QString& text);

    LineWriter writeLine_;
    Watched link_;
    Watched serial_;
    bool settleQueued_ = false;
    QString lastError_;
};

}  // namespace quillmere
