#pragma once

#include <QString>
#include <QtGlobal>

// The client of a running Quillmere: `quillmere --status` and `quillmere --trace` ask the one
// running for this prefix, or else the only one running, over the control channel
// (host/single_instance.h), and print its answer. Each returns the program's exit status.

namespace quillmere {

// `quillmere --status`: the running one's state; that none runs is the answer too.
int printStatus();

// `quillmere --trace FILE` (an absolute path, the file moved aside past maxFileBytes) and
// `--trace off`: asks the running one to start or stop recording.
int askToTrace(const QString& what, qint64 maxFileBytes);

}  // namespace quillmere
