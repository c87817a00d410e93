#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "memory/data_blocks.h"
#include "sockets/tcp_socket.h"
#include "threads/event_generation.h"
#include "threads/guarded.h"

class QSocketNotifier;

namespace quillmere {

// What the data socket and its sending thread share.
struct SocketSenderShared {
    // A text queued for one connection (a generation of `connection`).
    struct Queued {
        std::uint64_t connection;
        PiecewiseText text;
    };

    mutable Mutex mutex;
    std::deque<Queued> queue GUARDED_BY(mutex);
    // Bytes queued for the current connection and not yet taken by the system.
    qint64 unsent GUARDED_BY(mutex) = 0;

    // The data socket's connections: advanced when one is taken or dropped, so that the thread
    // drops whatever it still holds of an earlier one.
    Generation connection;
    // Bytes the system has taken, over all connections.
    std::atomic<std::uint64_t> sentTotal{0};
    // A progress report is on its way to the owner: one at a time.
    std::atomic<bool> progressPosted{false};
};

// The data socket's sending thread: hands the queued texts of the current connection to the
// system on a duplicate of the connection's descriptor, which it alone owns and closes, so that
// frames keep leaving while the owner's thread is busy (the serial settle holds it for 0.1 s at a
// time). A text is made piece by piece as it leaves. While the system has no room the thread
// waits on a socket notifier, in its event loop. Every member runs on this thread.
class SocketSender : public QObject {
    Q_OBJECT
  public:
    // How much of a text is made and handed to the system at a time.
    static constexpr qsizetype kPieceBytes = kDataBlockBytes;
    static_assert(kPieceBytes >= PiecewiseText::kMinRoom);

    explicit SocketSender(SocketSenderShared& shared);
    ~SocketSender() override;

    // Sends on `descriptor` for `connection` from now on and owns it; -1 for a connection that
    // cannot be sent on.
    void attach(int descriptor, std::uint64_t connection);
    // Closes the descriptor; whatever is left of the connection's texts is dropped.
    void detach();
    // Sends what is queued until the system has no room or the queue is empty.
    void pump();

  signals:
    // Some bytes went to the system; the next report is sent once the owner has seen this one.
    void progressed();
    // Sending on that connection failed; nothing more goes on it.
    void failed(quint64 connection, bool peerClosed, const QString& reason);

  private:
    bool attachedIsCurrent() const { return shared_.connection.isCurrent(attached_); }
    // The next piece to send, made from the current text or the next queued one; false when
    // nothing is left for the attached connection.
    bool nextPiece();
    void tookBytes(qsizetype n);
    void sendFailed(int code);

    SocketSenderShared& shared_;
    int descriptor_ = -1;
    std::uint64_t attached_ = 0;
    QSocketNotifier* roomNotifier_ = nullptr;  // while the system has no room
    std::optional<PiecewiseText> text_;        // the text being sent
    // Not filled in advance: only the pages a piece reaches become resident.
    std::unique_ptr<char[]> piece_;
    qsizetype pieceAt_ = 0;
    qsizetype pieceEnd_ = 0;
};

}  // namespace quillmere
