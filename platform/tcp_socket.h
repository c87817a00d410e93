#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace quillmere {

// The listening socket (TCPIP): listens for the companion on LocalPort and reports each
// connection request with an identifier that the data socket accepts.
//
// Events are delivered through the event loop, never from inside one of the calls below.
class ListenSocket : public QObject {
    Q_OBJECT
public:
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

signals:
    void connectionRequest(qint32 requestId);
    void closed();
    void error(const QString& description);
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
    // Everything received and not yet read, in order. Empty when closed.
    virtual QByteArray GetData() = 0;
    // Queues the bytes for the peer after earlier sends; never blocks. Without a peer the bytes
    // are dropped. A peer that stops reading while too much waits is dropped with an error event.
    virtual void SendData(const QByteArray& bytes) = 0;
    // For reports: the peer's address and port ("192.0.2.7:50312"); empty when closed.
    virtual QString PeerAddress() const { return {}; }

signals:
    void dataArrival();
    void connected();
    // The peer closed the connection.
    void closed();
    void error(const QString& description);
};

}  // namespace quillmere
