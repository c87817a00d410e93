#pragma once

#include <QByteArrayView>
#include <QObject>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "network/address_text.h"
#include "network/event_generation.h"
#include "network/peer_admission.h"
#include "network/refusal.h"

class QTcpSocket;

namespace quillmere {

// Who may connect to the companion's port, and when; the listener hands it every connection it
// takes. A peer that may not connect at all (PeerAdmission, whose answer may come through the
// event loop while the hold goes on) is closed as soon as that is known. One that may is held
// until it sends its first bytes, or for kHoldMs, so that what it sent is seen before it can
// push the companion off; then it is judged (judge): one that opens as a browser does is closed,
// one that has not shown what it is waits, held again, while a companion is served, and the rest
// are raised as connection requests and wait in a small list until taken. Every closing is
// reported as refused, with a text of refusalText.
class Admission : public QObject {
    Q_OBJECT
  public:
    // Requests held or kept for a late accept; older ones nobody took are dropped.
    static constexpr std::size_t kMaxPendingRequests = 4;
    // A browser sends its request as soon as it has connected; the companion may stay silent
    // until the serial device says something. So the hold is long enough for a loaded machine to
    // pass on the first bytes of a peer that speaks at once, and short beside the watchdog's 5 s.
    static constexpr int kHoldMs = 250;
    // How long a waiting connection may take to show what it is. Browsers keep an idle connection
    // open far longer, so it must end; a companion that was closed for staying silent connects
    // again. One watchdog period.
    static constexpr int kMaxDeferMs = 5000;

    // What becomes of a connection that was held: closed, left waiting, or raised as a request.
    enum class Step { Refuse, Defer, Raise };
    struct Judgement {
        Step step;
        std::optional<Refusal> refusal;  // for Refuse
    };
    // The judgement of a connection that has sent `opening` so far (or closed after it), while a
    // companion is served or not. A web page can make the user's browser connect and send a
    // request shaped as packets; it may also connect and stay silent, or not have said enough
    // yet: only what has spoken as the companion pushes the companion off.
    static Judgement judge(QByteArrayView opening, bool companionServed);

    explicit Admission(QObject* parent = nullptr);
    ~Admission() override;

    // Who may connect to the listening session that begins.
    void setPeerRules(PeerAdmission rules);
    // Asked as each connection is judged: whether a companion is served, so that one that has not
    // shown what it is waits.
    void setCompanionServed(std::function<bool()> companionServed);
    // Takes over a connection the listener took, to refuse it or hold it.
    void admit(QTcpSocket* socket);
    // Ends the wait of the newest deferred request that could still be accepted, for the data
    // socket to accept at once, what it sent kept; 0 when none waits or it was refused for what
    // it sent meanwhile.
    qint32 endNewestDeferral();
    // Hands out the connection of a request and forgets it; the caller owns it from then on.
    // nullptr when the request is unknown, still held or was dropped.
    QTcpSocket* takeRequest(qint32 requestId);
    // Drops the connections not taken; what was queued about them until now is dropped too.
    void dropAll();
    // Requests held, waiting or raised, not taken yet.
    std::size_t pendingCount() const { return pending_.size(); }

  signals:
    void connectionRequest(qint32 requestId);
    void refused(const Peer& peer, const QString& reason);

  private:
    // Tests see who waits through TestAccess (tests/support/test_access.h).
    friend struct TestAccess;
    // Of the requests pending, those deferred and still held.
    std::size_t waitingCount() const;

    struct Request {
        qint32 id;
        QTcpSocket* socket;
        Peer peer;         // kept: the socket forgets it once the connection has ended
        bool held;         // no connection request raised yet, or again since it was deferred
        bool deferred;     // its time to wait runs
        bool peerChecked;  // its peer may connect (PeerAdmission answered)
        bool holdDue;      // the hold ended before the peer's answer came
    };

    // Raises the request once its peer has sent something or closed.
    void hold(Request& request);
    void endHold(qint32 requestId);
    // The peer's check answered: the request is refused, or its hold may end.
    void peerJudged(qint32 requestId, const std::optional<Refusal>& refusal);
    // Judges the request as things stand: refuses it, defers it, or tells that it may be taken.
    bool mayTake(Request& request);
    void defer(Request& request);
    // Forgets the request, held or not, and hands out its connection.
    QTcpSocket* remove(qint32 requestId);
    const Request* find(qint32 requestId) const;
    Request* find(qint32 requestId);
    void refuse(qint32 requestId, const Refusal& refusal);
    void refuse(QTcpSocket* socket, const Peer& peer, const Refusal& refusal);
    void dropPending(std::size_t keep);
    void discard(QTcpSocket* socket);

    std::optional<PeerAdmission> rules_;
    std::function<bool()> companionServed_;
    qint32 lastRequestId_ = 0;
    // Advanced by dropAll(), so that events queued before it are dropped.
    Generation session_;
    // Oldest first.
    std::vector<Request> pending_;
};

}  // namespace quillmere
