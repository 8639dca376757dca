#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

// Records what a stream delivers, from any thread.
template <typename T>
class ValueRecorder {
public:
    std::function<void(const T&)> Callback() {
        return [this](const T& value) {
            std::lock_guard lock(_mutex);
            _values.push_back(value);
        };
    }
    std::vector<T> Values() const {
        std::lock_guard lock(_mutex);
        return _values;
    }
    std::size_t Count() const { return Values().size(); }
    bool WaitForCount(std::size_t count) const {
        return WaitUntil([&] { return Count() >= count; });
    }

private:
    mutable std::mutex _mutex;
    std::vector<T> _values;
};

}  // namespace Quelby::Kiosk::Tests
