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

    bool setOpen(bool open) override;
    bool isOpen() const override;
    bool setComNumber(qint16 number) override;
    qint16 comNumber() const override;
    bool setSettings(const SerialSettings& settings) override;
    SerialSettings settings() const override;
    bool hasInput() const override;
    QList<QByteArray> takeInput() override;
    bool write(QByteArrayView bytes) override;
    qint64 bytesToWrite() const override;
    QString devicePath() const override;
    QString errorText() const override;

  private:
    qint16 number_ = 1;
    SerialSettings settings_;
    QString error_;  // why the last opening failed

    SerialPortShared shared_;
    WorkerThread<SerialPortWorker> thread_;  // after shared_, which its worker uses to the end
};

}  // namespace quillmere
