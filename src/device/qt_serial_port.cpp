#include "device/qt_serial_port.h"

#include <QFileInfo>
#include <QPointer>
#include <QSerialPort>
#include <algorithm>
#include <utility>

#include "device/com_device.h"
#include "device/device_lock.h"
#include "device/serial_log.h"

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

QSerialPort::FlowControl toQtFlow(FlowControl flow) {
    switch (flow) {
        case FlowControl::RtsCts:
            return QSerialPort::HardwareControl;
        case FlowControl::XonXoff:
            return QSerialPort::SoftwareControl;
        case FlowControl::None:
            break;
    }
    return QSerialPort::NoFlowControl;
}

bool configure(QSerialPort& port, const SerialSettings& settings) {
    return port.setBaudRate(settings.baud) &&
           port.setDataBits(QSerialPort::DataBits(settings.dataBits)) &&
           port.setParity(toQtParity(settings.parity)) &&
           port.setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
}

// Why a device could not be opened, with what to do when the user may not open it.
QString openingFailure(const QString& device, const QString& systemText) {
    const QFileInfo info(device);
    if (!info.exists() || (info.isReadable() && info.isWritable())) return systemText;
    const QString group = info.group();
    const QString advice =
        group.isEmpty() || group == QLatin1String("root")
            ? QStringLiteral("ask the administrator for access")
            : QStringLiteral("add yourself to the group %1 and log in again").arg(group);
    return QStringLiteral("%1; the device belongs to user %2 and group %3: %4")
        .arg(systemText, info.owner(), group, advice);
}

}  // namespace

QtSerialPort::QtSerialPort(LineControlSetting lineControl, QObject* parent)
    : SerialPort(parent), lineControl_(std::move(lineControl)) {}

QtSerialPort::~QtSerialPort() {
    close();
}

bool QtSerialPort::open() {
    if (port_) return true;
    if (!lineControl_.problem.isEmpty()) {
        error_ = lineControl_.problem;
        return false;
    }
    const QString named = comDevicePath(number_);
    if (named.isEmpty()) {
        error_ = QStringLiteral("no device for this number");
        return false;
    }
    // Opened, and locked, under its real name: other programs lock /dev/ttyUSB0, not the
    // /dev/serial/by-id/... link that leads to it.
    const QString device = devicePath();
    if (const auto holder = foreignLockHolder({named, device}, systemLockFolders())) {
        error_ = describeHolder(*holder);
        qCDebug(serialLog).noquote() << "not opening" << device << "locked:" << error_;
        return false;
    }
    auto* port = new QSerialPort(device, this);
    port->setReadBufferSize(kDeviceReadBuffer);
    const LineControl& control = lineControl_.control;
    if (!port->open(QIODevice::ReadWrite) || !configure(*port, settings_) ||
        !port->setFlowControl(toQtFlow(control.flow))) {
        error_ = openingFailure(device, port->errorString());
        qCDebug(serialLog).noquote() << "cannot open" << device << "as COM" << number_ << "with"
                                     << serialSettingsText(settings_) << "-" << error_;
        delete port;
        return false;
    }
    applyModemLines(*port);
    // The line control as asked; lineRefusal() tells what the device could not do.
    qCDebug(serialLog).noquote() << "opened" << device << "as COM" << number_ << "with"
                                 << serialSettingsText(settings_) << "-"
                                 << lineControlText(control);
    error_.clear();
    port_ = port;
    connect(port_, &QSerialPort::readyRead, this, &QtSerialPort::receive);
    connect(port_, &QSerialPort::bytesWritten, this, &QtSerialPort::retireOutput);
    connect(port_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onError(error); });
    return true;
}

bool QtSerialPort::isOpen() const {
    return port_ != nullptr;
}

bool QtSerialPort::selectDevice(qint16 comNumber) {
    if (port_ || comDevicePath(comNumber).isEmpty()) return false;
    number_ = comNumber;
    return true;
}

qint16 QtSerialPort::comNumber() const {
    return number_;
}

bool QtSerialPort::applySettings(const SerialSettings& settings) {
    if (port_ && !configure(*port_, settings)) {
        qCDebug(serialLog).noquote() << "the open device refused the settings"
                                     << serialSettingsText(settings) << "-" << port_->errorString();
        return false;
    }
    if (port_) {
        qCDebug(serialLog).noquote()
            << "settings" << serialSettingsText(settings) << "applied to the open device";
    }
    settings_ = settings;
    return true;
}

// Before anything is read or written. A pseudo-terminal, and some adapters, have no modem lines:
// the port still opens, and says what it could not do.
void QtSerialPort::applyModemLines(QSerialPort& port) {
    const LineControl& control = lineControl_.control;
    QStringList refused;
    if (!port.setDataTerminalReady(control.raiseDtr))
        refused << (control.raiseDtr ? QStringLiteral("raise DTR")
                                     : QStringLiteral("hold DTR low"));
    // Under RTS/CTS flow control the device drives RTS itself.
    if (control.flow != FlowControl::RtsCts && !port.setRequestToSend(control.raiseRts))
        refused << (control.raiseRts ? QStringLiteral("raise RTS")
                                     : QStringLiteral("hold RTS low"));
    lineRefusal_ = refused.isEmpty()
                       ? QString()
                       : QStringLiteral("the device could not %1 (%2)")
                             .arg(refused.join(QStringLiteral(" or ")), port.errorString());
    port.clearError();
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
    const QString named = comDevicePath(number_);
    const QString real = QFileInfo(named).canonicalFilePath();
    return real.isEmpty() ? named : real;
}

QString QtSerialPort::lineRefusal() const {
    return lineRefusal_;
}

LineControl QtSerialPort::lineControl() const {
    return lineControl_.control;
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
            qCDebug(serialLog).noquote() << "the device failed:" << reason;
            // What the device delivered before it failed is its last words (a line printed before
            // the line drops, a modem's NO CARRIER): it stays to be taken, the rest of
            // QSerialPort's buffer with it.
            receive();
            releaseDevice();
            emit deviceFailed(reason);
        },
        Qt::QueuedConnection);
}

// Reaching 0 is reported either way, or a reader held back until the port drains would wait for
// ever; through the event loop, so that it is never raised inside a call.
void QtSerialPort::retireOutput(qint64 n) {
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

void QtSerialPort::close() {
    if (!port_) return;
    releaseDevice();
    received_.clear();
    receivedBytes_ = 0;
}

// Output still inside QSerialPort is dropped; that includes bytes the system took but QSerialPort
// has not reported in bytesWritten yet, so everything pending goes.
void QtSerialPort::releaseDevice() {
    QSerialPort* port = std::exchange(port_, nullptr);
    qCDebug(serialLog).noquote() << "closing" << devicePath() << "with" << pending_
                                 << "bytes unwritten";
    port->disconnect(this);
    port->close();
    // Not deleted here: this may run inside one of its own signals.
    port->deleteLater();
    readingStopped_ = false;
    retireOutput(pending_);
}

}  // namespace quillmere
