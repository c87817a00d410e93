#include "network/address_text.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// What QUILLMERE_LISTEN_ADDRESS may name to be looked up. Whatever the resolver would read as
// numbers is no name: "127.1" would listen on 127.0.0.1, "0x7f.1" likewise.
TEST(AddressText, HostNamesAreLettersDigitsAndHyphensEndingInALabelThatBeginsWithALetter) {
    const QString longest = QString(63, QLatin1Char('a'));
    // 4 labels of 63 characters and 3 dots: 255 characters, 2 more than a name may have.
    const QString tooLong = QStringList(4, longest).join(QLatin1Char('.'));
    const struct {
        QString text;
        bool name;
    } cases[] = {
        {"localhost", true},
        {"LocalHost", true},
        {"bridge.example.org", true},
        {"bridge.example.org.", true},
        {"my-box-2.lan", true},
        {"2nd.example", true},
        {"xn--bcher-kva.example", true},
        {"a", true},
        {longest + ".example", true},
        {tooLong.left(253), true},
        {"", false},
        {".", false},
        {"127.0.0.1", false},
        {"127.1", false},
        {"0x7f.1", false},
        {"2130706433", false},
        {"010.0.0.1", false},
        {"host.123", false},
        {"::1", false},
        {"fe80::1%lo", false},
        {"-dash.example", false},
        {"dash-.example", false},
        {"two..dots", false},
        {".leading", false},
        {"trailing..", false},
        {"under_score", false},
        {"with space", false},
        {"b\u00fccher.example", false},
        {longest + "a.example", false},
        {tooLong.left(254), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(isHostName(c.text), c.name);
    }
}

// A peer is written with its port; an IPv6 address in brackets, so that the port reads apart; an
// IPv4 peer seen through a dual-stack socket as the IPv4 address it is.
TEST(AddressText, APeerIsWrittenWithAndWithoutItsPort) {
    const struct {
        const char* address;  // nullptr: none told
        quint16 port;
        const char* withPort;
        const char* alone;
    } cases[] = {
        {"192.0.2.7", 50312, "192.0.2.7:50312", "192.0.2.7"},
        {"2001:db8::7", 50312, "[2001:db8::7]:50312", "[2001:db8::7]"},
        {"::ffff:192.0.2.7", 1, "192.0.2.7:1", "192.0.2.7"},
        {"fe80::1%1", 2, "[fe80::1]:2", "[fe80::1]"},
        {nullptr, 0, "a peer already gone", "a peer already gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withPort);
        const Peer peer{c.address ? QHostAddress(QString::fromLatin1(c.address)) : QHostAddress(),
                        c.port};
        EXPECT_EQ(peerText(peer), QString::fromLatin1(c.withPort));
        EXPECT_EQ(peerAddressText(peer), QString::fromLatin1(c.alone));
    }
}

}  // namespace
}  // namespace quillmere
