#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>

#include "memory/data_blocks.h"
#include "serial/serial_settings.h"
#include "threads/event_generation.h"
#include "threads/guarded.h"

class QSerialPort;

namespace quillmere {

// What the serial port's owner and its thread share.
struct SerialPortShared {
    // Received bytes beyond this wait in the device (and then the line) until they are taken.
    static constexpr qsizetype kBufferCap = 8 * 1024 * 1024;
    // Received bytes are kept in blocks of this size, so that they go one by one as a frame is
    // made of them.
    static constexpr qsizetype kBlockBytes = kDataBlockBytes;

    mutable Mutex mutex;
    // Received and not yet taken: blocks of kBlockBytes, the last one filling.
    QList<QByteArray> received GUARDED_BY(mutex);
    qsizetype receivedBytes GUARDED_BY(mutex) = 0;
    // The buffer was full when the thread last read: the device waits until bytes are taken.
    bool readingStopped GUARDED_BY(mutex) = false;
    // Output not yet handed to the port's thread.
    QByteArray outgoing GUARDED_BY(mutex);

    std::atomic<bool> open{false};
    // Handed to write and neither written nor dropped yet.
    std::atomic<qint64> pending{0};
    // Counts the openings of the device, so that news about an earlier one is dropped.
    Generation openings;

    void appendReceived(const char* bytes, qsizetype count) REQUIRES(mutex);
    // Everything received goes; reading may go on.
    void clearReceived() REQUIRES(mutex);
};

// The serial port's thread: owns the QSerialPort and keeps reading the device into the shared
// buffer while the owner's thread is busy; the kernel holds only a few kilobytes for a serial line,
// so reading from the owner's event loop would lose bytes on a fast line. Every member runs on
// this thread; the owner reaches it through queued calls.
class SerialPortWorker : public QObject {
    Q_OBJECT
  public:
    // QSerialPort's own buffer; small, so that the shared buffer is the one that bounds memory.
    static constexpr qint64 kDeviceReadBuffer = 64 * 1024;

    explicit SerialPortWorker(SerialPortShared& shared);
    ~SerialPortWorker() override;

    // Opens `device` (closing any open one); on failure says why in `failure`.
    bool open(const QString& device, const SerialSettings& settings, QString& failure);
    void close();
    // Hands the output batched in the shared state to the device.
    void writeOutgoing();
    // Moves what QSerialPort holds into the shared buffer, as far as it has room.
    void receive();

  signals:
    // Bytes were received while none waited.
    void received();
    // The pending output reached 0 (when delivered, it may have grown again).
    void drained();
    // The device of that opening stopped working; the port has been closed.
    void failed(quint64 opening, const QString& reason);

  private:
    void onError(int error);
    void written(qint64 n);
    void settle(qint64 n);
    void fail(std::uint64_t opening, const QString& reason);
    void discardPort();

    SerialPortShared& shared_;
    QSerialPort* port_ = nullptr;
    qint64 inPort_ = 0;                // handed to port_, not yet reported written
    char scratch_[kDeviceReadBuffer];  // stays warm: no allocation per read
};

}  // namespace quillmere
