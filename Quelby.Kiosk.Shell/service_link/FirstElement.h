#pragma once

// "First element" of a stream, listened for now and awaited later:
//
//     auto first = StartFirst(stream);   // the listener is in place from here on
//     co_await SendTheRequest();
//     T value = co_await first.Wait();   // resumes on the awaiting coroutine's executor
//
// The listener takes one element and then unsubscribes. Wait() may be called once; it completes at
// once when the element arrived already. Thread-safe: the element may arrive on any thread.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Quelby.Kiosk.Shell/service_link/Observable.h"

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
        if (_state->value) {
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

    bool HasValue() const {
        std::lock_guard lock(_state->mutex);
        return _state->value.has_value();
    }

    boost::asio::awaitable<T> Wait() { return WaitOn(_state); }

private:
    struct State;

    static boost::asio::awaitable<T> WaitOn(std::shared_ptr<State> state) {
        // Tracked, so that the waiter's context keeps running while the element is outstanding.
        boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
        executor = boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
        // Named, not a temporary inside the co_await: GCC 12 destroys such a temporary's captures
        // twice.
        auto initiation = [state, executor](auto handler) {
            std::unique_lock lock(state->mutex);
            if (state->handler) throw std::logic_error("FirstElement::Wait may be called only once");
            state->handler.emplace(std::move(handler));
            state->executor = executor;
            if (state->value) State::Complete(std::move(lock), *state);
        };
        T value = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
            std::move(initiation), boost::asio::use_awaitable);
        co_return value;
    }

    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::optional<boost::asio::any_completion_handler<void(T)>> handler;
        boost::asio::any_io_executor executor;
        Subscription subscription;
        bool completed = false;

        void OnValue(const T& v) {
            std::unique_lock lock(mutex);
            if (value) return;
            value = v;
            // Unsubscribing from inside the delivery is allowed; do it outside our lock.
            auto ending = std::move(subscription);
            if (handler)
                Complete(std::move(lock), *this);
            else
                lock.unlock();
            ending.Unsubscribe();
        }

        // Resumes the waiter through its own executor, never inline on the publishing thread.
        static void Complete(std::unique_lock<std::mutex> lock, State& state) {
            if (state.completed) return;
            state.completed = true;
            auto completion = std::move(*state.handler);
            state.handler.reset();
            T result = *state.value;
            auto executor = std::move(state.executor);
            state.executor = nullptr;
            lock.unlock();
            boost::asio::post(executor, [completion = std::move(completion), result = std::move(result)]() mutable {
                std::move(completion)(std::move(result));
            });
        }
    };

    std::shared_ptr<State> _state;
};

template <typename T>
FirstElement<T> StartFirst(const Observable<T>& source) {
    return FirstElement<T>(source);
}

}  // namespace Quelby::Kiosk::Shell::Reactive
