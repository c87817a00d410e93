#pragma once

// The program's exit statuses besides 0, as `quillmere --help` lists them; those of `--status` as
// init scripts use them.

namespace quillmere::exit_status {

inline constexpr int kRefused = 1;  // the running one refused a --trace request
inline constexpr int kUsage = 2;
inline constexpr int kNotRunning = 3;
inline constexpr int kNoAnswer = 4;
// A Quillmere already runs for this prefix, so this start did not; the user unit lists it among
// its clean ends, so that it neither fails nor restarts beside a desktop Quillmere.
inline constexpr int kAlreadyRunning = 5;

}  // namespace quillmere::exit_status
