/*
 * Turns a Refusal into the reason text reported with a refused peer, and maps a connection's
 * classified opening bytes to the refusal that closes it.
 */
#include "network/refusal.h"

#include "network/admission.h"
#include "network/peer_admission.h"

namespace quillmere {

// Example: AnotherUser with detail "65534" gives "another user (uid 65534)", while UserUnknown
// passes its detail on unchanged.
QString refusalText(const Refusal& refusal) {
    switch (refusal.kind) {
        case Refusal::UserUnknown:
            return refusal.detail;
        case Refusal::AnotherUser:
            return QStringLiteral("another user (uid %1)").arg(refusal.detail);
        case Refusal::NotListed:
            return QStringLiteral("not in %1").arg(QLatin1String(kAllowFromVariable));
        case Refusal::ListUnusable:
            return QStringLiteral("not on loopback, and %1 cannot be used")
                .arg(QLatin1String(kAllowFromVariable));
        case Refusal::ClosedSilent:
            return QStringLiteral("it closed before sending anything");
        case Refusal::ClosedUnshown:
            return QStringLiteral("it closed before it showed what it is");
        case Refusal::NeverShown:
            // Integer division, so the time is told in whole seconds and any fraction is dropped.
            return QStringLiteral("it did not show what it is within %1 s")
                .arg(Admission::kMaxDeferMs / 1000);
        case Refusal::HttpRequest:
            return QStringLiteral("an HTTP request");
        case Refusal::TlsHello:
            return QStringLiteral("a TLS hello (https)");
        case Refusal::Http2Preface:
            return QStringLiteral("an HTTP/2 connection preface");
    }
    // Reached only for a kind value outside the enum; the detail is told then.
    return refusal.detail;
}

std::optional<Refusal> openingRefusal(Opening opening) {
    switch (opening) {
        case Opening::Http:
            return Refusal{Refusal::HttpRequest};
        case Opening::Tls:
            return Refusal{Refusal::TlsHello};
        case Opening::Http2:
            return Refusal{Refusal::Http2Preface};
        // These two openings may still be the companion, so neither gives a refusal.
        case Opening::NotHttp:
        case Opening::NeedMore:
            break;
    }
    return std::nullopt;
}

}  // namespace quillmere
