#pragma once

#include <QByteArrayView>

namespace quillmere {

// What the first bytes of a connection to the companion's port tell about the peer.
enum class Opening {
    Http,      // an HTTP request
    NotHttp,   // anything else, the companion's packets among it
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
// NeedMore only while the bytes can still become a request and hold no packet marker, so that
// holding them back delays no packet.
Opening judgeOpening(QByteArrayView opening);

}  // namespace quillmere
