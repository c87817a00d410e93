#pragma once

#include <QTimer>
#include <cstdint>

#include "memory/data_blocks.h"
#include "sockets/socket_sender.h"
#include "sockets/tcp_socket.h"
#include "threads/worker_thread.h"

class QTcpSocket;

namespace quillmere {

class QtListenSocket;

// The one accepted connection. Every event is queued and belongs to the connection it came from,
// so nothing of a dropped connection reaches the program.
//
// Reading goes through the event loop; sending has a thread of its own (SocketSender), so queued
// bytes keep leaving while the program's thread is busy.
class QtDataSocket final : public DataSocket {
    Q_OBJECT
  public:
    // Bytes received and not yet taken by takeReceived; beyond it TCP flow control slows the peer.
    static constexpr qint64 kReadBufferBytes = kDataBlockBytes;
    // Bytes waiting to be sent; a peer this far behind is not reading and is dropped. Must stay
    // above the longest text the program queues at once (the frame of the longest serial burst),
    // which the program checks where it joins the two.
    static constexpr qint64 kMaxUnsentBytes = qint64{48} << 20;
    // A peer that takes no byte for this long while bytes wait has stopped reading and is dropped
    // (noticed within twice this time).
    static constexpr int kStallTimeoutMs = 5000;
    // While received bytes wait for the program, the system is not read and its news of the
    // peer closing or resetting the connection would wait with them: it is looked at this often.
    static constexpr int kPeerCheckMs = 250;

    explicit QtDataSocket(QtListenSocket& listener, QObject* parent = nullptr);
    ~QtDataSocket() override;

    bool isConnected() const override;
    void close() override;
    bool accept(qint32 requestId) override;
    QByteArray takeReceived() override;
    QByteArray takeRemaining() override;
    bool send(PiecewiseText text) override;
    qint64 bytesToSend() const override;

    void setStallTimeout(int milliseconds) { stallCheck_.setInterval(milliseconds); }
    QString peerAddress() const override;

  private:
    // Checks that a peer is there and keeping up before more is queued for it.
    bool readyToQueue();
    void checkStall();
    void dropStoppedReader();
    void checkPeer();
    void sendFailed(std::uint64_t connection, bool peerClosed, const QString& reason);
    void post(std::function<void()> event);
    // Reports the end of the current connection, once.
    void postEnd(std::function<void()> event);
    void release();

    QtListenSocket& listener_;
    QTcpSocket* socket_ = nullptr;
    // closed() or error() was already queued for the current connection.
    bool endReported_ = false;
    // Runs while bytes wait to be sent; compares what has gone since its last tick.
    QTimer stallCheck_;
    std::uint64_t sentAtLastCheck_ = 0;
    // Runs while received bytes wait for the program.
    QTimer peerCheck_;
    // What a connection dropped here (a peer that stopped reading) had received and nobody read.
    QByteArray rest_;

    SocketSenderShared sending_;         // its generation counts the connections
    WorkerThread<SocketSender> sender_;  // after sending_, which its worker uses to the end
};

}  // namespace quillmere
