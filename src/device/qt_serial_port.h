#pragma once

#include <QByteArray>
#include <QList>

#include "device/line_control.h"
#include "device/serial_port.h"
#include "wire/data_blocks.h"

class QSerialPort;

namespace quillmere {

// The serial port over QSerialPort, on the event loop's thread. The event loop is never held for
// long (the settle is a timer), so the device is read as soon as bytes come and the kernel's few
// kilobytes of a serial line do not run over; what is read waits here, bounded, until it is
// taken.
class QtSerialPort final : public SerialPort {
    Q_OBJECT
  public:
    // Received bytes beyond this wait in the device (and then the line) until they are taken.
    static constexpr qsizetype kBufferCap = 8 * 1024 * 1024;
    // Received bytes are kept in blocks of this size, so that they go one by one as a frame is
    // made of them.
    static constexpr qsizetype kBlockBytes = kDataBlockBytes;
    // QSerialPort's own buffer; small, so that ours is the one that bounds memory.
    static constexpr qint64 kDeviceReadBuffer = 64 * 1024;

    explicit QtSerialPort(LineControlSetting lineControl = {}, QObject* parent = nullptr);
    ~QtSerialPort() override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool selectDevice(qint16 comNumber) override;
    qint16 comNumber() const override;
    bool applySettings(const SerialSettings& settings) override;
    SerialSettings settings() const override;
    bool hasInput() const override;
    QList<QByteArray> takeInput() override;
    bool write(QByteArrayView bytes) override;
    qint64 bytesToWrite() const override;
    QString devicePath() const override;
    QString errorText() const override;
    QString lineRefusal() const override;
    LineControl lineControl() const override;

  private:
    void applyModemLines(QSerialPort& port);
    // Moves what QSerialPort holds into the buffer, as far as it has room.
    void receive();
    void onError(int error);
    // Closes the device and drops the output still pending; what was received stays.
    void releaseDevice();
    // Takes n bytes off the pending output, written or dropped.
    void retireOutput(qint64 n);

    qint16 number_ = 1;
    SerialSettings settings_;
    QString error_;  // why the last opening failed
    LineControlSetting lineControl_;
    QString lineRefusal_;  // what the device refused of the line control at the last opening

    QSerialPort* port_ = nullptr;  // while open
    // Received and not yet taken: blocks of kBlockBytes, the last one filling.
    QList<QByteArray> received_;
    qsizetype receivedBytes_ = 0;
    // The buffer was full when the device was last read: it waits until bytes are taken.
    bool readingStopped_ = false;
    // Handed to write and neither written nor dropped yet.
    qint64 pending_ = 0;
};

}  // namespace quillmere
