#include "serial/qt_serial_port.h"

#include <algorithm>
#include <utility>

#include "serial/com_device.h"

namespace quillmere {

QtSerialPort::QtSerialPort(QObject* parent)
    : SerialPort(parent), thread_(QStringLiteral("serial port"), shared_) {
    const SerialPortWorker* worker = &thread_.worker();
    connect(worker, &SerialPortWorker::received, this, &SerialPort::bytesWaiting);
    connect(worker, &SerialPortWorker::drained, this, [this] {
        if (shared_.pending == 0) emit outputDrained();
    });
    connect(worker, &SerialPortWorker::failed, this,
            [this](quint64 opening, const QString& reason) {
                // Not when the port has been opened again since.
                if (shared_.openings.isCurrent(opening) && !shared_.open) emit deviceFailed(reason);
            });
}

QtSerialPort::~QtSerialPort() = default;

bool QtSerialPort::setOpen(bool open) {
    if (!open) {
        thread_.run([](SerialPortWorker& worker) { worker.close(); });
        return true;
    }
    if (shared_.open) return true;
    const QString device = comDevicePath(number_);
    if (device.isEmpty()) {
        error_ = QStringLiteral("no device for this number");
        return false;
    }
    bool opened = false;
    QString error;
    thread_.run([&](SerialPortWorker& worker) { opened = worker.open(device, settings_, error); });
    error_ = opened ? QString() : error;
    return opened;
}

bool QtSerialPort::isOpen() const {
    return shared_.open;
}

bool QtSerialPort::setComNumber(qint16 number) {
    if (shared_.open || comDevicePath(number).isEmpty()) return false;
    number_ = number;
    return true;
}

qint16 QtSerialPort::comNumber() const {
    return number_;
}

bool QtSerialPort::setSettings(const SerialSettings& settings) {
    if (shared_.open) return false;
    settings_ = settings;
    return true;
}

SerialSettings QtSerialPort::settings() const {
    return settings_;
}

bool QtSerialPort::hasInput() const {
    if (!shared_.open) return false;
    Locked lock(shared_.mutex);
    return shared_.receivedBytes > 0;
}

QList<QByteArray> QtSerialPort::takeInput() {
    if (!shared_.open) return {};
    QList<QByteArray> taken;
    bool resume = false;
    {
        Locked lock(shared_.mutex);
        taken.swap(shared_.received);
        shared_.receivedBytes = 0;
        resume = std::exchange(shared_.readingStopped, false);
    }
    if (resume) thread_.post([](SerialPortWorker& worker) { worker.receive(); });
    return taken;
}

bool QtSerialPort::write(QByteArrayView bytes) {
    if (!shared_.open) return false;
    if (bytes.isEmpty()) return true;
    shared_.pending += bytes.size();
    // Payloads written in a row travel to the port's thread together: one hand-over per batch, not
    // per payload.
    bool first = false;
    {
        Locked lock(shared_.mutex);
        first = shared_.outgoing.isEmpty();
        shared_.outgoing.append(bytes);
    }
    if (first) thread_.post([](SerialPortWorker& worker) { worker.writeOutgoing(); });
    return true;
}

qint64 QtSerialPort::bytesToWrite() const {
    return shared_.pending;
}

QString QtSerialPort::devicePath() const {
    return comDevicePath(number_);
}

QString QtSerialPort::errorText() const {
    return error_;
}

}  // namespace quillmere
