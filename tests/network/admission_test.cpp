// Who may connect: every refusal with the text it is told with, and the judgement of a
// connection by its first bytes, whether a companion is served or not.

#include "network/admission.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTcpServer>

#include "support/fakes.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/wait.h"

namespace quillmere {
namespace {

// Users read these in the status lines and the trace: each kind keeps its words.
TEST(Admission, EveryRefusalIsToldWithItsText) {
    const struct {
        Refusal refusal;
        const char* text;
    } cases[] = {
        {{Refusal::UserUnknown, "it closed before its user could be checked"},
         "it closed before its user could be checked"},
        {{Refusal::AnotherUser, "65534"}, "another user (uid 65534)"},
        {{Refusal::NotListed}, "not in QUILLMERE_ALLOW_FROM"},
        {{Refusal::ListUnusable}, "not on loopback, and QUILLMERE_ALLOW_FROM cannot be used"},
        {{Refusal::ClosedSilent}, "it closed before sending anything"},
        {{Refusal::ClosedUnshown}, "it closed before it showed what it is"},
        {{Refusal::NeverShown}, "it did not show what it is within 5 s"},
        {{Refusal::HttpRequest}, "an HTTP request"},
        {{Refusal::TlsHello}, "a TLS hello (https)"},
        {{Refusal::Http2Preface}, "an HTTP/2 connection preface"},
    };
    static_assert(std::size(cases) == Refusal::Http2Preface + 1, "a case for every kind");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(refusalText(c.refusal), QString::fromLatin1(c.text));
    }
}

// A browser's opening is refused whatever is served; only what has not shown what it is waits,
// and only while a companion is served: the newest connection otherwise wins.
TEST(Admission, AConnectionIsJudgedByWhatItSentAndWhetherACompanionIsServed) {
    using Step = Admission::Step;
    const QByteArray tlsHello = QByteArray::fromHex("1603010200010001fc0303");
    const QByteArray http2 = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    const struct {
        const char* name;
        QByteArray opening;
        Step served;
        Step alone;
        const char* refusal;  // for Refuse
    } cases[] = {
        {"silent", "", Step::Defer, Step::Raise, ""},
        {"a method cut short", "PO", Step::Defer, Step::Raise, ""},
        {"a TLS hello cut short", tlsHello.first(4), Step::Defer, Step::Raise, ""},
        {"an HTTP/2 preface cut short", http2.first(9), Step::Defer, Step::Raise, ""},
        {"a packet cut short", "abc0126{PAQ", Step::Defer, Step::Raise, ""},
        {"a packet", test::packet("x"), Step::Raise, Step::Raise, ""},
        {"a packet like a method", test::packet("GET TEMP"), Step::Raise, Step::Raise, ""},
        {"an HTTP request", "GET / HTTP/1.1\r\n", Step::Refuse, Step::Refuse, "an HTTP request"},
        {"an HTTP request shaped as a packet",
         test::packet("POST /EVIL") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", Step::Refuse,
         Step::Refuse, "an HTTP request"},
        {"a TLS hello", tlsHello, Step::Refuse, Step::Refuse, "a TLS hello (https)"},
        {"an HTTP/2 preface", http2, Step::Refuse, Step::Refuse, "an HTTP/2 connection preface"},
        {"no packet within the bytes looked at", QByteArray(kOpeningBytes, 'x'), Step::Raise,
         Step::Raise, ""},
    };
    for (const auto& c : cases) {
        for (const bool served : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (served ? ", a companion served" : ", alone"));
            const Admission::Judgement judgement = Admission::judge(c.opening, served);
            EXPECT_EQ(judgement.step, served ? c.served : c.alone);
            EXPECT_EQ(judgement.refusal ? refusalText(*judgement.refusal) : QString(),
                      QString::fromLatin1(c.refusal));
        }
    }
}

// The user owning a peer's socket on this machine is known only once the kernel answers, through
// the event loop: the hold goes on meanwhile, and the connection is decided on the answer, refused
// or raised, never before it.
TEST(Admission, APeerIsDecidedOnceItsOwnerIsKnownAndTheHoldGoesOnMeanwhile) {
    test::ensureApplication();
    constexpr uid_t kUser = 1000;
    const struct {
        const char* name;
        PeerOwner owner;
        const char* refusal;  // none: raised as a request
    } cases[] = {
        {"the program's user", {kUser, {}}, nullptr},
        {"another user", {65534, {}}, "another user (uid 65534)"},
        {"gone before the answer",
         {std::nullopt, "it closed before its user could be checked"},
         "it closed before its user could be checked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        Admission admission;
        PeerAdmission::Machine::OwnerAnswer answer;
        admission.setPeerRules(PeerAdmission(
            QHostAddress::LocalHost, std::nullopt,
            {[](const QHostAddress&) { return false; },
             [&](const TcpConnection&, QObject*, PeerAdmission::Machine::OwnerAnswer later) {
                 answer = std::move(later);
             },
             kUser}));
        QList<qint32> requests;
        QStringList refusals;
        QObject::connect(&admission, &Admission::connectionRequest,
                         [&](qint32 id) { requests << id; });
        QObject::connect(&admission, &Admission::refused,
                         [&](const Peer&, const QString& reason) { refusals << reason; });
        test::LoopbackClient client;
        ASSERT_TRUE(client.connectTo(server.serverPort(), std::chrono::seconds(5), "127.0.0.1",
                                     test::processQtEvents()));
        ASSERT_TRUE(test::waitFor([&] { return server.hasPendingConnections(); }));
        admission.admit(server.nextPendingConnection());
        ASSERT_TRUE(answer) << "the owner was not asked";
        ASSERT_TRUE(client.write(test::packet("x")));

        // Well past the hold, and it has spoken: still nothing is decided without the answer.
        test::waitFor([] { return false; }, std::chrono::milliseconds(2 * Admission::kHoldMs));
        EXPECT_TRUE(requests.isEmpty());
        EXPECT_TRUE(refusals.isEmpty());
        EXPECT_EQ(admission.pendingCount(), 1u);

        answer(c.owner);
        test::waitFor([&] { return !requests.isEmpty() || !refusals.isEmpty(); });
        if (c.refusal) {
            EXPECT_EQ(refusals, QStringList{QString::fromLatin1(c.refusal)});
            EXPECT_TRUE(requests.isEmpty());
            EXPECT_EQ(admission.pendingCount(), 0u);
        } else {
            EXPECT_EQ(requests.size(), 1);
            EXPECT_TRUE(refusals.isEmpty());
        }
    }
}

}  // namespace
}  // namespace quillmere
