/*
 * Tests AllowList in two steps: parse must accept each written-out address or network and reject
 * anything else, and allows must admit a peer only inside a listed network. A parse failure names
 * the first item it could not read. On the peer side, the cases show that an IPv4-mapped IPv6
 * address and its plain IPv4 form match the same list entries.
 */
#include "network/allow_list.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace quillmere {
namespace {
TEST(AllowList, ReadsAddressesAndNetworksAndNothingElse) {
    // A list may be one item or several joined by commas, with spaces around them, and a /0
    // network.
    const char* usable[] = {"192.0.2.10",           "198.51.100.0/24", "2001:db8::/32",
                            " 10.0.0.0/8 , ::1 ",   "0.0.0.0/0",       "::/0",
                            "::ffff:192.0.2.0/120", "192.0.2.10/32"};
    for (const char* text : usable) {
        SCOPED_TRACE(text);
        QString error;
        EXPECT_TRUE(AllowList::parse(QString::fromLatin1(text), &error)) << error.toStdString();
    }
    struct Unusable {
        const char* text;
        const char* item;
    };
    const Unusable unusable[] = {
        {"", ""},
        {"192.0.2.10,", ""},
        {"192.0.2.10,,198.51.100.1", ""},
        {"192.0.2.1/24", "192.0.2.1/24"},  // a host or its network?
        {"192.0.2.128/24", "192.0.2.128/24"},
        {"127.1", "127.1"},          // 127.0.0.1 to some readers
        {"010.0.0.1", "010.0.0.1"},  // 8.0.0.1 to some readers
        {"0x7f.0.0.1", "0x7f.0.0.1"},
        {"192.0.2.10/33", "192.0.2.10/33"},
        {"2001:db8::/129", "2001:db8::/129"},
        {"192.0.2.0/024", "192.0.2.0/024"},
        {"192.0.2.0/+24", "192.0.2.0/+24"},
        {"192.0.2.0/", "192.0.2.0/"},
        {"192.0.2.0/255.255.255.0", "192.0.2.0/255.255.255.0"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"localhost", "localhost"},
        {"192.0.2.10 198.51.100.1", "192.0.2.10 198.51.100.1"},
        {"::ffff:192.0.2.0/64", "::ffff:192.0.2.0/64"},
        {"192.0.2.10, 2001:db8::1/48", "2001:db8::1/48"},
    };
    for (const Unusable& c : unusable) {
        SCOPED_TRACE(c.text);
        QString error;
        // When the first item is fine and a later one is bad, only the later one is named.
        EXPECT_FALSE(AllowList::parse(QString::fromLatin1(c.text), &error));
        EXPECT_EQ(error,
                  QStringLiteral("\"%1\" is not an address or network").arg(QLatin1String(c.item)));
    }
}

TEST(AllowList, AllowsTheAddressesOfItsNetworksOnly) {
    // A null error pointer is passed, since only the result is needed.
    const std::optional<AllowList> list = AllowList::parse(
        u"192.0.2.10, 198.51.100.0/23, 2001:db8::/32, 10.0.0.0/8, ::ffff:203.0.113.0/124", nullptr);
    ASSERT_TRUE(list);
    struct Case {
        const char* peer;
        bool allowed;
    };
    const Case cases[] = {
        {"192.0.2.10", true},
        {"192.0.2.11", false},
        {"198.51.100.0", true},
        {"198.51.101.255", true},
        {"198.51.102.0", false},
        {"198.51.99.255", false},
        {"10.255.255.255", true},
        {"11.0.0.0", false},
        {"9.255.255.255", false},
        {"138.0.0.1", false},
        {"::ffff:198.51.100.7", true},
        {"::ffff:192.0.2.11", false},
        {"2001:db8:ffff::1", true},
        {"2001:db9::", false},
        {"2001:db7:ffff:ffff::", false},
        {"203.0.113.15", true},
        {"203.0.113.16", false},
        {"::c000:20a", false},
        {"127.0.0.1", false},
        {"::1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        EXPECT_EQ(list->allows(QHostAddress(QString::fromLatin1(c.peer))), c.allowed);
    }
    const AllowList everyIPv4 = *AllowList::parse(u"0.0.0.0/0", nullptr);
    EXPECT_TRUE(everyIPv4.allows(QHostAddress("255.255.255.255")));
    EXPECT_FALSE(everyIPv4.allows(QHostAddress("2001:db8::1")));
    const AllowList loopback = AllowList::loopback();
    for (const char* peer : {"127.0.0.1", "127.255.0.3", "::1", "::ffff:127.0.0.2"})
        EXPECT_TRUE(loopback.allows(QHostAddress(QString::fromLatin1(peer)))) << peer;
    for (const char* peer : {"128.0.0.1", "::2", "192.0.2.50"})
        EXPECT_FALSE(loopback.allows(QHostAddress(QString::fromLatin1(peer)))) << peer;
}

}  // namespace
}  // namespace quillmere
