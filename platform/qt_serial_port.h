#pragma once

#include <QByteArray>
#include <QMutex>
#include <QThread>
#include <atomic>

#include "platform/serial_port.h"

namespace quillmere {

// The serial port over QSerialPort. The device lives in a thread of its own that keeps reading
// into a bounded buffer while the caller's thread is busy; the kernel only holds a few kilobytes
// for a serial line, so reading from the caller's event loop would lose bytes on a fast line.
// The thread is invisible to users: every call and every signal happens in the owner's thread.
class QtSerialPort final : public SerialPort {
    Q_OBJECT
public:
    // Received bytes beyond this wait in the device (and then the line) until Input makes room.
    static constexpr qsizetype kBufferCap = 8 * 1024 * 1024;
    // Received bytes are kept in blocks of this size: small enough to come from the heap and be
    // used again warm once a frame has been made of them, and to go one by one as it is made.
    static constexpr qsizetype kBlockBytes = 256 * 1024;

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
    class Worker;

    // With mutex_ held.
    void appendReceived(const char* bytes, qsizetype count);
    void clearReceived();

    qint16 number_ = 1;
    QString settings_;
    QString error_;  // why the last opening failed

    QThread thread_;
    Worker* worker_;

    // Shared with the worker.
    mutable QMutex mutex_;
    QList<QByteArray> received_;  // guarded by mutex_: blocks of kBlockBytes, the last one filling
    qsizetype receivedBytes_ = 0;  // guarded by mutex_
    QByteArray outgoing_;       // guarded by mutex_: output not yet handed to the port's thread
    bool readingStopped_ = false;  // guarded by mutex_: received_ was full, the device waits
    std::atomic<bool> open_{false};
    std::atomic<qint64> pending_{0};
    std::atomic<quint64> session_{0};  // counts openings, to drop news about an earlier one
};

}  // namespace quillmere
