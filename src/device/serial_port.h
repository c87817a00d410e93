#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include "device/line_control.h"
#include "device/serial_settings.h"

namespace quillmere {

// The program's one serial port, as the bridge drives it. The device and the settings are chosen
// while the port is closed, then the port is opened; received bytes are polled with hasInput and
// taken with takeInput. Members that can be refused return false and leave the port as it was.
//
// While the port is open the component keeps receiving into a bounded buffer of its own until the
// bytes are taken.
class SerialPort : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Opens the device that comNumber names with settings(), or fails and leaves the port closed.
    // Opening an open port succeeds.
    virtual bool open() = 0;
    // Closes the open port, dropping what was received and not taken. Closing a closed port does
    // nothing.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Chooses the device COM n, while the port is closed. A number that names no port is refused
    // here or at opening.
    virtual bool selectDevice(qint16 comNumber) = 0;
    virtual qint16 comNumber() const = 0;

    // Kept while the port is closed, or applied at once to the open port where the device takes
    // them. Settings the device cannot use are refused here or at opening; refused while open, the
    // port goes on with the settings it had.
    virtual bool applySettings(const SerialSettings& settings) = 0;
    virtual SerialSettings settings() const = 0;

    // Whether received bytes wait to be taken. Once the port is closed, only what the device
    // delivered before it failed waits (deviceFailed).
    virtual bool hasInput() const = 0;
    // Every byte waiting at this moment, taken out of the buffer, in the blocks the component
    // keeps them in, so that a long burst is not copied into one block.
    virtual QList<QByteArray> takeInput() = 0;
    // Queues the bytes for the device after those of earlier calls; never blocks. False when the
    // port is closed (the bytes are dropped).
    virtual bool write(QByteArrayView bytes) = 0;
    // Bytes handed to write that have not reached the device yet.
    virtual qint64 bytesToWrite() const = 0;

    // For reports: the device that comNumber names, and the system's text of why the last opening
    // failed (empty after one succeeded). Empty where the component cannot tell.
    virtual QString devicePath() const = 0;
    virtual QString errorText() const = 0;
    // What the device refused of the line control (DTR, RTS) when it was last opened, e.g. "the
    // device could not hold DTR low (...)"; empty when it took everything.
    virtual QString lineRefusal() const = 0;
    // How the port drives its modem lines and flow.
    virtual LineControl lineControl() const = 0;

  signals:
    // Bytes were received while none were waiting: a poll will find hasInput true.
    void bytesWaiting();
    // bytesToWrite has fallen to 0, whichever way: everything handed to write has gone to the
    // device, or what was left of it was dropped (the port closed or failed, or a write found the
    // port gone). Whoever holds back output while the port is busy waits for this and nothing else.
    void outputDrained();
    // The open device stopped working (hang-up, I/O error, device node gone). The port is closed;
    // what the device delivered before it failed still waits to be taken.
    void deviceFailed(const QString& reason);
};

}  // namespace quillmere
