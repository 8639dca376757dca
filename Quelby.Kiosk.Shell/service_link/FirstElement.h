#pragma once

// "First element" of a stream, listened for now and awaited later:
//
//     auto first = StartFirst(stream);   // the listener is in place from here on
//     co_await SendTheRequest();
//     T value = co_await first.Wait();   // resumes on the awaiting coroutine's executor
//
// The listener takes one element and then unsubscribes. Wait() may be called once; it completes at
// once when the element arrived already. Thread-safe: the element may arrive on any thread.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <utility>

#include "reactive/Observable.h"
#include "Quelby.Kiosk.Shell/service_link/OneShot.h"

namespace Quelby::Kiosk::Shell::Reactive {

template <typename T>
class FirstElement {
public:
    explicit FirstElement(const Observable<T>& source) : _state(std::make_shared<State>()) {
        auto subscription = source.Subscribe([weakState = std::weak_ptr(_state)](const T& value) {
            if (auto state = weakState.lock()) state->OnValue(value);
        });
        std::unique_lock lock(_state->mutex);
        // A replaying source may have delivered the element inside Subscribe already.
        if (_state->result->HasValue()) {
            lock.unlock();
            subscription.Unsubscribe();
        } else {
            _state->subscription = std::move(subscription);
        }
    }

    FirstElement(FirstElement&&) noexcept = default;
    FirstElement& operator=(FirstElement&&) noexcept = default;
    ~FirstElement() {
        if (!_state) return;
        Subscription subscription;
        {
            std::lock_guard lock(_state->mutex);
            subscription = std::move(_state->subscription);
        }
    }

    bool HasValue() const { return _state->result->HasValue(); }

    boost::asio::awaitable<T> Wait() { return OneShot<T>::Wait(_state->result); }

private:
    struct State {
        std::mutex mutex;
        Subscription subscription;  // guarded by mutex
        std::shared_ptr<OneShot<T>> result = std::make_shared<OneShot<T>>();

        void OnValue(const T& value) {
            if (!result->Set(value)) return;
            // Unsubscribing from inside the delivery is allowed; do it outside our lock.
            Subscription ending;
            {
                std::lock_guard lock(mutex);
                ending = std::move(subscription);
            }
            ending.Unsubscribe();
        }
    };

    std::shared_ptr<State> _state;
};

template <typename T>
FirstElement<T> StartFirst(const Observable<T>& source) {
    return FirstElement<T>(source);
}

}  // namespace Quelby::Kiosk::Shell::Reactive
