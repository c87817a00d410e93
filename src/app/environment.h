#pragma once

#include <QString>

#include "device/line_control.h"
#include "network/listen_address.h"
#include "wire/byte_size.h"

namespace quillmere {

// The traffic trace asked for at start-up.
struct TraceSettings {
    QString file;              // QUILLMERE_TRACE: recorded into from start-up; empty: none
    ByteSize maxFileBytes;     // QUILLMERE_TRACE_MAX_BYTES, else the trace's default
    QString maxFileBytesText;  // the variable as given, for the line that refuses it
};

// The program's own variables, read once at start-up, here alone, and handed to the parts that
// use them. What cannot be read is kept for the part that reports it: a size the trace cannot
// use stops the start (runProgram), line control the port cannot use keeps the port closed with
// the reason, an address that cannot be listened on is the network link's reason. The system's
// own variables (XDG_RUNTIME_DIR, NOTIFY_SOCKET, JOURNAL_STREAM, DISPLAY, ...) are read where
// they are used.
struct Environment {
    LineControlSetting lineControl;  // QUILLMERE_DTR, QUILLMERE_RTS, QUILLMERE_FLOW_CONTROL
    ListenSettings listening;        // QUILLMERE_LISTEN_ADDRESS, QUILLMERE_ALLOW_FROM
    TraceSettings trace;
};

Environment readEnvironment();

}  // namespace quillmere
