#include "platform/qt_serial_port.h"

#include <QSerialPort>
#include <algorithm>
#include <utility>

#include "platform/prefix.h"
#include "platform/serial_settings.h"

namespace quillmere {

namespace {

constexpr int kMaxInBufferCount = 32767;
// QSerialPort's own buffer; small so that received_ is the one that bounds memory.
constexpr qint64 kDeviceReadBuffer = 64 * 1024;

QSerialPort::Parity toQtParity(char parity) {
    switch (parity) {
        case 'E': return QSerialPort::EvenParity;
        case 'O': return QSerialPort::OddParity;
        case 'M': return QSerialPort::MarkParity;
        case 'S': return QSerialPort::SpaceParity;
        default: return QSerialPort::NoParity;
    }
}

}  // namespace

// Owns the QSerialPort; every member runs in the port's thread.
class QtSerialPort::Worker : public QObject {
public:
    explicit Worker(QtSerialPort* owner) : owner_(owner) {}

    bool open(const QString& device, const SerialSettings& settings, QString& failure) {
        close();
        port_ = new QSerialPort(this);
        port_->setPortName(device);
        port_->setReadBufferSize(kDeviceReadBuffer);
        const bool ok = port_->open(QIODevice::ReadWrite) &&
                        port_->setBaudRate(settings.baud) &&
                        port_->setDataBits(QSerialPort::DataBits(settings.dataBits)) &&
                        port_->setParity(toQtParity(settings.parity)) &&
                        port_->setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop
                                                                  : QSerialPort::OneStop) &&
                        port_->setFlowControl(QSerialPort::NoFlowControl);
        if (!ok) {
            failure = port_->errorString();
            discardPort();
            return false;
        }
        connect(port_, &QSerialPort::readyRead, this, [this] { receive(); });
        connect(port_, &QSerialPort::bytesWritten, this, [this](qint64 n) { written(n); });
        connect(port_, &QSerialPort::errorOccurred, this,
                [this](QSerialPort::SerialPortError error) { onError(error); });
        {
            QMutexLocker lock(&owner_->mutex_);
            owner_->received_.clear();
            owner_->reserveReceived();
            owner_->readingStopped_ = false;
        }
        ++owner_->session_;
        owner_->open_ = true;
        // Bytes that arrived between opening and connecting readyRead.
        receive();
        return true;
    }

    void close() {
        if (!port_) return;
        owner_->open_ = false;
        discardPort();
        QMutexLocker lock(&owner_->mutex_);
        owner_->received_.clear();
        owner_->readingStopped_ = false;
    }

    void write(const QByteArray& bytes) {
        if (port_ && port_->write(bytes) == bytes.size())
            inPort_ += bytes.size();
        else
            settle(bytes.size());  // no port any more: the bytes are dropped
    }

    // Moves what QSerialPort holds into received_, as far as it has room.
    void receive() {
        if (!port_) return;
        qint64 room = 0;
        {
            QMutexLocker lock(&owner_->mutex_);
            room = kBufferCap - owner_->received_.size();
        }
        // Asking for more than QSerialPort holds makes it read the device again after it stopped
        // at its own buffer limit.
        const qint64 want = std::min({room, port_->bytesAvailable() + 1, qint64{sizeof scratch_}});
        const qint64 got = want > 0 ? std::max<qint64>(port_->read(scratch_, want), 0) : 0;
        bool wasEmpty = false;
        {
            QMutexLocker lock(&owner_->mutex_);
            owner_->readingStopped_ = port_->bytesAvailable() > 0;
            if (got == 0) return;
            wasEmpty = owner_->received_.isEmpty();
            owner_->received_.append(scratch_, got);
        }
        if (wasEmpty) {
            QtSerialPort* owner = owner_;
            QMetaObject::invokeMethod(
                owner, [owner] { emit owner->bytesWaiting(); }, Qt::QueuedConnection);
        }
    }

    // Closing the port here would delete the notifier that is reporting the error; close from
    // the event loop instead.
    //
    // On Linux a hang-up (the far end of a pseudo-terminal closing, a USB adapter pulled) shows
    // as ReadError, again at every turn of the event loop, with a stale errno text; so the reason
    // is worded here.
    void onError(QSerialPort::SerialPortError error) {
        QString reason;
        switch (error) {
            case QSerialPort::ResourceError:
                reason = QStringLiteral("The device is no longer available (%1)")
                             .arg(port_->errorString());
                break;
            case QSerialPort::ReadError:
                reason = QStringLiteral("The line was hung up or the device stopped reading");
                break;
            case QSerialPort::WriteError:
                reason =
                    QStringLiteral("Writing to the device failed (%1)").arg(port_->errorString());
                break;
            default:
                return;
        }
        const quint64 session = owner_->session_;
        QMetaObject::invokeMethod(
            this, [this, session, reason] { fail(session, reason); }, Qt::QueuedConnection);
    }

private:
    void written(qint64 n) {
        inPort_ -= n;
        settle(n);
    }

    // Takes n bytes off the pending output, written or dropped; reaching 0 is reported either way,
    // or a reader held back until the port drains would wait for ever.
    void settle(qint64 n) {
        if (n == 0 || owner_->pending_.fetch_sub(n) != n) return;
        QtSerialPort* owner = owner_;
        QMetaObject::invokeMethod(
            owner,
            [owner] {
                if (owner->pending_ == 0) emit owner->outputDrained();
            },
            Qt::QueuedConnection);
    }

    void fail(quint64 session, const QString& reason) {
        if (!port_ || session != owner_->session_) return;
        close();
        QtSerialPort* owner = owner_;
        QMetaObject::invokeMethod(
            owner,
            [owner, session, reason] {
                // Not when the port has been opened again since.
                if (owner->session_ == session && !owner->open_) emit owner->deviceFailed(reason);
            },
            Qt::QueuedConnection);
    }

    // Output still inside QSerialPort is dropped; that includes bytes the system took but
    // QSerialPort has not reported in bytesWritten yet, so they are counted here, not asked for.
    void discardPort() {
        port_->disconnect(this);
        if (port_->isOpen()) port_->close();
        settle(std::exchange(inPort_, 0));
        delete port_;
        port_ = nullptr;
    }

    QtSerialPort* owner_;
    QSerialPort* port_ = nullptr;
    qint64 inPort_ = 0;  // handed to port_, not yet reported written
    char scratch_[kDeviceReadBuffer];  // stays warm: no allocation per read
};

QtSerialPort::QtSerialPort(QObject* parent)
    : SerialPort(parent), settings_(QStringLiteral("9600,N,8,1")), worker_(new Worker(this)) {
    worker_->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("serial port"));
    thread_.start();
}

QtSerialPort::~QtSerialPort() {
    QMetaObject::invokeMethod(worker_, [this] { worker_->close(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete worker_;
}

bool QtSerialPort::SetPortOpen(bool open) {
    if (!open) {
        QMetaObject::invokeMethod(worker_, [this] { worker_->close(); },
                                  Qt::BlockingQueuedConnection);
        return true;
    }
    if (open_) return true;
    const auto settings = parseSerialSettings(settings_);
    const QString device = comDevicePath(number_);
    if (!settings || device.isEmpty()) {
        error_ = QStringLiteral("no device for these settings");
        return false;
    }
    bool opened = false;
    QString error;
    QMetaObject::invokeMethod(
        worker_, [&] { opened = worker_->open(device, *settings, error); },
        Qt::BlockingQueuedConnection);
    error_ = opened ? QString() : error;
    return opened;
}

bool QtSerialPort::PortOpen() const {
    return open_;
}

bool QtSerialPort::SetCommPort(qint16 number) {
    if (open_ || comDevicePath(number).isEmpty()) return false;
    number_ = number;
    return true;
}

qint16 QtSerialPort::CommPort() const {
    return number_;
}

bool QtSerialPort::SetSettings(const QString& settings) {
    if (open_ || !parseSerialSettings(settings)) return false;
    settings_ = settings;
    return true;
}

QString QtSerialPort::Settings() const {
    return settings_;
}

int QtSerialPort::InBufferCount() const {
    if (!open_) return 0;
    QMutexLocker lock(&mutex_);
    return int(std::min<qsizetype>(received_.size(), kMaxInBufferCount));
}

QByteArray QtSerialPort::Input() {
    if (!open_) return {};
    QByteArray taken;
    bool resume = false;
    {
        QMutexLocker lock(&mutex_);
        taken.swap(received_);
        reserveReceived();
        resume = readingStopped_;
        readingStopped_ = false;
    }
    if (resume)
        QMetaObject::invokeMethod(worker_, [this] { worker_->receive(); }, Qt::QueuedConnection);
    return taken;
}

bool QtSerialPort::Output(QByteArrayView bytes) {
    if (!open_) return false;
    if (bytes.isEmpty()) return true;
    pending_ += bytes.size();
    // Payloads written in a row travel to the port's thread together: one hand-over per batch,
    // not per payload.
    bool first = false;
    {
        QMutexLocker lock(&mutex_);
        first = outgoing_.isEmpty();
        outgoing_.append(bytes);
    }
    if (first) {
        QMetaObject::invokeMethod(
            worker_,
            [this] {
                QByteArray batch;
                {
                    QMutexLocker lock(&mutex_);
                    batch.swap(outgoing_);
                }
                worker_->write(batch);
            },
            Qt::QueuedConnection);
    }
    return true;
}

void QtSerialPort::reserveReceived() {
    // Room for the whole bound at once: growing step by step would copy what arrived into ever
    // larger blocks, and fresh pages are dear. Only the pages that bytes reach become resident.
    received_.reserve(kBufferCap);
}

qint64 QtSerialPort::OutputPending() const {
    return pending_;
}

QString QtSerialPort::DevicePath() const {
    return comDevicePath(number_);
}

QString QtSerialPort::ErrorText() const {
    return error_;
}

}  // namespace quillmere
