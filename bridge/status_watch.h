#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "bridge/network_link.h"
#include "bridge/serial_link.h"
#include "platform/serial_port.h"
#include "platform/tcp_socket.h"
#include "ui/controls.h"

namespace quillmere {

// Watches the link status word (AFF_TCP_STATUS) and the serial status word (PORT_MSG) and writes
// each change as one line with its reason, for whoever reads the program's standard error (the
// journal under the user service):
//
//     quillmere: link LISTEN: listening on 127.0.0.1:20296
//     quillmere: serial PORT ERROR: COM 1 = /dev/ttyUSB0: No such file or directory
//
// A line is written for the settled word, once the handler that set it has finished: the passing
// "PORT OPEN" that a reopen shows before it tries is not written when the attempt fails. A word
// set again with the same reason (the 5 s retries) is not written again.
//
// It also counts what passes the bridge and describes the whole state for `quillmere --status`.
class StatusWatch : public QObject {
    Q_OBJECT
public:
    using LineWriter = std::function<void(const QString& line)>;

    StatusWatch(MainControls& controls, SerialPort& comm, ListenSocket& listenSocket,
                DataSocket& dataSocket, LineWriter writeLine);

    // Counts the frames and payloads of the two links from now on.
    void countTraffic(const SerialLink& serial, const NetworkLink& network);

    // The word with its reason, as the lines show them: "LISTEN: listening on 127.0.0.1:20296".
    QString link() const;
    QString serial() const;

    // One item a line: the two status words, the companion, the port and its settings, the
    // listening address, what passed each way since start, and the last error.
    QString report() const;

private:
    struct Watched {
        const char* name;
        bool due = false;
        QString written;
    };
    void changed(Watched& watched);
    void settle();
    void write(Watched& watched, const QString& status);
    QString linkReason(const QString& word) const;
    QString serialReason(const QString& word) const;
    QString portName() const;

    MainControls& controls_;
    SerialPort& COMM;
    ListenSocket& TCPIP;
    DataSocket& TCPIPLISTEN;
    LineWriter writeLine_;

    Watched link_{"link", false, {}};
    Watched serial_{"serial", false, {}};
    bool settleQueued_ = false;
    // What the sockets or the user last did to the link: the reason of a "CLOSE", "ERROR" or
    // "RESET" that follows.
    QString linkCause_;
    // The last "ERROR" or "PORT ERROR" line, with the time it was written.
    QString lastError_;

    // Since start: serial bytes sent to the companion, payload bytes written to the serial port,
    // payloads written, arrivals with a bad packet.
    qint64 serialToNetworkBytes_ = 0;
    qint64 networkToSerialBytes_ = 0;
    qint64 packetsWritten_ = 0;
    qint64 badPackets_ = 0;
};

}  // namespace quillmere
