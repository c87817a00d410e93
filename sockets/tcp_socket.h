#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

namespace quillmere {

// A text handed to a socket whole but made while it leaves, piece by piece, so that a long one is
// never held in memory at once.
struct PiecewiseText {
    // The least room a piece is given.
    static constexpr qsizetype kMinRoom = 16;

    qint64 size = 0;
    // Writes the next piece into `out`, at most `room` bytes (never less than kMinRoom), and
    // returns its length; 0 once the text is complete. May run on another thread.
    std::function<qsizetype(char* out, qsizetype room)> next;
};

// The listening socket (TCPIP): listens for the companion on LocalPort and reports each
// connection request with an identifier that the data socket accepts. A peer that may not connect
// is closed at once and reported as refused, without a connection request.
//
// Events are delivered through the event loop, never from inside one of the calls below.
class ListenSocket : public QObject {
    Q_OBJECT
public:
    // How long a deferred request may wait to show what it is. Browsers keep an idle connection
    // open far longer, so it must end; a companion that was closed for staying silent connects
    // again. One watchdog period.
    static constexpr int kMaxDeferMs = 5000;

    using QObject::QObject;

    // Port of the next Listen. Refused (false) outside 0..65535; 0 lets the system choose.
    virtual bool SetLocalPort(qint32 port) = 0;
    virtual qint32 LocalPort() const = 0;
    // The address the listener binds, as dotted text.
    virtual QString LocalIP() const = 0;
    // Starts listening on LocalPort, or fails at once.
    virtual bool Listen() = 0;
    // The port actually listened on (differs from LocalPort only for port 0); 0 when not listening.
    virtual quint16 ListeningPort() const = 0;
    // Stops listening and drops requests not yet accepted. Never fails.
    virtual void Close() = 0;
    // For reports: why the last Listen failed; empty after one succeeded.
    virtual QString ErrorText() const { return {}; }
    // The first bytes the peer of a request has sent, at most maxBytes, left for the data socket
    // to read. Empty for an unknown request.
    virtual QByteArray PeekRequest(qint32 requestId, qsizetype maxBytes) const = 0;
    // Closes the connection of a request instead of accepting it, and reports it as refused.
    virtual void Refuse(qint32 requestId, const QString& reason) = 0;
    // Neither accepts nor refuses a request yet: it is raised again when its peer sends more or
    // closes, with what it sent kept for the data socket, and refused once it has waited
    // kMaxDeferMs in all.
    virtual void Defer(qint32 requestId) = 0;

signals:
    void connectionRequest(qint32 requestId);
    void closed();
    void error(const QString& description);
    // A peer was closed at once, and why ("another user (uid 65534)"); peer as "192.0.2.7:50312".
    void refused(const QString& peer, const QString& reason);
    // Something about the listening that the user needs to know, told once per run.
    void notice(const QString& text);
};

// The data socket (TCPIPLISTEN): holds the one accepted connection.
class DataSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // 0 when closed, another value while it holds a connection.
    virtual int State() const = 0;
    // Drops the connection, if any. Raises no closed() event of its own. Never fails.
    virtual void Close() = 0;
    // Takes over the connection of a connectionRequest. Fails when the socket is not closed or the
    // request is unknown or gone.
    virtual bool Accept(qint32 requestId) = 0;
    // Everything received and not yet read, in order, as far as the socket holds it (a bounded
    // amount: the rest waits in the system, which slows the peer down). Empty when closed.
    virtual QByteArray GetData() = 0;
    // GetData and then whatever the system holds of the connection beyond it, as much as is there
    // at this moment, without waiting for more: the last read before Close, after which nothing
    // the peer sent on the connection is lost. After dropping a peer that stopped reading, the
    // socket keeps what that connection had received for GetData and this until Close or Accept.
    virtual QByteArray GetRemainingData() { return GetData(); }
    // Queues the bytes for the peer after earlier sends and tells whether it did; never blocks.
    // Without a peer, or once the end of its connection has been reported, the bytes are dropped.
    // A peer that stops reading (takes nothing for a while although bytes wait, or falls too far
    // behind) is dropped with an error event.
    virtual bool SendData(const QByteArray& bytes) = 0;
    // SendData for a text made while it leaves. Here it is made whole first; a socket that sends
    // from a thread of its own makes it piece by piece.
    virtual bool SendText(PiecewiseText text);
    // Bytes handed to SendData or SendText that the system has not taken yet.
    virtual qint64 BytesToSend() const { return 0; }
    // For reports: the peer's address and port ("192.0.2.7:50312"); empty when closed.
    virtual QString PeerAddress() const { return {}; }

signals:
    // Some of the bytes to send have gone to the system: BytesToSend fell.
    void bytesSent();
    void dataArrival();
    void connected();
    // The peer closed the connection.
    void closed();
    void error(const QString& description);
};

inline bool DataSocket::SendText(PiecewiseText text) {
    QByteArray whole(text.size + PiecewiseText::kMinRoom, Qt::Uninitialized);
    qsizetype made = 0;
    while (const qsizetype n = text.next(whole.data() + made, whole.size() - made)) made += n;
    whole.truncate(made);
    return SendData(whole);
}

}  // namespace quillmere
