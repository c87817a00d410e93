#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "network/address_text.h"

namespace quillmere {

// A text handed to a socket whole but made while it leaves, piece by piece, so that a long one is
// never held in memory at once.
struct PiecewiseText {
    // The least room a piece is given.
    static constexpr qsizetype kMinRoom = 16;

    qint64 size = 0;
    // Writes the next piece into `out`, at most `room` bytes (never less than kMinRoom), and
    // returns its length; 0 once the text is complete.
    std::function<qsizetype(char* out, qsizetype room)> next;
};

// The listening socket: listens for the companion on port() and reports each connection that may
// take over as a connection request, with an identifier that the data socket accepts. It judges
// who may connect through its admission: a peer that may not connect, or whose first bytes are a
// browser's, is closed and reported as refused, without a connection request. What decides, and
// who waits behind the companion, the Gate tells (network/gate.h).
//
// Events are delivered through the event loop, never from inside one of the calls below.
class ListenSocket : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Port of the next listen(). Refused (false) outside 0..65535; 0 lets the system choose.
    virtual bool setPort(qint32 port) = 0;
    virtual qint32 port() const = 0;
    // The address shown to the companion, as dotted text: the one bound, or for a wildcard
    // ("0.0.0.0", "::") an address of this machine that it answers on.
    virtual QString localAddress() const = 0;
    // The address the listener binds, as dotted text: "0.0.0.0" for all IPv4 addresses.
    virtual QString boundAddress() const = 0;
    // Starts listening on port(), or fails at once. An address given as a host name is looked up
    // first, without waiting: listen() then returns true with isLookingUp(), and lookupEnded
    // follows, listening or failed.
    virtual bool listen() = 0;
    // Whether a listen() waits for its host name to be looked up.
    virtual bool isLookingUp() const = 0;
    // The port actually listened on (differs from port() only for port 0); 0 when not listening.
    virtual quint16 listeningPort() const = 0;
    // Stops listening, or looking up, and drops requests not yet accepted. Never fails.
    virtual void close() = 0;
    // For reports: why the last listen() failed; empty after one succeeded.
    virtual QString errorText() const = 0;
  signals:
    // The host name a listen() began to look up was looked up: listeningPort() tells whether
    // listening began, errorText() why not.
    void lookupEnded();
    void connectionRequest(qint32 requestId);
    void closed();
    void error(const QString& description);
    // A peer was closed at once, and why ("another user (uid 65534)").
    void refused(const Peer& peer, const QString& reason);
    // Something about the listening that the user needs to know, told once per run.
    void notice(const QString& text);
};

// The data socket: holds the companion's connection, the one accepted.
class DataSocket : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Whether it holds a connection.
    virtual bool isConnected() const = 0;
    // Drops the connection, if any, and reports at once that it was let go (released) with what
    // it had received and nobody read, before anything of a connection accepted next. Raises no
    // closed() event of its own. Never fails.
    virtual void close() = 0;
    // Takes over the connection of a connectionRequest. Fails when the socket is not closed or the
    // request is unknown or gone.
    virtual bool accept(qint32 requestId) = 0;
    // Everything received and not yet read, in order, as far as the socket holds it (a bounded
    // amount: the rest waits in the system, which slows the peer down). Empty when closed.
    virtual QByteArray takeReceived() = 0;
    // Queues a text made while it leaves for the peer, after earlier sends, and tells whether it
    // did; never blocks. Without a peer, or once the end of its connection has been reported, the
    // text is dropped. A peer that stops reading (takes nothing for a while although bytes wait,
    // or falls too far behind) is dropped with an error event.
    virtual bool send(PiecewiseText text) = 0;
    // Bytes handed to send that the system has not taken yet.
    virtual qint64 bytesToSend() const = 0;
    // The peer of the connection held; none when closed.
    virtual std::optional<Peer> peer() const = 0;

  signals:
    // Some of the bytes to send have gone to the system: bytesToSend fell.
    void bytesSent();
    void dataReceived();
    void connected();
    // The peer closed the connection.
    void closed();
    void error(const QString& description);
    // The connection was let go (close), or one dropped earlier for not reading was forgotten:
    // its peer and its rest, everything it received that nobody read, as far as the system held
    // it at that moment, after which nothing the peer sent on it is lost. Raised from inside
    // close(), so that the rest is taken before any byte of the next connection.
    void released(const Peer& peer, const QByteArray& rest);
};

}  // namespace quillmere
