#pragma once

#include <sys/types.h>

#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

class QSocketNotifier;

namespace quillmere {

// One TCP connection taken by a listener, as the listening side sees it.
struct TcpConnection {
    QHostAddress peer;
    quint16 peerPort = 0;
    QHostAddress local;
    quint16 localPort = 0;
};

// Why a peer's user is unknown when it has closed its end already.
inline constexpr char kClosedBeforeCheck[] = "it closed before its user could be checked";

// The user who owns the peer's end of a connection made from this machine, or why it is unknown.
struct PeerOwner {
    std::optional<uid_t> uid;
    QString failure;
};

// Looks the peer's socket up among this machine's TCP sockets, without waiting: by the kernel's
// socket diagnostics over netlink (one exact match on the two addresses and ports; no privileges
// needed), whose answer a socket notifier brings through the event loop, else in /proc/net/tcp and
// /proc/net/tcp6. Only a live, established socket that a process holds tells its user: a peer that
// has closed may leave an entry behind (a closing or TIME_WAIT socket that belongs to no process)
// whose uid reads 0, the superuser's, so that is a failure.
//
// Linux only. Elsewhere the lookup always fails, and a caller that needs the user refuses.
class PeerOwnerLookup : public QObject {
    Q_OBJECT
  public:
    // The kernel answers within the request; this only guards against one that does not, which
    // leaves the answer to /proc.
    static constexpr int kReplyTimeoutMs = 200;

    // Asks at once; answered follows through the event loop, once.
    explicit PeerOwnerLookup(const TcpConnection& connection, QObject* parent = nullptr);
    ~PeerOwnerLookup() override;

  signals:
    void answered(const PeerOwner& owner);

  private:
    void readReply();
    // The kernel's socket diagnostics cannot answer: /proc does.
    void askProc();
    void answer(const PeerOwner& owner);
    void closeRequest();

    TcpConnection connection_;
    int netlink_ = -1;
    QSocketNotifier* reply_ = nullptr;
    QTimer replyTimeout_;
    bool answered_ = false;
};

// The steps of the lookup, for tests. The request to the kernel's socket diagnostics: the netlink
// socket it was sent on (the caller closes it), or -1 when it cannot be asked.
int sendSocketDiagnosticsRequest(const TcpConnection& connection);
// Its reply as far as it has come; nullopt when there is none or the kernel cannot answer.
std::optional<PeerOwner> readSocketDiagnosticsReply(int netlink);
// nullopt when /proc cannot be read.
std::optional<PeerOwner> readProcNetTcp(const TcpConnection& connection);
// Reads the text of /proc/net/tcp or /proc/net/tcp6; nullopt when no line is the peer's socket.
std::optional<PeerOwner> findInProcNetTable(QByteArrayView table, const TcpConnection& connection);

}  // namespace quillmere
