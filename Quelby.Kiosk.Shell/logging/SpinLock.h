#pragma once

#include <atomic>
#include <thread>

namespace Quelby::Kiosk::Shell::Logging {

// A lock for sections of a few dozen instructions (a queue push). Under contention a waiter
// spins briefly and then yields, instead of sleeping in the kernel as a mutex would: that sleep,
// not the work, is what made contended log calls slow.
class SpinLock {
public:
    void lock() noexcept {
        for (int spins = 0; _locked.exchange(true, std::memory_order_acquire);) {
            while (_locked.load(std::memory_order_relaxed)) {
                if (++spins < 100) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }

    bool try_lock() noexcept { return !_locked.exchange(true, std::memory_order_acquire); }

    void unlock() noexcept { _locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> _locked{false};
};

}  // namespace Quelby::Kiosk::Shell::Logging
