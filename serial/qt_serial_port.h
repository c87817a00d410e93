#pragma once

#include <QByteArray>

#include "serial/serial_port.h"
#include "serial/serial_port_worker.h"
#include "threads/worker_thread.h"

namespace quillmere {

// The serial port over QSerialPort. The device lives on a thread of its own (SerialPortWorker)
// that keeps reading into a bounded buffer while the caller's thread is busy. The thread is
// invisible to users: every call and every signal happens on the owner's thread.
class QtSerialPort final : public SerialPort {
    Q_OBJECT
public:
    static constexpr qsizetype kBufferCap = SerialPortShared::kBufferCap;

    explicit QtSerialPort(QObject* parent = nullptr);
    ~QtSerialPort() override;

    bool SetPortOpen(bool open) override;
    bool PortOpen() const override;
    bool SetCommPort(qint16 number) override;
    qint16 CommPort() const override;
    bool SetSettings(const QString& settings) override;
    QString Settings() const override;
    int InBufferCount() const override;
    QByteArray Input() override;
    QList<QByteArray> InputBlocks() override;
    bool Output(QByteArrayView bytes) override;
    qint64 OutputPending() const override;
    QString DevicePath() const override;
    QString ErrorText() const override;

private:
    qint16 number_ = 1;
    QString settings_;
    QString error_;  // why the last opening failed

    SerialPortShared shared_;
    WorkerThread<SerialPortWorker> thread_;  // after shared_, which its worker uses to the end
};

}  // namespace quillmere
