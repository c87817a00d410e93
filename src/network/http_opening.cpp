#include "network/http_opening.h"

#include <QByteArray>
#include <algorithm>

#include "wire/inbound_packets.h"
#include "wire/wire_format.h"

namespace quillmere {

namespace {

constexpr QByteArrayView kMethods[] = {"GET",  "POST",  "PUT",     "DELETE", "OPTIONS",
                                       "HEAD", "PATCH", "CONNECT", "TRACE"};
constexpr QByteArrayView kSchemes[] = {"http://", "https://"};
constexpr QByteArrayView kHostHeader = "host:";

// One byte of a fixed start: the bits of `mask` must be as in `value`.
struct Pattern {
    quint8 value;
    quint8 mask;
};
constexpr quint8 kAny = 0x00;
constexpr quint8 kExact = 0xFF;
constexpr quint8 kMinor = 0xF0;  // 0x0N

// A TLS record holding a handshake (0x16) of version 3.N, two bytes of length, then a
// ClientHello (0x01), three bytes of length and the client's version 3.N.
constexpr Pattern kTlsHello[] = {{0x16, kExact}, {0x03, kExact}, {0x00, kMinor}, {0, kAny},
                                 {0, kAny},      {0x01, kExact}, {0, kAny},      {0, kAny},
                                 {0, kAny},      {0x03, kExact}, {0x00, kMinor}};
constexpr QByteArrayView kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Whether the opening begins with the whole pattern (yes), with a beginning of it (NeedMore) or
// not (NotHttp).
template <typename Matches>
Opening judgeStart(QByteArrayView opening, qsizetype length, Opening yes, Matches matches) {
    const qsizetype n = std::min(opening.size(), length);
    for (qsizetype i = 0; i < n; ++i) {
        if (!matches(i, static_cast<quint8>(opening[i]))) return Opening::NotHttp;
    }
    return n == length ? yes : Opening::NeedMore;
}

Opening judgeFixedStarts(QByteArrayView opening) {
    const Opening tls = judgeStart(
        opening, std::size(kTlsHello), Opening::Tls,
        [](qsizetype i, quint8 byte) { return (byte & kTlsHello[i].mask) == kTlsHello[i].value; });
    if (tls != Opening::NotHttp) return tls;
    return judgeStart(opening, kHttp2Preface.size(), Opening::Http2, [](qsizetype i, quint8 byte) {
        return byte == static_cast<quint8>(kHttp2Preface[i]);
    });
}

bool startsWithIgnoringCase(QByteArrayView text, QByteArrayView start) {
    return text.size() >= start.size() &&
           qstrnicmp(text.data(), start.size(), start.data(), start.size()) == 0;
}

// Whether `text` is a beginning of `whole` (ignoring case), too short to tell more.
bool beginsIgnoringCase(QByteArrayView whole, QByteArrayView text) {
    return text.size() < whole.size() && startsWithIgnoringCase(whole, text);
}

Opening judgeTarget(QByteArrayView method, QByteArrayView target) {
    if (target.isEmpty()) return Opening::NeedMore;
    const char first = target.front();
    if (method == "CONNECT")
        return first > ' ' && first != '\x7f' ? Opening::Http : Opening::NotHttp;
    if (first == '/' || first == '*') return Opening::Http;
    for (const QByteArrayView scheme : kSchemes) {
        if (startsWithIgnoringCase(target, scheme)) return Opening::Http;
        if (beginsIgnoringCase(scheme, target)) return Opening::NeedMore;
    }
    return Opening::NotHttp;
}

Opening judgeRequestLine(QByteArrayView opening) {
    Opening verdict = Opening::NotHttp;
    for (const QByteArrayView method : kMethods) {
        const qsizetype space = method.size();
        if (opening.size() <= space) {
            // The method, or a beginning of it, with the space still to come.
            if (method.startsWith(opening)) verdict = Opening::NeedMore;
            continue;
        }
        if (opening.startsWith(method) && opening[space] == ' ')
            return judgeTarget(method, opening.sliced(space + 1));
    }
    return verdict;
}

bool hasHostLine(QByteArrayView text) {
    for (qsizetype line = 0; line < text.size();) {
        if (startsWithIgnoringCase(text.sliced(line), kHostHeader)) return true;
        const qsizetype end = text.indexOf('\n', line);
        if (end < 0) break;
        line = end + 1;
    }
    return false;
}

}  // namespace

Opening judgeOpening(QByteArrayView opening) {
    if (const Opening start = judgeFixedStarts(opening); start != Opening::NotHttp) return start;
    const Opening requestLine = judgeRequestLine(opening);
    if (requestLine == Opening::Http) return Opening::Http;
    // Frame headers may be mixed in anywhere, even inside a packet marker; the decoder takes them
    // out before it looks for packets, so the marker is looked for as the decoder will see it.
    QByteArray packets;
    FrameHeaderFilter().append(opening.first(std::min(opening.size(), kOpeningBytes)), packets);
    const qsizetype marker = findPacketMarker(packets, 0);
    if (hasHostLine(marker < 0 ? packets : packets.first(marker))) return Opening::Http;
    if (requestLine == Opening::NeedMore) return Opening::NeedMore;
    return marker < 0 && opening.size() < kOpeningBytes ? Opening::NeedMore : Opening::NotHttp;
}

}  // namespace quillmere
