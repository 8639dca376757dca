#pragma once

// Turns a Qt callback into an awaitable: `start` receives a completion that may be called once,
// from the Qt thread; the awaiting coroutine resumes through its own executor, never inside the
// Qt callback (which may belong to an object that the resumed code deletes).

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace Quelby::Kiosk::Shell::Platform::Qt {

template <typename T>
using Completion = std::function<void(std::exception_ptr, T)>;

template <typename T, typename Start>
boost::asio::awaitable<T> AwaitCallback(Start start) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, T)>(
        [start = std::move(start)](auto handler) mutable {
            using Handler = decltype(handler);
            auto pending = std::make_shared<std::optional<Handler>>(std::move(handler));
            start(Completion<T>([pending](std::exception_ptr error, T value) {
                if (!pending->has_value()) return;
                Handler resume = std::move(**pending);
                pending->reset();
                auto executor = boost::asio::get_associated_executor(resume);
                boost::asio::post(executor, [resume = std::move(resume), error, value = std::move(value)]() mutable {
                    std::move(resume)(error, std::move(value));
                });
            }));
        },
        boost::asio::use_awaitable);
}

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
