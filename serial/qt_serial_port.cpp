#include "serial/qt_serial_port.h"

#include <QPointer>
#include <QSerialPort>
#include <algorithm>
#include <utility>

#include "serial/com_device.h"

namespace quillmere {

namespace {

QSerialPort::Parity toQtParity(char parity) {
    switch (parity) {
        case 'E':
            return QSerialPort::EvenParity;
        case 'O':
            return QSerialPort::OddParity;
        case 'M':
            return QSerialPort::MarkParity;
        case 'S':
            return QSerialPort::SpaceParity;
        default:
            return QSerialPort::NoParity;
    }
}

}  // namespace

QtSerialPort::QtSerialPort(QObject* parent) : SerialPort(parent) {}

QtSerialPort::~QtSerialPort() {
    close();
}

bool QtSerialPort::setOpen(bool open) {
    if (!open) {
        close();
        return true;
    }
    if (port_) return true;
    const QString device = comDevicePath(number_);
    if (device.isEmpty()) {
        error_ = QStringLiteral("no device for this number");
        return false;
    }
    auto* port = new QSerialPort(device, this);
    port->setReadBufferSize(kDeviceReadBuffer);
    const bool ok =
        port->open(QIODevice::ReadWrite) && port->setBaudRate(settings_.baud) &&
        port->setDataBits(QSerialPort::DataBits(settings_.dataBits)) &&
        port->setParity(toQtParity(settings_.parity)) &&
        port->setStopBits(settings_.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
        port->setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        error_ = port->errorString();
        delete port;
        return false;
    }
    error_.clear();
    port_ = port;
    connect(port_, &QSerialPort::readyRead, this, &QtSerialPort::receive);
    connect(port_, &QSerialPort::bytesWritten, this, &QtSerialPort::settle);
    connect(port_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onError(error); });
    return true;
}

bool QtSerialPort::isOpen() const {
    return port_ != nullptr;
}

bool QtSerialPort::setComNumber(qint16 number) {
    if (port_ || comDevicePath(number).isEmpty()) return false;
    number_ = number;
    return true;
}

qint16 QtSerialPort::comNumber() const {
    return number_;
}

bool QtSerialPort::setSettings(const SerialSettings& settings) {
    if (port_) return false;
    settings_ = settings;
    return true;
}

SerialSettings QtSerialPort::settings() const {
    return settings_;
}

bool QtSerialPort::hasInput() const {
    return receivedBytes_ > 0;
}

QList<QByteArray> QtSerialPort::takeInput() {
    QList<QByteArray> taken;
    taken.swap(received_);
    receivedBytes_ = 0;
    // Through the event loop, so that bytesWaiting is never raised inside this call.
    if (std::exchange(readingStopped_, false))
        QMetaObject::invokeMethod(
            this, [this] { receive(); }, Qt::QueuedConnection);
    return taken;
}

bool QtSerialPort::write(QByteArrayView bytes) {
    if (!port_) return false;
    pending_ += std::max<qint64>(port_->write(bytes.data(), bytes.size()), 0);
    return true;
}

qint64 QtSerialPort::bytesToWrite() const {
    return pending_;
}

QString QtSerialPort::devicePath() const {
    return comDevicePath(number_);
}

QString QtSerialPort::errorText() const {
    return error_;
}

void QtSerialPort::receive() {
    if (!port_) return;
    const bool wasEmpty = receivedBytes_ == 0;
    while (receivedBytes_ < kBufferCap) {
        if (received_.isEmpty() || received_.back().size() == kBlockBytes) {
            received_.append(QByteArray());
            received_.back().reserve(kBlockBytes);
        }
        QByteArray& block = received_.back();
        const qsizetype filled = block.size();
        // Asking for more than QSerialPort holds makes it read the device again after it stopped
        // at its own buffer limit.
        const qint64 want = std::min(
            {kBufferCap - receivedBytes_, kBlockBytes - filled, port_->bytesAvailable() + 1});
        block.resize(filled + want);
        const qint64 got = std::max<qint64>(port_->read(block.data() + filled, want), 0);
        block.resize(filled + got);
        receivedBytes_ += got;
        if (got < want) break;  // all that QSerialPort holds
    }
    if (!received_.isEmpty() && received_.back().isEmpty()) received_.removeLast();
    readingStopped_ = port_->bytesAvailable() > 0;
    if (wasEmpty && receivedBytes_ > 0) emit bytesWaiting();
}

// Closing the port here would delete the notifier that is reporting the error; it is closed from
// the event loop instead.
//
// On Linux a hang-up (the far end of a pseudo-terminal closing, a USB adapter pulled) shows as
// ReadError, again at every turn of the event loop, with a stale errno text; so the reason is
// worded here.
void QtSerialPort::onError(int error) {
    QString reason;
    switch (error) {
        case QSerialPort::ResourceError:
            reason =
                QStringLiteral("The device is no longer available (%1)").arg(port_->errorString());
            break;
        case QSerialPort::ReadError:
            reason = QStringLiteral("The line was hung up or the device stopped reading");
            break;
        case QSerialPort::WriteError:
            reason = QStringLiteral("Writing to the device failed (%1)").arg(port_->errorString());
            break;
        default:
            return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, failing = QPointer<QSerialPort>(port_), reason] {
            // Not when the port has been closed, or opened again, since.
            if (!failing || failing != port_) return;
            close();
            emit deviceFailed(reason);
        },
        Qt::QueuedConnection);
}

// Reaching 0 is reported either way, or a reader held back until the port drains would wait for
// ever; through the event loop, so that it is never raised inside a call.
void QtSerialPort::settle(qint64 n) {
    if (n == 0) return;
    pending_ -= n;
    if (pending_ == 0)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (pending_ == 0) emit outputDrained();
            },
            Qt::QueuedConnection);
}

// Output still inside QSerialPort is dropped; that includes bytes the system took but QSerialPort
// has not reported in bytesWritten yet, so everything pending goes.
void QtSerialPort::close() {
    QSerialPort* port = std::exchange(port_, nullptr);
    if (!port) return;
    port->disconnect(this);
    port->close();
    // Not deleted here: this may run inside one of its own signals.
    port->deleteLater();
    received_.clear();
    receivedBytes_ = 0;
    readingStopped_ = false;
    settle(pending_);
}

}  // namespace quillmere
