#include "network/admission.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <utility>

#include "network/network_log.h"
#include "wire/data_blocks.h"

namespace quillmere {

Admission::Judgement Admission::judge(QByteArrayView opening, bool companionServed) {
    const Opening shown = judgeOpening(opening);
    if (std::optional<Refusal> refusal = openingRefusal(shown))
        return {Step::Refuse, std::move(refusal)};
    if (shown == Opening::NeedMore && companionServed) return {Step::Defer, std::nullopt};
    return {Step::Raise, std::nullopt};
}

Admission::Admission(QObject* parent) : QObject(parent) {}

Admission::~Admission() = default;

void Admission::setPeerRules(PeerAdmission rules) {
    rules_ = std::move(rules);
}

void Admission::setCompanionServed(std::function<bool()> companionServed) {
    companionServed_ = std::move(companionServed);
}

void Admission::admit(QTcpSocket* socket) {
    // One reset before it was taken has told no address.
    const Peer peer{socket->peerAddress(), socket->peerPort()};
    // Identifiers stay positive so that they read well in the program's own logs.
    lastRequestId_ = lastRequestId_ == std::numeric_limits<qint32>::max() ? 1 : lastRequestId_ + 1;
    const qint32 id = lastRequestId_;
    // Also bounds what a request nobody has accepted yet can buffer.
    socket->setReadBufferSize(kDataBlockBytes);
    qCDebug(networkLog).noquote() << "holding request" << id << "from" << peerText(peer);
    pending_.push_back({id, socket, peer, false, false, false, false});
    hold(pending_.back());
    dropPending(kMaxPendingRequests);
    QTimer::singleShot(kHoldMs, this, [this, id] { endHold(id); });
    // The hold goes on while the peer is checked; its end waits for the answer.
    rules_->judge({peer.address, peer.port, socket->localAddress(), socket->localPort()}, this,
                  [this, id](const std::optional<Refusal>& refusal) { peerJudged(id, refusal); });
}

void Admission::peerJudged(qint32 requestId, const std::optional<Refusal>& refusal) {
    Request* request = find(requestId);
    if (!request) return;  // dropped meanwhile
    if (refusal) {
        refuse(requestId, *refusal);
        return;
    }
    request->peerChecked = true;
    if (request->holdDue) endHold(requestId);
}

qint32 Admission::endNewestDeferral() {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
        Request& request = *it;
        if (!request.deferred) continue;
        // Gone without a word: its hold's end refuses it, as ever.
        if (request.held && request.socket->state() != QAbstractSocket::ConnectedState &&
            request.socket->bytesAvailable() == 0)
            continue;
        // One whose hold has ended already has its judgement on the way, which then finds it
        // taken.
        if (request.held) {
            request.held = false;
            request.socket->disconnect(this);
        }
        qCDebug(networkLog).noquote()
            << "request" << request.id << "from" << peerText(request.peer) << "waits no more";
        const qint32 id = request.id;
        return mayTake(request) ? id : 0;
    }
    return 0;
}

std::size_t Admission::waitingCount() const {
    return std::size_t(std::count_if(pending_.begin(), pending_.end(),
                                     [](const Request& r) { return r.deferred && r.held; }));
}

QTcpSocket* Admission::takeRequest(qint32 requestId) {
    const Request* request = find(requestId);
    return request && !request->held ? remove(requestId) : nullptr;
}

void Admission::dropAll() {
    session_.advance();
    dropPending(0);
}

void Admission::hold(Request& request) {
    request.held = true;
    const auto end = [this, id = request.id] { endHold(id); };
    connect(request.socket, &QTcpSocket::readyRead, this, end);
    connect(request.socket, &QTcpSocket::disconnected, this, end);
}

void Admission::endHold(qint32 requestId) {
    Request* request = find(requestId);
    if (!request || !request->held) return;
    // Decided once its peer is: may it connect at all?
    if (!request->peerChecked) {
        request->holdDue = true;
        return;
    }
    request->held = false;
    QTcpSocket* socket = request->socket;
    socket->disconnect(this);
    // Nothing to take over: it must not drop the companion.
    if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
        refuse(requestId, {Refusal::ClosedSilent});
        return;
    }
    // Judged as things stand once the event loop has its turn. A request dropped or taken by then
    // raises nothing: nothing could accept it.
    session_.post(this, [this, requestId] {
        Request* judged = find(requestId);
        if (judged && !judged->held && mayTake(*judged)) emit connectionRequest(requestId);
    });
}

bool Admission::mayTake(Request& request) {
    const Judgement judgement =
        judge(request.socket->peek(kOpeningBytes), companionServed_ && companionServed_());
    switch (judgement.step) {
        case Step::Refuse:
            refuse(request.id, *judgement.refusal);
            return false;
        case Step::Defer:
            defer(request);
            return false;
        case Step::Raise:
            break;
    }
    return true;
}

// Neither taken nor refused yet: judged again when its peer sends more or closes, with what it
// sent kept for the data socket, and refused once it has waited kMaxDeferMs in all.
void Admission::defer(Request& request) {
    if (request.socket->state() != QAbstractSocket::ConnectedState) {
        refuse(request.id, {Refusal::ClosedUnshown});
        return;
    }
    hold(request);
    if (std::exchange(request.deferred, true)) return;
    qCDebug(networkLog).noquote() << "request" << request.id << "from" << peerText(request.peer)
                                  << "waits behind the companion";
    QTimer::singleShot(kMaxDeferMs, this,
                       [this, id = request.id] { refuse(id, {Refusal::NeverShown}); });
}

const Admission::Request* Admission::find(qint32 requestId) const {
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [requestId](const Request& r) { return r.id == requestId; });
    return it == pending_.end() ? nullptr : &*it;
}

Admission::Request* Admission::find(qint32 requestId) {
    return const_cast<Request*>(std::as_const(*this).find(requestId));
}

QTcpSocket* Admission::remove(qint32 requestId) {
    const Request* request = find(requestId);
    if (!request) return nullptr;
    QTcpSocket* socket = request->socket;
    pending_.erase(pending_.begin() + (request - pending_.data()));
    return socket;
}

void Admission::refuse(qint32 requestId, const Refusal& refusal) {
    const Request* request = find(requestId);
    if (!request) return;
    const Peer peer = request->peer;
    qCDebug(networkLog).noquote() << "refused request" << requestId << "from" << peerText(peer)
                                  << "-" << refusalText(refusal);
    refuse(remove(requestId), peer, refusal);
}

void Admission::refuse(QTcpSocket* socket, const Peer& peer, const Refusal& refusal) {
    discard(socket);
    QMetaObject::invokeMethod(
        this, [this, peer, text = refusalText(refusal)] { emit refused(peer, text); },
        Qt::QueuedConnection);
}

void Admission::dropPending(std::size_t keep) {
    while (pending_.size() > keep) {
        QTcpSocket* socket = pending_.front().socket;
        pending_.erase(pending_.begin());
        discard(socket);
    }
}

void Admission::discard(QTcpSocket* socket) {
    // Its end is no news: aborting it must not end a hold.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

}  // namespace quillmere
