#pragma once

// When to load the page again after the web engine's render process died: at once-ish the first
// time, then twice as late each time the new process dies young, up to a limit, so a page that
// kills its process at every load cannot spin the kiosk. A process that lived long enough starts
// the count again. Not thread-safe: used on the UI thread only.

#include <algorithm>
#include <chrono>
#include <optional>

namespace Quelby::Kiosk::Shell::Platform {

class RenderProcessBackoff {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds FirstDelay{1000};
    static constexpr std::chrono::milliseconds LongestDelay{60'000};
    // A process that ran this long after its reload did not die "at once".
    static constexpr std::chrono::milliseconds StableAfter{60'000};

    // The process died at `now`: how long to wait before loading again.
    std::chrono::milliseconds OnTerminated(Clock::time_point now) {
        const bool diedYoung = _reloadedAt && now - *_reloadedAt < StableAfter;
        _delay = diedYoung ? std::min(_delay * 2, LongestDelay) : FirstDelay;
        _tries = diedYoung ? _tries + 1 : 1;
        return _delay;
    }

    // The page is being loaded again at `now`.
    void OnReloading(Clock::time_point now) { _reloadedAt = now; }

    // The number of the try that the last OnTerminated scheduled, from 1.
    int Try() const { return _tries; }

private:
    std::optional<Clock::time_point> _reloadedAt;
    std::chrono::milliseconds _delay{FirstDelay};
    int _tries = 0;
};

}  // namespace Quelby::Kiosk::Shell::Platform
