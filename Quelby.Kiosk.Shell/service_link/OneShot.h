#pragma once

// A result that is set once, from any thread, and awaited once, later or never:
//
//     auto result = std::make_shared<OneShot<int>>();
//     StartWorkThatCalls([result] { result->Set(42); });
//     int value = co_await OneShot<int>::Wait(result);   // resumes on this coroutine's executor
//
// The waiter never resumes inline on the setter's thread: it is posted to its own executor, which
// is kept busy (outstanding work) while it waits. Thread-safe. T must not be std::exception_ptr,
// which Asio takes as the wait's own failure: wrap it.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Quelby::Kiosk::Shell::Reactive {

template <typename T>
class OneShot {
public:
    // False when a value was set already; the first one stays.
    bool Set(T value) {
        std::unique_lock lock(_mutex);
        if (_value) return false;
        _value.emplace(std::move(value));
        if (_handler) Resume(std::move(lock));
        return true;
    }

    bool HasValue() const {
        std::lock_guard lock(_mutex);
        return _value.has_value();
    }

    // Completes at once when the value is there. May be called once.
    static boost::asio::awaitable<T> Wait(std::shared_ptr<OneShot> self) {
        boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
        executor = boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
        // Named, not a temporary inside the co_await: GCC 12 destroys such a temporary's captures
        // twice.
        auto initiation = [self, executor](auto handler) {
            std::unique_lock lock(self->_mutex);
            if (self->_handler || self->_waited) throw std::logic_error("OneShot::Wait may be called only once");
            self->_handler.emplace(std::move(handler));
            self->_executor = executor;
            if (self->_value) self->Resume(std::move(lock));
        };
        T value = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
            std::move(initiation), boost::asio::use_awaitable);
        co_return value;
    }

private:
    void Resume(std::unique_lock<std::mutex> lock) {
        _waited = true;
        auto handler = std::move(*_handler);
        _handler.reset();
        auto executor = std::move(_executor);
        _executor = nullptr;
        T result = *_value;
        lock.unlock();
        boost::asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        });
    }

    mutable std::mutex _mutex;
    std::optional<T> _value;
    std::optional<boost::asio::any_completion_handler<void(T)>> _handler;
    boost::asio::any_io_executor _executor;
    bool _waited = false;
};

}  // namespace Quelby::Kiosk::Shell::Reactive
