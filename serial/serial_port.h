#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include <utility>

namespace quillmere {

// The program's one serial port, as the bridge drives it. Number and settings are given while the
// port is closed, then the port is opened; received bytes are polled with InBufferCount and taken
// with Input. Members that can be refused return false and leave the port as it was.
//
// While the port is open the component keeps receiving into a buffer of its own, also while the
// program's thread is busy and does not return to its event loop.
class SerialPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // false closes the port (closing a closed port succeeds); true opens the device named by
    // CommPort with Settings, or fails and leaves the port closed.
    virtual bool SetPortOpen(bool open) = 0;
    virtual bool PortOpen() const = 0;

    // Written while the port is closed. A number that names no port is refused here or at opening.
    virtual bool SetCommPort(qint16 number) = 0;
    virtual qint16 CommPort() const = 0;

    // "baud,parity,data,stop", e.g. "9600,N,8,1". A text that cannot be used is refused here or at
    // opening.
    virtual bool SetSettings(const QString& settings) = 0;
    virtual QString Settings() const = 0;

    // Received bytes not yet taken: 0 when none wait or the port is closed, never above 32767.
    virtual int InBufferCount() const = 0;
    // Every byte waiting at this moment, taken out of the buffer. Empty when the port is closed.
    virtual QByteArray Input() = 0;
    // The same as Input, in the blocks the component keeps them in, so that a long burst is not
    // copied into one block: their concatenation is what Input would have returned.
    virtual QList<QByteArray> InputBlocks() {
        QByteArray all = Input();
        return all.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{std::move(all)};
    }
    // Queues the bytes for the device after those of earlier calls; never blocks. False when the
    // port is closed (the bytes are dropped).
    virtual bool Output(QByteArrayView bytes) = 0;
    // Bytes handed to Output that have not reached the device yet.
    virtual qint64 OutputPending() const = 0;

    // For reports: the device that CommPort names, and the system's text of why the last opening
    // failed (empty after one succeeded). Empty where the component cannot tell.
    virtual QString DevicePath() const { return {}; }
    virtual QString ErrorText() const { return {}; }

signals:
    // Bytes were received while none were waiting: a poll will find InBufferCount above 0.
    void bytesWaiting();
    // OutputPending has fallen to 0, whichever way: everything handed to Output has gone to the
    // device, or what was left of it was dropped (the port closed or failed, or a write found the
    // port gone). Whoever holds back output while the port is busy waits for this and nothing else.
    void outputDrained();
    // The open device stopped working (hang-up, I/O error, device node gone). The port is closed.
    void deviceFailed(const QString& reason);
};

}  // namespace quillmere
