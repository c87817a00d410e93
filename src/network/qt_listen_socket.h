#pragma once

#include <optional>
#include <utility>

#include "network/event_generation.h"
#include "network/gate.h"
#include "network/listen_address.h"
#include "network/request_source.h"
#include "network/tcp_socket.h"

class QHostInfo;
class QTcpServer;
class QTcpSocket;

namespace quillmere {

class Admission;

// Listens with a QTcpServer on the address the settings name (loopback when none); a host name is
// looked up first, at every listen(), by QHostInfo off the event loop, and its first address
// taken. Every incoming connection goes to the Admission, which refuses it, holds it or raises it
// as a connection request, and keeps it until a QtDataSocket takes it; the Gate asks it who waits.
class QtListenSocket final : public ListenSocket, public RequestSource, public WaitingRoom {
    Q_OBJECT
  public:
    explicit QtListenSocket(const ListenSettings& settings = {}, QObject* parent = nullptr);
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
    void setCompanionServed(std::function<bool()> companionServed) override;
    qint32 endNewestDeferral() override;

    QTcpSocket* takeRequest(qint32 requestId) override;

  private:
    // Listens on the address, and tells who may connect to it.
    bool bind(const QHostAddress& address);
    // Listens on the first address the lookup of `name` gave, or keeps why there was none.
    void lookupDone(const QString& name, const QHostInfo& info);
    void takeIncoming();
    // The address listened on, or looked up for a name, with the text it was given as.
    std::pair<std::optional<QHostAddress>, QString> targetAddress() const;

    const ListenTarget target_;
    const std::optional<QString> allowFrom_;
    QTcpServer* server_;
    Admission* admission_;
    qint32 port_ = 0;
    QString error_;      // why the last listen failed
    int lookupId_ = -1;  // of the lookup running, or -1
    // The address the last lookup gave, kept while listening begins anew, so that the address
    // shown does not change for the time of each lookup; none once a lookup failed.
    std::optional<QHostAddress> found_;
    QString noticeGiven_;
    // Advanced by close(), so that events queued before it are dropped.
    Generation session_;
};

}  // namespace quillmere
