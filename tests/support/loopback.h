#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <chrono>
#include <functional>

#include "support/wait.h"

namespace quillmere::test {

using namespace std::chrono_literals;

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and released).
quint16 freeTcpPort();

// Called between short waits of the blocking calls below, e.g. to run the event loop of code
// under test that lives on the same thread. May be empty.
using Idle = std::function<void()>;

// An Idle that runs the calling thread's Qt event loop for a moment.
Idle processQtEvents();

// Blocking TCP client on plain POSIX sockets, for talking to a listener from a test: it needs no
// event loop, so it works from a test thread or against another process. Every wait is bounded by
// its timeout. Move-only; the destructor closes.
class LoopbackClient {
  public:
    LoopbackClient() = default;
    ~LoopbackClient();
    LoopbackClient(LoopbackClient&& other) noexcept;
    LoopbackClient& operator=(LoopbackClient&& other) noexcept;
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // Limits the kernel's receive buffer (SO_RCVBUF) of the next connect, so that a client that
    // does not read pushes back on its peer quickly.
    void setReceiveBufferSize(int bytes) { receiveBufferSize_ = bytes; }

    // Binds the next connect to this address of the machine ("127.0.0.2"), as a client on another
    // host would show; empty for the system's choice.
    void setSourceAddress(const char* address) { sourceAddress_ = address; }

    // Connects to host:port (IPv4 or IPv6). false on refusal or timeout.
    bool connectTo(quint16 port, std::chrono::milliseconds timeout = 5s,
                   const char* host = "127.0.0.1", const Idle& idle = {});
    bool isOpen() const { return fd_ >= 0; }
    // The port of this end of the connection; 0 when not connected.
    quint16 localPort() const;

    // Writes all bytes; false if the connection failed or the timeout passed first.
    bool write(QByteArrayView bytes, std::chrono::milliseconds timeout = 5s, const Idle& idle = {});
    // Writes as much as the peer takes before the timeout; how many bytes went out.
    qsizetype send(QByteArrayView bytes, std::chrono::milliseconds timeout = 5s,
                   const Idle& idle = {});

    // Reads until count bytes have arrived, the peer closed, or the timeout passed; returns what
    // arrived (shorter than count in the last two cases). Reads nothing beyond count.
    QByteArray readExactly(qsizetype count, std::chrono::milliseconds timeout = 5s,
                           const Idle& idle = {});

    // Reads until done(received) holds, the peer closed, or the timeout passed; returns everything
    // received, which may go beyond the point where done() became true.
    QByteArray readUntil(const std::function<bool(const QByteArray&)>& done,
                         std::chrono::milliseconds timeout = 5s, const Idle& idle = {});

    // Reads and discards until the peer closes or resets the connection; false on timeout.
    bool waitForPeerClose(std::chrono::milliseconds timeout = 5s, const Idle& idle = {});

    // Bytes written that the peer's system has not acknowledged yet (all it has acknowledged is
    // the peer's, whatever happens to this end).
    qsizetype unacknowledged() const;

    // Orderly close (FIN).
    void close();
    // Drops the connection with a reset (RST) instead of an orderly close.
    void reset();

  private:
    enum class Read { Data, Closed, TimedOut };
    Read readSome(QByteArray& into, qsizetype max, std::chrono::steady_clock::time_point deadline,
                  const Idle& idle);

    int fd_ = -1;
    int receiveBufferSize_ = 0;
    const char* sourceAddress_ = "";
};

}  // namespace quillmere::test
