/*
 * Sorts a connection's first bytes into HTTP, not HTTP, or not yet decidable. judgeOpening first
 * asks judgeRequestLine, which looks for a listed method and a space and hands the rest to
 * judgeTarget to check the target's first characters. If no request line is found, hasHostLine
 * looks for a "Host:" line, but only before the first packet marker and within kOpeningBytes.
 * NeedMore is kept only while a short prefix could still grow into a method or scheme, or while no
 * marker has come and fewer than kOpeningBytes are in.
 */
#include "admission/http_opening.h"

#include <QByteArray>
#include <algorithm>

#include "wire/wire_format.h"

namespace quillmere {

namespace {

constexpr QByteArrayView kMethods[] = {"GET",  "POST",  "PUT",     "DELETE", "OPTIONS",
                                       "HEAD", "PATCH", "CONNECT", "TRACE"};
constexpr QByteArrayView kSchemes[] = {"http://", "https://"};
constexpr QByteArrayView kHostHeader = "host:";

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
    // A CONNECT target is a host, so only its first byte is checked: printable, above space and
    // not DEL.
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
        // `<=` because an opening as long as the method has no room for the space yet; "GET" (3
        // bytes) gives NeedMore, and so does an empty opening. Methods match case-sensitively.
        if (opening.size() <= space) {
            // The method, or a beginning of it, with the space still to come.
            if (method.startsWith(opening)) verdict = Opening::NeedMore;
            continue;
        }
        if (opening.startsWith(method) && opening[space] == ' ')
            return judgeTarget(method, opening.sliced(space + 1));
    }
    // NeedMore from a short prefix survives later methods that do not match.
    return verdict;
}

bool hasHostLine(QByteArrayView text) {
    // Each line start is tested, including text after the last newline, so "\r\n" endings still
    // put "Host:" at a line start.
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
    const Opening requestLine = judgeRequestLine(opening);
    if (requestLine == Opening::Http) return Opening::Http;
    const qsizetype marker = opening.indexOf(kPacketMarker);
    // Bytes from the first packet marker on are ignored, so a "Host:" inside a packet cannot make
    // the peer HTTP.
    const qsizetype headerEnd = std::min(marker < 0 ? opening.size() : marker, kOpeningBytes);
    if (hasHostLine(opening.first(headerEnd))) return Opening::Http;
    if (requestLine == Opening::NeedMore) return Opening::NeedMore;
    // Without a marker, a Host line may still arrive until kOpeningBytes; 8192 bytes with no
    // marker give NotHttp.
    return marker < 0 && opening.size() < kOpeningBytes ? Opening::NeedMore : Opening::NotHttp;
}

}  // namespace quillmere
