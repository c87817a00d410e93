#pragma once

#include "platform/event_generation.h"
#include "platform/tcp_socket.h"

#include <cstddef>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace quillmere {

// Listens with a QTcpServer on the address named by listenAddress(). Each incoming connection
// waits in a small list until a QtDataSocket takes it.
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

    QTcpServer* server_;
    qint32 port_ = 0;
    QString error_;  // why the last Listen failed
    qint32 lastRequestId_ = 0;
    // Advanced by Close, so that events queued before it are dropped.
    Generation session_;
    // Oldest first.
    std::vector<std::pair<qint32, QTcpSocket*>> pending_;
};

}  // namespace quillmere
