#pragma once

#include <QTimer>
#include <cstdint>
#include <deque>
#include <memory>

#include "network/event_generation.h"
#include "network/request_source.h"
#include "network/tcp_socket.h"
#include "wire/data_blocks.h"

class QSocketNotifier;
class QTcpSocket;

namespace quillmere {

// The one accepted connection. Every event is queued and belongs to the connection it came from,
// so nothing of a dropped connection reaches the program.
//
// A text to send is made a piece at a time as the system takes the last one, so that a long frame
// is never held whole. The pieces go straight to the connection's descriptor rather than through
// QTcpSocket: a send that finds the connection reset makes QTcpSocket abort, and the abort would
// throw away what the peer sent before it and the program has not read yet.
class QtDataSocket final : public DataSocket {
    Q_OBJECT
  public:
    // How much of a text is made and handed to the system at a time.
    static constexpr qsizetype kPieceBytes = kDataBlockBytes;
    // How much one turn of the event loop sends at most, so that a fast peer does not hold it.
    static constexpr qint64 kBytesPerTurn = 4 * kPieceBytes;
    static_assert(kPieceBytes >= PiecewiseText::kMinRoom);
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

    // Accepts the requests that `requests` hands out.
    explicit QtDataSocket(RequestSource& requests, QObject* parent = nullptr);
    ~QtDataSocket() override;

    bool isConnected() const override;
    void close() override;
    bool accept(qint32 requestId) override;
    QByteArray takeReceived() override;
    bool send(PiecewiseText text) override;
    qint64 bytesToSend() const override;

    std::optional<Peer> peer() const override;

  private:
    // takeReceived and then whatever the system holds of the connection beyond it, as much as is
    // there at this moment, without waiting for more: the last read before the connection goes.
    QByteArray takeRemaining();

    // Tests shorten its timer through TestAccess (tests/support/test_access.h).
    friend struct TestAccess;

    // Checks that a peer is there and keeping up before more is queued for it.
    bool readyToQueue();
    void startSending();
    // Sends what is queued until the system has no room or nothing is left, then waits for room.
    void pump();
    // The next piece, made from the current text or the next queued one; false when none is left.
    bool nextPiece();
    void tookBytes(qint64 n);
    void sendFailed(int code);
    // Nothing more goes on this connection; what waited to be sent is dropped.
    void stopSending();
    void checkStall();
    void dropStoppedReader();
    void checkPeer();
    void post(std::function<void()> event);
    // Reports the end of the current connection, once.
    void postEnd(std::function<void()> event);
    void release();

    RequestSource& requests_;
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
    // Its peer, told with the rest when the connection is let go.
    std::optional<Peer> restPeer_;

    // Watches the connection's descriptor for room while the system has none; none once nothing
    // more may be sent on the connection.
    QSocketNotifier* roomNotifier_ = nullptr;
    // Texts not yet wholly sent, oldest first; the first one is being sent.
    std::deque<PiecewiseText> queue_;
    // Bytes handed to send that the system has not taken yet.
    qint64 unsent_ = 0;
    // Bytes the system has taken, over all connections.
    std::uint64_t sentTotal_ = 0;
    // A bytesSent report is on its way: one at a time.
    bool progressPosted_ = false;
    // The piece being sent. Not filled in advance: only the pages a piece reaches become resident.
    std::unique_ptr<char[]> piece_;
    qsizetype pieceAt_ = 0;
    qsizetype pieceEnd_ = 0;
    // Counts the connections, so that events of an earlier one are dropped.
    Generation connection_;
};

}  // namespace quillmere
