#pragma once

// Throttle (debounce) over an Observable: holds the latest value and passes it on once the duration
// has gone by without a newer one; a newer value replaces the held one and starts the wait again.
// Equal values in a row are not filtered. Values are passed on from a strand of the timer executor,
// so two of them are never delivered at the same time.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "reactive/Observable.h"
#include "Quelby.Kiosk.Shell/service_link/StrandExecutor.h"

namespace Quelby::Kiosk::Shell::Reactive {

namespace Detail {

template <typename T>
class ThrottleState : public std::enable_shared_from_this<ThrottleState<T>> {
public:
    ThrottleState(std::chrono::steady_clock::duration duration, boost::asio::any_io_executor timerExecutor,
                  std::function<void(const T&)> onNext)
        : _duration(duration),
          _timer(MakeStrandExecutor(timerExecutor)),
          _downstream(std::move(onNext)) {}

    void OnSourceValue(const T& value) {
        std::lock_guard lock(_mutex);
        if (_stopped) return;
        _held = value;
        const auto generation = ++_generation;
        // Re-arming cancels the pending wait; a wait that already completed is recognised by its
        // generation, so only the last value's wait passes a value on.
        _timer.expires_after(_duration);
        _timer.async_wait([weakSelf = this->weak_from_this(), generation](const boost::system::error_code& error) {
            if (error) return;
            if (auto self = weakSelf.lock()) self->OnTimer(generation);
        });
    }

    void Stop() {
        {
            std::lock_guard lock(_mutex);
            _stopped = true;
            _held.reset();
            _timer.cancel();
        }
        _downstream.Stop();
    }

private:
    void OnTimer(std::uint64_t generation) {
        std::optional<T> value;
        {
            std::lock_guard lock(_mutex);
            if (_stopped || generation != _generation || !_held) return;
            value = std::move(_held);
            _held.reset();
        }
        // A throwing subscriber must not escape into the timer executor.
        try {
            _downstream.Deliver(*value);
        } catch (...) {
        }
    }

    const std::chrono::steady_clock::duration _duration;
    std::mutex _mutex;
    boost::asio::steady_timer _timer;  // guarded by _mutex
    std::optional<T> _held;            // guarded by _mutex
    std::uint64_t _generation = 0;     // guarded by _mutex
    bool _stopped = false;             // guarded by _mutex
    GuardedCallback<T> _downstream;
};

}  // namespace Detail

template <typename T>
Observable<T> Throttle(Observable<T> source, std::chrono::steady_clock::duration duration,
                       boost::asio::any_io_executor timerExecutor) {
    return Observable<T>([source = std::move(source), duration,
                          timerExecutor = std::move(timerExecutor)](std::function<void(const T&)> onNext) {
        auto state = std::make_shared<Detail::ThrottleState<T>>(duration, timerExecutor, std::move(onNext));
        auto upstream = std::make_shared<Subscription>(
            source.Subscribe([weakState = std::weak_ptr(state)](const T& value) {
                if (auto s = weakState.lock()) s->OnSourceValue(value);
            }));
        return Subscription([state, upstream] {
            upstream->Unsubscribe();
            state->Stop();
        });
    });
}

}  // namespace Quelby::Kiosk::Shell::Reactive
