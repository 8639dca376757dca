#pragma once

// Whether the web engine's render process still answers. A page stuck in an endless script leaves
// its process alive but deaf: nothing it shows changes again, and a navigation within the same site
// never commits. So the view asks the process a trivial question every few seconds and ends it when
// a question stays unanswered for too long; a busy page that answers within the limit is left
// alone. Any answer of the process (a script call's, a document's report) counts as a sign of
// life: a question sent into a document that was replaced meanwhile may never be answered, and must
// not count against the new one. Not thread-safe: used on the UI thread only.

#include <chrono>
#include <cstdint>

namespace Quelby::Kiosk::Shell::Platform {

class RenderProcessWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds QuestionInterval{2000};
    static constexpr std::chrono::milliseconds AnswerLimit{15'000};

    enum class Step {
        Wait,
        // Send a question now, then report it with Asked.
        Ask,
        // The process has left the question unanswered for AnswerLimit: end it.
        End,
    };

    // At every tick, with the process the view has now (0: none): what to do.
    Step Tick(Clock::time_point now, std::int64_t processId) {
        if (processId != _processId) {
            // A new process (or none): what was asked of the old one says nothing of it.
            _processId = processId;
            _asked = false;
            _lastAnswer = now;
        }
        if (processId <= 0) return Step::Wait;
        if (_asked) {
            if (now - _askedAt < AnswerLimit) return Step::Wait;
            _asked = false;
            _lastAnswer = now;
            return Step::End;
        }
        return now - _lastAnswer >= QuestionInterval ? Step::Ask : Step::Wait;
    }

    void Asked(Clock::time_point now) {
        _asked = true;
        _askedAt = now;
    }

    // The process answered something.
    void Answered(Clock::time_point now) {
        _asked = false;
        _lastAnswer = now;
    }

    // How long the pending question has waited; zero when none is pending.
    std::chrono::milliseconds Unanswered(Clock::time_point now) const {
        return _asked ? std::chrono::duration_cast<std::chrono::milliseconds>(now - _askedAt)
                      : std::chrono::milliseconds{0};
    }

private:
    std::int64_t _processId = 0;
    bool _asked = false;
    Clock::time_point _askedAt{};
    Clock::time_point _lastAnswer{};
};

}  // namespace Quelby::Kiosk::Shell::Platform
