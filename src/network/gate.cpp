/*
 * Passes the listener's requests and refusals on, and screens the bytes of the taken connection
 * before the path to the device sees them. Opening bytes gather in opening_ until judgeOpening can
 * tell what they are. They then pass at once and later bytes pass untouched; otherwise the
 * connection is closed and refused with companionClosed set. A release resets this state for the
 * next connection.
 */
#include "network/gate.h"

#include <utility>

#include "network/http_opening.h"
#include "network/network_log.h"
#include "network/refusal.h"

namespace quillmere {

Gate::Gate(ListenSocket& listener, WaitingRoom& waiting, DataSocket& connection, QObject* parent)
    : QObject(parent), waiting_(waiting), connection_(connection) {
    connect(&listener, &ListenSocket::connectionRequest, this, &Gate::connectionRequest);
    // The listener's admission refuses only connections that were never taken, so these are never
    // the companion's.
    connect(&listener, &ListenSocket::refused, this,
            [this](const Peer& peer, const QString& reason) { emit refused(peer, reason, false); });
    connect(&connection_, &DataSocket::dataReceived, this, &Gate::dataReceived);
    connect(&connection_, &DataSocket::released, this, &Gate::onReleased);
}

void Gate::setCompanionServed(std::function<bool()> companionServed) {
    waiting_.setCompanionServed(std::move(companionServed));
}

qint32 Gate::takeWaitingNewcomer() {
    return waiting_.endNewestDeferral();
}

std::optional<Refusal> Gate::judgeArrival(QByteArray& arrival) {
    if (openingJudged_) return std::nullopt;
    // Bytes still being judged are held here and `arrival` is left empty, so nothing of a possible
    // browser request goes on.
    opening_ += std::exchange(arrival, {});
    const Opening opening = judgeOpening(opening_);
    if (opening == Opening::NeedMore) return std::nullopt;
    if (std::optional<Refusal> refusal = openingRefusal(opening)) {
        opening_.clear();
        return refusal;
    }
    openingJudged_ = true;
    arrival = std::exchange(opening_, {});
    return std::nullopt;
}

QByteArray Gate::takeReceived() {
    QByteArray arrival = connection_.takeReceived();
    const std::optional<Refusal> refusal = judgeArrival(arrival);
    if (!refusal) return arrival;
    const Peer peer = connection_.peer().value_or(Peer{});
    qCDebug(networkLog).noquote() << "closing the companion" << peerText(peer) << "-"
                                  << refusalText(*refusal);
    // refusing_ is set around close so that, if the data socket reports the release from within
    // close, onReleased drops the rest instead of judging it again.
    refusing_ = true;
    connection_.close();
    refusing_ = false;
    emit refused(peer, refusalText(*refusal), true);
    return {};
}

void Gate::onReleased(const Peer& peer, const QByteArray& rest) {
    QByteArray passed = rest;
    std::optional<Refusal> refusal;
    // A rest whose opening is still undecided leaves `passed` empty, and the bytes held in
    // opening_ are cleared next, so they never reach the device.
    if (refusing_)
        passed.clear();
    else
        refusal = judgeArrival(passed);
    opening_.clear();
    openingJudged_ = false;
    // Let go already: the refusal is told, and nothing of it goes on.
    if (refusal) emit refused(peer, refusalText(*refusal), false);
    emit connectionEnded(peer, passed);
}

}  // namespace quillmere
