/*
 * Sends the shared queue's texts with non-blocking sends on a descriptor of its own, one piece at
 * a time. attach closes any earlier descriptor and starts pumping. pump loops, making pieces with
 * nextPiece and sending them. On EAGAIN it enables the write notifier, whose activation disables
 * it again and pumps. Each pass checks the connection generation, so a dropped connection's texts
 * stop going. tookBytes and sendFailed change the shared counters under the mutex only while the
 * attached connection is current.
 */
#include "sockets/socket_sender.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quillmere {

SocketSender::SocketSender(SocketSenderShared& shared)
    : shared_(shared), piece_(new char[static_cast<std::size_t>(kPieceBytes)]) {}

SocketSender::~SocketSender() {
    detach();
}

void SocketSender::attach(int descriptor, std::uint64_t connection) {
    detach();
    descriptor_ = descriptor;
    attached_ = connection;
    if (descriptor_ < 0) return;
    roomNotifier_ = new QSocketNotifier(descriptor_, QSocketNotifier::Write, this);
    // Enabled only by pump once the system reports no room; a writable socket would otherwise fire
    // all the time.
    roomNotifier_->setEnabled(false);
    connect(roomNotifier_, &QSocketNotifier::activated, this, [this] {
        roomNotifier_->setEnabled(false);
        pump();
    });
    pump();
}

void SocketSender::detach() {
    delete std::exchange(roomNotifier_, nullptr);
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
    text_.reset();
    pieceAt_ = pieceEnd_ = 0;
}

void SocketSender::pump() {
    // An enabled notifier means a wait for room is already under way, and sending now would only
    // meet EAGAIN again.
    if (descriptor_ < 0 || roomNotifier_->isEnabled()) return;
    while (true) {
        if (!attachedIsCurrent()) {
            // Dropped meanwhile: what is left of its text goes; the owner's detach follows.
            text_.reset();
            pieceAt_ = pieceEnd_ = 0;
            return;
        }
        if (pieceAt_ == pieceEnd_ && !nextPiece()) return;
        const ssize_t n =
            ::send(descriptor_, piece_.get() + pieceAt_,
                   static_cast<std::size_t>(pieceEnd_ - pieceAt_), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            pieceAt_ += n;
            tookBytes(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            roomNotifier_->setEnabled(true);
            return;
        } else if (n >= 0 || errno != EINTR) {
            sendFailed(n < 0 ? errno : EPIPE);
            return;
        }
    }
}

bool SocketSender::nextPiece() {
    pieceAt_ = pieceEnd_ = 0;
    while (true) {
        if (!text_) {
            Locked lock(shared_.mutex);
            // Texts of a later connection wait for it to be attached.
            if (shared_.queue.empty() || shared_.queue.front().connection != attached_)
                return false;
            text_ = std::move(shared_.queue.front().text);
            shared_.queue.pop_front();
        }
        if (const qsizetype n = text_->next(piece_.get(), kPieceBytes); n > 0) {
            pieceEnd_ = n;
            return true;
        }
        text_.reset();
    }
}

void SocketSender::tookBytes(qsizetype n) {
    {
        Locked lock(shared_.mutex);
        if (!attachedIsCurrent()) return;
        shared_.unsent -= n;
    }
    shared_.sentTotal += static_cast<std::uint64_t>(n);
    // Only the first report since the owner cleared the flag is emitted; later bytes only add to
    // sentTotal.
    if (!shared_.progressPosted.exchange(true)) emit progressed();
}

void SocketSender::sendFailed(int code) {
    {
        // Nothing more can go on this connection.
        Locked lock(shared_.mutex);
        if (!attachedIsCurrent()) return;
        shared_.queue.clear();
        shared_.unsent = 0;
    }
    const bool peerClosed = code == EPIPE || code == ECONNRESET;
    const QString reason = QString::fromLocal8Bit(std::strerror(code));
    detach();
    emit failed(attached_, peerClosed, reason);
}

}  // namespace quillmere
