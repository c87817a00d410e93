#pragma once

#include <QObject>
#include <QTimer>
#include <optional>

#include "bridge/status_words.h"
#include "network/gate.h"
#include "network/tcp_socket.h"

namespace quillmere {

// The keeper of the listener: listens for the companion, takes its one connection (the newest
// request wins), keeps the link status word and restarts listening whenever the link is neither
// connected nor listening. Holds the link status with its detail, the TCP port as typed (read once
// when it changes) and the local address it listens on. It takes the requests the gate lets
// through; letting a connection go hands its rest to the path to the device, through the gate.
//
// The gate decides who may connect. It tells the link whether a companion is served, so that a
// new connection that has not shown what it is waits instead of taking over; when the companion's
// connection ends, or the gate closes it for what it sent ("CLOSE"), the newest one waiting is
// taken at once.
class NetworkLink : public QObject {
    Q_OBJECT
  public:
    // How often the watchdog checks that the link is in order.
    static constexpr int kWatchdogIntervalMs = 5000;

    NetworkLink(ListenSocket& listenSocket, DataSocket& dataSocket, Gate& gate);

    LinkStatus status() const { return status_; }
    // The link detail: "TCP CONNECTION OK", "TCP CONNECTION CLOSED" or the socket's error.
    QString detail() const { return detail_; }
    // The address listened on, as the listening socket gave it when listening last began.
    QString localAddress() const { return localAddress_; }

    // The TCP port as typed: a change resets the link; the same text again changes nothing.
    void setTcpPortText(const QString& text);
    QString tcpPortText() const { return tcpPortText_; }

    // Listens for the first time: the port and address from the typed port, the link status
    // "-----" until listening begins. Nothing was open before, so it listens at once.
    void startListening();
    // Unless the link is in order, drops the companion's connection. The listener goes on where
    // it listens and no reset or failure of its own asked for more: "LISTEN" at once, and the
    // connections it holds are not touched. Otherwise it drops both sockets and, once the event
    // loop has handled what the closing raised, listens again on the typed port; a text that names
    // no TCP port (1 to 65535) is an "ERROR" with its reason, and nothing listens. While that wait
    // lasts, further calls change nothing; while the listener looks up its host name, the
    // lookup's end decides.
    void restartListeningIfIdle();
    // Whether a restart has closed the sockets and waits to listen again.
    bool isRestartPending() const { return restartPending_; }
    // Sets the listening port from the typed port; a text that names no TCP port leaves the port
    // as it was.
    void applyTcpPort();
    // Stops the watchdog and a restart that waits to listen, for the end of the program.
    void stopWatchdog();

    // The listener's host name was looked up: listening began, or failed.
    void onLookupEnded();
    void onConnectionRequest(qint32 requestID);
    void onListenerClosed();
    void onListenerError(const QString& description);
    void onCompanionConnected();
    void onCompanionClosed();
    void onCompanionError(const QString& description);
    // The Reset button and every change of the port text ask for a restart of the link.
    void requestReset();

  signals:
    // The link status or its detail was set, also to the same state.
    void statusChanged();
    void localAddressChanged(const QString& address);
    // The typed port changed, by the user's typing or from the settings file.
    void tcpPortTextChanged(const QString& text);

  private:
    // Tests shorten its timer through TestAccess (tests/support/test_access.h).
    friend struct TestAccess;

    void setStatus(LinkState state, const QString& reason = {});
    void setStatusAndDetail(LinkState state, const QString& reason, const QString& detail);
    void setLocalAddress(const QString& address);
    // The ends of a listen: "LISTEN" with where, or "ERROR" with why (the listener closed).
    void listenBegan();
    void listenFailed();
    // Drops a lookup still running for the listener, whose end would listen on what a reset
    // replaces.
    void abandonLookup();
    // The second half of a restart: the port and address from the typed port, then listening.
    void listenAgain();
    void listen();
    // Once the companion's connection has ended: the newest connection that waited behind it, if
    // any, is taken as a request.
    void takeWaitingNewcomer();

    ListenSocket& listener_;
    DataSocket& connection_;
    Gate& gate_;
    LinkStatus status_;
    QString detail_ = link_detail::kBeforeFirstEvent;
    QString localAddress_ = QStringLiteral("0.0.0.0");
    QString tcpPortText_ = QStringLiteral("20296");
    std::optional<quint16> tcpPort_ = 20296;  // none when the text names no TCP port
    QTimer watchdog_;
    bool restartPending_ = false;
    // A reset, a new port or the listener's own end or error asks the next run to listen anew;
    // a listener that goes on listening is otherwise kept.
    bool relistenAsked_ = false;
};

}  // namespace quillmere
