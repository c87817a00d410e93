#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "network/event_generation.h"
#include "network/peer_admission.h"
#include "network/tcp_socket.h"

class QHostInfo;
class QTcpServer;
class QTcpSocket;

namespace quillmere {

// Listens with a QTcpServer on the address named by listenTarget(); a host name is looked up
// first, at every listen(), by QHostInfo off the event loop, and its first address taken. Each
// incoming connection is first judged by PeerAdmission (who may connect at all); one that passes
// is held until its peer sends its first bytes, or for kHoldMs, and only then reported as a
// connection request, so that the program can look at what it sent before it drops its current
// companion for it. It then waits in a small list until a QtDataSocket takes it; a deferred one is
// held again there.
class QtListenSocket final : public ListenSocket {
    Q_OBJECT
  public:
    // Requests held or kept for a late accept; older ones nobody took are dropped.
    static constexpr std::size_t kMaxPendingRequests = 4;
    // A browser sends its request as soon as it has connected; the companion may stay silent
    // until the serial device says something. So the hold is long enough for a loaded machine to
    // pass on the first bytes of a peer that speaks at once, and short beside the watchdog's 5 s.
    static constexpr int kHoldMs = 250;

    explicit QtListenSocket(QObject* parent = nullptr);
    ~QtListenSocket() override;

    bool setPort(qint32 port) override;
    qint32 port() const override;
    QString localAddress() const override;
    QString boundAddress() const override;
    bool listen() override;
    bool isLookingUp() const override { return lookupId_ >= 0; }
    quint16 listeningPort() const override;
    void close() override;
    QString errorText() const override { return error_; }
    QByteArray peekRequest(qint32 requestId, qsizetype maxBytes) const override;
    void refuse(qint32 requestId, const QString& reason) override;
    void defer(qint32 requestId) override;
    qint32 endNewestDeferral() override;

    // Hands out the connection of a request and forgets it; the caller owns it from then on.
    // nullptr when the request is unknown, still held or was dropped.
    QTcpSocket* takeRequest(qint32 requestId);

  private:
    struct Request {
        qint32 id;
        QTcpSocket* socket;
        Peer peer;
        bool held;      // no connection request raised yet, or again since it was deferred
        bool deferred;  // its time to wait runs
    };

    // Listens on the address, and tells who may connect to it.
    bool bind(const QHostAddress& address);
    // Listens on the first address the lookup of `name` gave, or keeps why there was none.
    void lookupDone(const QString& name, const QHostInfo& info);
    void takeIncoming();
    // Raises the request once its peer has sent something or closed.
    void hold(Request& request);
    void endHold(qint32 requestId);
    // Forgets the request, held or not, and hands out its connection.
    QTcpSocket* remove(qint32 requestId);
    const Request* find(qint32 requestId) const;
    Request* find(qint32 requestId);
    void refuse(QTcpSocket* socket, const Peer& peer, const QString& reason);
    void dropPending(std::size_t keep);
    void discard(QTcpSocket* socket);
    // The address listened on, or looked up for a name, with the text it was given as.
    std::pair<std::optional<QHostAddress>, QString> targetAddress() const;

    QTcpServer* server_;
    qint32 port_ = 0;
    QString error_;      // why the last listen failed
    int lookupId_ = -1;  // of the lookup running, or -1
    // The address the last lookup gave, kept while listening begins anew, so that the address
    // shown does not change for the time of each lookup; none once a lookup failed.
    std::optional<QHostAddress> found_;
    qint32 lastRequestId_ = 0;
    // Who may connect to the present listening session.
    std::optional<PeerAdmission> admission_;
    QString noticeGiven_;
    // Advanced by close(), so that events queued before it are dropped.
    Generation session_;
    // Oldest first.
    std::vector<Request> pending_;
};

}  // namespace quillmere
