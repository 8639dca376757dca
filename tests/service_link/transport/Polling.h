#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace Quelby::Kiosk::Tests {

// Polls until the condition holds or the deadline passes; generous by default for sanitizer runs.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace Quelby::Kiosk::Tests
