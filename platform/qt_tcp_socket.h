#pragma once

#include "platform/tcp_socket.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace quillmere {

// Listens with a QTcpServer on the address named by listenAddress(). Each incoming connection
// waits in a small map until a QtDataSocket takes it.
class QtListenSocket final : public ListenSocket {
    Q_OBJECT
public:
    // Requests kept for a late Accept; older ones nobody took are dropped.
    static constexpr std::size_t kMaxPendingRequests = 4;

    explicit QtListenSocket(QObject* parent = nullptr);
    ~QtListenSocket() override;

    bool SetLocalPort(qint32 port) override;
    qint32 LocalPort() const override;
    QString LocalIP() const override;
    bool Listen() override;
    quint16 ListeningPort() const override;
    void Close() override;
    QString ErrorText() const override { return error_; }

    // Hands out the connection of a request and forgets it; the caller owns it from then on.
    // nullptr when the request is unknown or was dropped.
    QTcpSocket* takeRequest(qint32 requestId);

private:
    void takeIncoming();
    void dropPending(std::size_t keep);
    void post(std::function<void()> event);

    QTcpServer* server_;
    qint32 port_ = 0;
    QString error_;  // why the last Listen failed
    qint32 lastRequestId_ = 0;
    // Raised by Close so that events queued before it are dropped.
    std::uint64_t generation_ = 0;
    // Oldest first.
    std::vector<std::pair<qint32, QTcpSocket*>> pending_;
};

// The one accepted connection. Every event is queued and carries the generation of the connection
// it came from, so nothing of a dropped connection reaches the program.
//
// Reading goes through the event loop; sending has a thread of its own that writes straight to the
// connection's descriptor, so queued bytes keep leaving while the program's thread is busy (the
// serial settle holds it for 0.1 s at a time).
class QtDataSocket final : public DataSocket {
    Q_OBJECT
public:
    static constexpr int kStateClosed = 0;
    static constexpr int kStateConnected = 7;
    // Bytes received and not yet taken by GetData; beyond it TCP flow control slows the peer.
    static constexpr qint64 kReadBufferBytes = qint64{256} << 10;
    // Bytes waiting to be sent; a peer this far behind is not reading and is dropped. Above the
    // frame of the longest burst (five times the serial port's 8 MiB), which the serial poll lets
    // wait while it adds the next frame.
    static constexpr qint64 kMaxUnsentBytes = qint64{48} << 20;
    // A peer that takes no byte for this long while bytes wait has stopped reading and is dropped
    // (noticed within twice this time).
    static constexpr int kStallTimeoutMs = 5000;

    explicit QtDataSocket(QtListenSocket& listener, QObject* parent = nullptr);
    ~QtDataSocket() override;

    int State() const override;
    void Close() override;
    bool Accept(qint32 requestId) override;
    QByteArray GetData() override;
    void SendData(const QByteArray& bytes) override;
    void SendText(PiecewiseText text) override;
    qint64 BytesToSend() const override;

    void setStallTimeout(int milliseconds) { stallCheck_.setInterval(milliseconds); }
    QString PeerAddress() const override;

private:
    class Sender;

    // Checks that a peer is there and keeping up before more is queued for it.
    bool readyToQueue();
    void checkStall();
    void dropStoppedReader();
    void sendFailed(std::uint64_t connection, bool peerClosed, const QString& reason);
    void post(std::function<void()> event);
    void postEnd(std::function<void()> event);
    void release();

    QtListenSocket& listener_;
    QTcpSocket* socket_ = nullptr;
    std::uint64_t generation_ = 0;
    // closed() or error() was already queued for the current connection: report its end once.
    bool endReported_ = false;
    std::unique_ptr<Sender> sender_;
    // Runs while bytes wait to be sent; compares what has gone since its last tick.
    QTimer stallCheck_;
    std::uint64_t sentAtLastCheck_ = 0;
};

}  // namespace quillmere
