#pragma once

#include <QString>
#include <optional>

#include "network/http_opening.h"

namespace quillmere {

// Why a connection to the companion's port is closed. Every text a refusal is told with is made
// by refusalText, from its kind and detail.
struct Refusal {
    enum Kind {
        UserUnknown,    // the peer's user could not be found; the detail says why
        AnotherUser,    // the peer runs as another user; the detail is its uid
        NotListed,      // its address is not in QUILLMERE_ALLOW_FROM
        ListUnusable,   // beyond loopback, while QUILLMERE_ALLOW_FROM cannot be used
        ClosedSilent,   // it closed before sending anything
        ClosedUnshown,  // it closed while it waited, before it showed what it is
        NeverShown,     // it waited Admission::kMaxDeferMs without showing what it is
        HttpRequest,    // it opened with an HTTP request
        TlsHello,       // with a TLS hello
        Http2Preface,   // with an HTTP/2 preface
    };
    Kind kind;
    QString detail = {};
};

QString refusalText(const Refusal& refusal);

// Why a connection that opens so is closed; none when it may be the companion.
std::optional<Refusal> openingRefusal(Opening opening);

}  // namespace quillmere
