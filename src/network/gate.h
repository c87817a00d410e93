#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "network/address_text.h"
#include "network/tcp_socket.h"

namespace quillmere {

struct Refusal;

// The connections that wait behind the companion, as the listener's admission keeps them.
class WaitingRoom {
  public:
    virtual ~WaitingRoom() = default;
    // Asked as each connection is judged: whether a companion is served. While it is, a
    // connection that has not shown what it is waits, and is judged again when its peer sends
    // more; it is refused once it has waited Admission::kMaxDeferMs in all.
    virtual void setCompanionServed(std::function<bool()> companionServed) = 0;
    // Ends the wait of the newest waiting connection that could still be accepted, for the data
    // socket to accept at once, what it sent kept; 0 when none waits or it was refused for what it
    // sent meanwhile.
    virtual qint32 endNewestDeferral() = 0;
};

// Who may connect to the companion's port, decided in one place. The listener's admission
// judges every connection before it is raised as a request: its peer (the allow list, the same
// user), its opening (HTTP, TLS, an HTTP/2 preface, or not shown yet), the hold until it speaks
// and the wait behind a companion that is served. The gate passes the requests on, and judges
// the opening of the connection taken as its bytes come, for a peer that spoke only once it was
// taken: nothing of a connection that opens as a browser does passes the gate; it is closed.
// Every refusal, from either judgement, is raised once, through refused().
//
// The packet's way: listener, gate, path to the device, serial port. The path reads the
// connection's bytes through the gate (takeReceived) and takes the rest of each connection let go
// from connectionEnded, before any byte of the next connection.
class Gate : public QObject {
    Q_OBJECT
  public:
    Gate(ListenSocket& listener, WaitingRoom& waiting, DataSocket& connection,
         QObject* parent = nullptr);

    // Whether a companion is served, asked as each connection is judged: one that has not shown
    // what it is waits meanwhile.
    void setCompanionServed(std::function<bool()> companionServed);
    // The newest connection that waited behind the companion, now that the companion's
    // connection has ended, as a request to take at once; 0 when none may be taken.
    qint32 takeWaitingNewcomer();
    // What the connection taken sent and nobody read, once its opening shows it is no browser's;
    // empty while that cannot be told yet (the bytes hold no packet marker then, so no packet
    // waits), and when it is one, which closes it.
    QByteArray takeReceived();

  signals:
    // A connection may take over as the companion's.
    void connectionRequest(qint32 requestId);
    // The connection taken has received bytes for takeReceived.
    void dataReceived();
    // A connection was closed, and why ("an HTTP request"). `companionClosed` when it was the
    // companion's connection, taken and live, that the gate closed for what it sent: the link
    // shows that it ended, and a connection waiting behind it may be taken.
    void refused(const Peer& peer, const QString& reason, bool companionClosed);
    // The connection taken was let go (closed, reset, dropped or taken over): its peer and the
    // bytes of its rest that passed its opening's judgement, for the path to the device. Raised
    // as the data socket lets it go, before anything of the next connection.
    void connectionEnded(const Peer& peer, const QByteArray& rest);

  private:
    // Passes `arrival` of the connection taken on as far as its opening allows: the bytes that
    // may go on (none while the opening cannot be told), or the refusal of a browser's opening.
    std::optional<Refusal> judgeArrival(QByteArray& arrival);
    void onReleased(const Peer& peer, const QByteArray& rest);

    WaitingRoom& waiting_;
    DataSocket& connection_;
    // The first bytes of the connection taken, held until they show whether it is a browser's.
    QByteArray opening_;
    bool openingJudged_ = false;
    // The gate is closing the connection taken for its opening: its rest goes nowhere.
    bool refusing_ = false;
};

}  // namespace quillmere
