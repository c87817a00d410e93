#pragma once

#include <QByteArrayView>

namespace quillmere {

// What the first bytes of a connection to the companion's port tell about the peer.
enum class Opening {
    Http,      // an HTTP request
    Tls,       // a TLS hello: a page opening https:// on the port
    Http2,     // the preface of an HTTP/2 connection without TLS
    NotHttp,   // none of these, the companion's packets among it
    NeedMore,  // cannot tell yet; these bytes hold no whole packet
};

// Only this much of a connection's first bytes is looked at.
inline constexpr qsizetype kOpeningBytes = 8 * 1024;

// Judges the first bytes a peer sent. The companion speaks only packets. A web page, though, can
// make the user's browser connect to the port and send an HTTP request whose text the page
// chooses, even one shaped as a sound packet ("POST /EVIL<checksum>{PAQ_Korvenstaler} HTTP/1.1").
// Such a connection is an HTTP request when it begins with
//  - a request line: a method (GET, POST, PUT, DELETE, OPTIONS, HEAD, PATCH, CONNECT, TRACE), a
//    space and a request target as HTTP writes one: a path ("/..."), "*", an absolute http or
//    https URL, or after CONNECT a host; or
//  - has a "Host:" header line (in any case) before the first packet marker.
// A browser also opens TLS (a record of type 0x16, version 3.x, holding a ClientHello) and
// HTTP/2 ("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") connections, whose first bytes the page cannot
// shape at all.
// NeedMore only while the bytes can still become one of these and hold no packet marker, so that
// holding them back delays no packet.
Opening judgeOpening(QByteArrayView opening);

}  // namespace quillmere
