#include "app/environment.h"

#include <QtGlobal>

#include "network/peer_admission.h"
#include "trace/traffic_trace.h"

namespace quillmere {

namespace {

TraceSettings readTraceSettings() {
    TraceSettings trace;
    trace.file = qEnvironmentVariable("QUILLMERE_TRACE");
    trace.maxFileBytes = {TrafficTrace::kDefaultMaxFileBytes, {}};
    if (qEnvironmentVariableIsSet("QUILLMERE_TRACE_MAX_BYTES")) {
        trace.maxFileBytesText = qEnvironmentVariable("QUILLMERE_TRACE_MAX_BYTES");
        trace.maxFileBytes = readByteSize(trace.maxFileBytesText);
        // The default stands only for the record: the program refuses to start.
        if (!trace.maxFileBytes.error.isEmpty())
            trace.maxFileBytes.bytes = TrafficTrace::kDefaultMaxFileBytes;
    }
    return trace;
}

}  // namespace

Environment readEnvironment() {
    Environment environment;
    environment.lineControl =
        readLineControl({qEnvironmentVariable(kDtrVariable), qEnvironmentVariable(kRtsVariable),
                         qEnvironmentVariable(kFlowControlVariable)});
    environment.listening.address = qEnvironmentVariable(kListenAddressVariable);
    // Set but blank is a list that cannot be used, unlike no list at all.
    if (qEnvironmentVariableIsSet(kAllowFromVariable))
        environment.listening.allowFrom = qEnvironmentVariable(kAllowFromVariable);
    environment.trace = readTraceSettings();
    return environment;
}

}  // namespace quillmere
