#include "serial/serial_port_worker.h"

#include <QSerialPort>
#include <algorithm>
#include <utility>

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

void SerialPortShared::appendReceived(const char* bytes, qsizetype count) {
    receivedBytes += count;
    while (count > 0) {
        if (received.isEmpty() || received.back().size() == kBlockBytes) {
            received.append(QByteArray());
            received.back().reserve(kBlockBytes);
        }
        QByteArray& block = received.back();
        const qsizetype n = std::min(count, kBlockBytes - block.size());
        block.append(bytes, n);
        bytes += n;
        count -= n;
    }
}

void SerialPortShared::clearReceived() {
    received.clear();
    receivedBytes = 0;
    readingStopped = false;
}

SerialPortWorker::SerialPortWorker(SerialPortShared& shared) : shared_(shared) {}

SerialPortWorker::~SerialPortWorker() {
    close();
}

bool SerialPortWorker::open(const QString& device, const SerialSettings& settings,
                            QString& failure) {
    close();
    port_ = new QSerialPort(this);
    port_->setPortName(device);
    port_->setReadBufferSize(kDeviceReadBuffer);
    const bool ok =
        port_->open(QIODevice::ReadWrite) && port_->setBaudRate(settings.baud) &&
        port_->setDataBits(QSerialPort::DataBits(settings.dataBits)) &&
        port_->setParity(toQtParity(settings.parity)) &&
        port_->setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
        port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        failure = port_->errorString();
        discardPort();
        return false;
    }
    connect(port_, &QSerialPort::readyRead, this, &SerialPortWorker::receive);
    connect(port_, &QSerialPort::bytesWritten, this, &SerialPortWorker::written);
    connect(port_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onError(error); });
    {
        Locked lock(shared_.mutex);
        shared_.clearReceived();
    }
    shared_.openings.advance();
    shared_.open = true;
    // Bytes that arrived between opening and connecting readyRead.
    receive();
    return true;
}

void SerialPortWorker::close() {
    if (!port_) return;
    shared_.open = false;
    discardPort();
    Locked lock(shared_.mutex);
    shared_.clearReceived();
}

void SerialPortWorker::writeOutgoing() {
    QByteArray batch;
    {
        Locked lock(shared_.mutex);
        batch.swap(shared_.outgoing);
    }
    if (batch.isEmpty()) return;
    if (port_ && port_->write(batch) == batch.size())
        inPort_ += batch.size();
    else
        settle(batch.size());  // no port any more: the bytes are dropped
}

void SerialPortWorker::receive() {
    if (!port_) return;
    qint64 room = 0;
    {
        Locked lock(shared_.mutex);
        room = SerialPortShared::kBufferCap - shared_.receivedBytes;
    }
    // Asking for more than QSerialPort holds makes it read the device again after it stopped at
    // its own buffer limit.
    const qint64 want = std::min({room, port_->bytesAvailable() + 1, qint64{sizeof scratch_}});
    const qint64 got = want > 0 ? std::max<qint64>(port_->read(scratch_, want), 0) : 0;
    bool wasEmpty = false;
    {
        Locked lock(shared_.mutex);
        shared_.readingStopped = port_->bytesAvailable() > 0;
        if (got == 0) return;
        wasEmpty = shared_.receivedBytes == 0;
        shared_.appendReceived(scratch_, got);
    }
    if (wasEmpty) emit received();
}

// Closing the port here would delete the notifier that is reporting the error; close from the
// event loop instead.
//
// On Linux a hang-up (the far end of a pseudo-terminal closing, a USB adapter pulled) shows as
// ReadError, again at every turn of the event loop, with a stale errno text; so the reason is
// worded here.
void SerialPortWorker::onError(int error) {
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
    const std::uint64_t opening = shared_.openings.current();
    QMetaObject::invokeMethod(
        this, [this, opening, reason] { fail(opening, reason); }, Qt::QueuedConnection);
}

void SerialPortWorker::written(qint64 n) {
    inPort_ -= n;
    settle(n);
}

// Takes n bytes off the pending output, written or dropped; reaching 0 is reported either way, or
// a reader held back until the port drains would wait for ever.
void SerialPortWorker::settle(qint64 n) {
    if (n == 0 || shared_.pending.fetch_sub(n) != n) return;
    emit drained();
}

void SerialPortWorker::fail(std::uint64_t opening, const QString& reason) {
    if (!port_ || !shared_.openings.isCurrent(opening)) return;
    close();
    emit failed(opening, reason);
}

// Output still inside QSerialPort is dropped; that includes bytes the system took but QSerialPort
// has not reported in bytesWritten yet, so they are counted here, not asked for.
void SerialPortWorker::discardPort() {
    port_->disconnect(this);
    if (port_->isOpen()) port_->close();
    settle(std::exchange(inPort_, 0));
    delete port_;
    port_ = nullptr;
}

}  // namespace quillmere
