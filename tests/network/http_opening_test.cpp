#include "network/http_opening.h"

#include <gtest/gtest.h>

#include "wire/inbound_packets.h"
#include "wire/packet_stream.h"

namespace quillmere {
namespace {

QByteArray packet(const QByteArray& payload) {
    return payload + packetChecksum(payload) + kPacketMarker.toByteArray();
}

// A browser's request whose request line a web page shaped as a sound packet for "POST /EVIL".
QByteArray packetShapedPost() {
    return packet("POST /EVIL") + " HTTP/1.1\r\nHost: 127.0.0.1:20296\r\nContent-Length: 0\r\n\r\n";
}

// The packet with a frame header mixed in just before the last two bytes of its marker.
QByteArray withHeaderInMarker(const QByteArray& packet) {
    return packet.chopped(2) + kFrameHeader.toByteArray() + packet.last(2);
}

const char* name(Opening verdict) {
    switch (verdict) {
        case Opening::Http:
            return "Http";
        case Opening::Tls:
            return "Tls";
        case Opening::Http2:
            return "Http2";
        case Opening::NotHttp:
            return "NotHttp";
        case Opening::NeedMore:
            return "NeedMore";
    }
    return "?";
}

// The start of a ClientHello as browsers send it: a handshake record of TLS 1.0 holding a hello of
// TLS 1.2, and what follows.
const QByteArray kTlsHello = QByteArray::fromHex("1603010200010001fc0303") + QByteArray(32, 'r');
const QByteArray kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

TEST(HttpOpening, JudgesTheFirstBytesOfAConnection) {
    struct Case {
        QByteArray opening;
        Opening verdict;
    };
    const QByteArray marker = kPacketMarker.toByteArray();
    const Case cases[] = {
        // Request lines, whatever follows them.
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", Opening::Http},
        {packetShapedPost(), Opening::Http},
        {"POST /", Opening::Http},
        {"PUT /x", Opening::Http},
        {"DELETE /x", Opening::Http},
        {"OPTIONS * HTTP/1.1\r\n", Opening::Http},
        {"HEAD /", Opening::Http},
        {"PATCH /", Opening::Http},
        {"TRACE /", Opening::Http},
        {"CONNECT 127.0.0.1:20296 HTTP/1.1\r\n", Opening::Http},
        {"GET http://127.0.0.1:20296/ HTTP/1.1", Opening::Http},
        {"GET HTTPS://host/", Opening::Http},
        // A Host: line before the first marker, under a request line of another shape.
        {"PROPFIND x HTTP/1.1\r\nHost: 127.0.0.1\r\n", Opening::Http},
        {"X\nhOsT:" + packet("after"), Opening::Http},
        {"host: a", Opening::Http},
        // What browsers send on their own: TLS hellos of any version, and HTTP/2.
        {kTlsHello, Opening::Tls},
        {QByteArray::fromHex("1603010200010001fc0301"), Opening::Tls},
        {QByteArray::fromHex("1603040200010001fc0304") + packet("a"), Opening::Tls},
        {kHttp2Preface, Opening::Http2},
        {kHttp2Preface + QByteArray::fromHex("000000040000000000"), Opening::Http2},
        // Packets, also ones whose payload begins with a method's letters.
        {packet("abc"), Opening::NotHttp},
        {packet("GET TEMP"), Opening::NotHttp},
        {packet("GETX /"), Opening::NotHttp},
        {packet("get /"), Opening::NotHttp},
        {packet(" GET /"), Opening::NotHttp},
        {packet("GET hello"), Opening::NotHttp},
        {packet("CONNECT") + packet("x"), Opening::NotHttp},
        {packet("a") + "\r\nHost: x\r\n", Opening::NotHttp},
        {kFrameHeader.toByteArray() + packet("abc"), Opening::NotHttp},
        // A frame header inside the marker: the decoder takes it out and finds the packet.
        {withHeaderInMarker(packet("abc")), Opening::NotHttp},
        // Payloads that begin as a TLS record or as "PRI" but go on otherwise.
        {packet("\x16\x03\x01"), Opening::NotHttp},
        {packet(QByteArray::fromHex("1603010200020001fc0303")), Opening::NotHttp},
        {packet("PRI * HTTP/1.1"), Opening::NotHttp},
        {packet("PRIME"), Opening::NotHttp},
        // No marker within the bytes looked at: nothing can be a Host: line any more.
        {QByteArray(kOpeningBytes, 'x'), Opening::NotHttp},
        {QByteArray(kOpeningBytes, 'x') + "\nHost: x", Opening::NotHttp},
        // Too early to tell.
        {"", Opening::NeedMore},
        {"G", Opening::NeedMore},
        {"OPTIO", Opening::NeedMore},
        {"GET", Opening::NeedMore},
        {"GET ", Opening::NeedMore},
        {"GET htt", Opening::NeedMore},
        {"GET https:/", Opening::NeedMore},
        {"CONNECT ", Opening::NeedMore},
        {"GET TEMP", Opening::NeedMore},
        {"abc0126{PAQ_Korven", Opening::NeedMore},
        {"PO", Opening::NeedMore},
        {"\x16", Opening::NeedMore},
        {kTlsHello.first(10), Opening::NeedMore},
        {"PRI", Opening::NeedMore},
        {kHttp2Preface.chopped(1), Opening::NeedMore},
        {QByteArray(kOpeningBytes - 1, 'x'), Opening::NeedMore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opening.left(60).toStdString());
        EXPECT_STREQ(name(judgeOpening(c.opening)), name(c.verdict));
    }
}

// As the bytes come in, the verdict goes from NeedMore to one of the others and stays there,
// and NeedMore never holds back a whole packet.
TEST(HttpOpening, EveryBeginningWaitsOrAgreesWithTheWhole) {
    QByteArray companion;
    for (const QByteArray payload : {"GET TEMP\r", "abc", "HEAD /x", "\nHost: y"})
        companion += packet(payload);
    struct Case {
        QByteArray stream;
        Opening whole;
    };
    const Case cases[] = {
        {companion, Opening::NotHttp},
        {withHeaderInMarker(packet("abc")) + withHeaderInMarker(packet("d")), Opening::NotHttp},
        {packetShapedPost(), Opening::Http},
        {"OPTIONS * HTTP/1.1\r\n\r\n", Opening::Http},
        {kTlsHello, Opening::Tls},
        {kHttp2Preface + packet("a"), Opening::Http2},
        {"QUERY /x HTTP/1.1\r\nHost: h\r\n\r\n" + packet("a"), Opening::Http}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream.left(40).toStdString());
        ASSERT_EQ(judgeOpening(c.stream), c.whole);
        bool decided = false;
        for (qsizetype length = 0; length <= c.stream.size(); ++length) {
            const QByteArrayView beginning = QByteArrayView(c.stream).first(length);
            const Opening verdict = judgeOpening(beginning);
            if (verdict == Opening::NeedMore) {
                EXPECT_FALSE(decided) << "undecided again at " << length;
                EXPECT_TRUE(decodePackets(beginning).payloads.isEmpty())
                    << "holds a packet at " << length;
            } else {
                EXPECT_EQ(verdict, c.whole) << "at " << length;
                decided = true;
            }
        }
    }
}

}  // namespace
}  // namespace quillmere
