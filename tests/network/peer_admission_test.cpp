#include "network/peer_admission.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace quillmere {
namespace {

// The text of QUILLMERE_ALLOW_FROM; nullptr: unset.
std::optional<QString> allowList(const char* text) {
    return text ? std::optional(QString::fromLatin1(text)) : std::nullopt;
}
QString listed(const char* text) {
    return text ? QString::fromLatin1(text) : "(unset)";
}

// The text of the refusal the admission answers with for the connection (its machine answers at
// once); empty for none.
QString refusalOf(const PeerAdmission& admission, const TcpConnection& connection) {
    QObject context;
    QString text = "(no answer)";
    admission.judge(connection, &context, [&](const std::optional<Refusal>& refusal) {
        text = refusal ? refusalText(*refusal) : QString();
    });
    return text;
}

constexpr uid_t kUser = 1000;
// This machine's one address besides loopback in the cases below.
const QHostAddress kOwnAddress("192.0.2.50");

TEST(PeerAdmission, PeersOnThisMachineMustBeTheUserListedHostsOnly) {
    struct Case {
        const char* listening;
        const char* allowFrom;
        const char* peer;
        PeerOwner owner;  // what the kernel tells of the peer's socket, if asked
        QString refusal;
    };
    const PeerOwner own{kUser, {}};
    const PeerOwner other{65534, {}};
    const PeerOwner root{0, {}};
    const PeerOwner gone{std::nullopt, "it closed before its user could be checked"};
    const QString notListed = "not in QUILLMERE_ALLOW_FROM";
    const QString unusable = "not on loopback, and QUILLMERE_ALLOW_FROM cannot be used";
    const Case cases[] = {
        {"127.0.0.1", nullptr, "127.0.0.1", own, ""},
        {"127.0.0.1", nullptr, "127.0.0.1", other, "another user (uid 65534)"},
        {"127.0.0.1", nullptr, "127.0.0.1", root, "another user (uid 0)"},
        {"127.0.0.1", nullptr, "127.0.0.1", gone, "it closed before its user could be checked"},
        {"127.0.0.1", nullptr, "127.0.0.5", other, "another user (uid 65534)"},
        // Only this machine reaches a listener on loopback, whatever address it shows.
        {"127.0.0.1", nullptr, "203.0.113.5", other, "another user (uid 65534)"},
        // A connection reset before it was taken shows no address.
        {"127.0.0.1", nullptr, "", own, "it closed before its user could be checked"},
        {"0.0.0.0", nullptr, "", own, "it closed before its user could be checked"},
        {"::1", nullptr, "::1", own, ""},
        {"::1", nullptr, "::1", other, "another user (uid 65534)"},
        // The list does not matter on loopback.
        {"127.0.0.1", "203.0.113.0/24", "127.0.0.1", own, ""},
        {"127.0.0.1", "bogus", "127.0.0.1", own, ""},
        // Beyond loopback without a list: anyone, but this machine's users are still checked.
        {"0.0.0.0", nullptr, "203.0.113.5", other, ""},
        {"0.0.0.0", nullptr, "192.0.2.50", other, "another user (uid 65534)"},
        {"0.0.0.0", nullptr, "::ffff:127.0.0.1", other, "another user (uid 65534)"},
        {"::", nullptr, "2001:db8::7", gone, ""},
        // With a list: only listed addresses, this machine's among them, still checked.
        {"0.0.0.0", "203.0.113.0/24", "203.0.113.5", gone, ""},
        {"0.0.0.0", "203.0.113.0/24", "198.51.100.1", own, notListed},
        {"0.0.0.0", "203.0.113.0/24", "127.0.0.1", own, notListed},
        {"0.0.0.0", "127.0.0.1, 127.0.0.2", "127.0.0.2", own, ""},
        {"0.0.0.0", "127.0.0.1, 127.0.0.2", "127.0.0.2", other, "another user (uid 65534)"},
        {"0.0.0.0", "127.0.0.1, 127.0.0.2", "127.0.0.3", own, notListed},
        {"0.0.0.0", "192.0.2.0/24", "192.0.2.50", other, "another user (uid 65534)"},
        {"::", "2001:db8::/32", "2001:db8::7", gone, ""},
        {"::", "2001:db8::/32", "::ffff:203.0.113.5", gone, notListed},
        {"192.0.2.50", "198.51.100.1", "198.51.100.1", gone, ""},
        // A list that cannot be read: loopback only.
        {"0.0.0.0", "203.0.113.0/33", "203.0.113.5", gone, unusable},
        {"0.0.0.0", "203.0.113.0/33", "192.0.2.50", own, unusable},
        {"0.0.0.0", "203.0.113.0/33", "127.0.0.1", own, ""},
        {"0.0.0.0", "203.0.113.0/33", "127.0.0.1", other, "another user (uid 65534)"},
        // Set but blank is such a list too.
        {"0.0.0.0", "", "203.0.113.5", gone, unusable},
        {"::", " ", "2001:db8::7", gone, unusable},
        {"0.0.0.0", "", "127.0.0.1", own, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("listening on %1, list \"%2\", peer %3")
                .arg(QLatin1String(c.listening), listed(c.allowFrom), QLatin1String(c.peer))
                .toStdString());
        const TcpConnection connection{QHostAddress(QString::fromLatin1(c.peer)), 40000,
                                       QHostAddress(QString::fromLatin1(c.listening)), 20296};
        const PeerAdmission::Machine machine{
            [](const QHostAddress& address) { return address == kOwnAddress; },
            [&](const TcpConnection& asked, QObject*, PeerAdmission::Machine::OwnerAnswer answer) {
                EXPECT_EQ(asked.peer, connection.peer);
                EXPECT_EQ(asked.peerPort, connection.peerPort);
                answer(c.owner);
            },
            kUser};
        const PeerAdmission admission(QHostAddress(QString::fromLatin1(c.listening)),
                                      allowList(c.allowFrom), machine);
        EXPECT_EQ(refusalOf(admission, connection), c.refusal);
    }
}

TEST(PeerAdmission, SaysOnceWhatTheUserNeedsToKnow) {
    const QString anyone =
        "listening on %1 without QUILLMERE_ALLOW_FROM: any host that reaches the port can write "
        "to the serial device";
    const QString unusable =
        "QUILLMERE_ALLOW_FROM cannot be used (\"%1\" is not an address or network): only peers "
        "on loopback may connect";
    const QString blank =
        "QUILLMERE_ALLOW_FROM cannot be used (it is blank): only peers on loopback may connect";
    // Named by its first bad item, cut short, not echoed whole.
    const QByteArray longList = "192.0.2.1, " + QByteArray(100 * 1024, 'x') + ", y";
    struct Case {
        const char* listening;
        const char* allowFrom;
        QString notice;
    };
    const Case cases[] = {
        {"127.0.0.1", nullptr, ""},
        {"127.0.0.1", "  ", blank},
        {"::1", nullptr, ""},
        {"127.0.0.2", nullptr, ""},
        {"0.0.0.0", nullptr, anyone.arg("0.0.0.0")},
        // Set but blank, as a blank line in a service's settings leaves it.
        {"0.0.0.0", "", blank},
        {"0.0.0.0", " ", blank},
        {"::", nullptr, anyone.arg("::")},
        {"192.0.2.50", nullptr, anyone.arg("192.0.2.50")},
        {"0.0.0.0", "192.0.2.1", ""},
        {"0.0.0.0", "192.0.2.1/24", unusable.arg("192.0.2.1/24")},
        {"0.0.0.0", "192.0.2.1, x, y", unusable.arg("x")},
        {"127.0.0.1", "x", unusable.arg("x")},
        {"0.0.0.0", longList.constData(), unusable.arg(QString(64, 'x') + "...")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("listening on %1, list \"%2\"")
                         .arg(QLatin1String(c.listening), listed(c.allowFrom).left(40))
                         .toStdString());
        const PeerAdmission admission(QHostAddress(QString::fromLatin1(c.listening)),
                                      allowList(c.allowFrom), PeerAdmission::Machine::real());
        EXPECT_EQ(admission.notice(), c.notice);
    }
}

}  // namespace
}  // namespace quillmere
