#pragma once

// What `quillmere --help` prints: the options, the exit statuses, the environment and the files.

namespace quillmere {

extern const char* const kHelpText;

}  // namespace quillmere
