#pragma once

#include <chrono>
#include <functional>

namespace quillmere::test {

using namespace std::chrono_literals;

// Runs the calling thread's Qt event loop until the condition holds or the timeout passes; returns
// the condition's last value.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

}  // namespace quillmere::test
