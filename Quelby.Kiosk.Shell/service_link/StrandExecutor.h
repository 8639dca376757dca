#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace Quelby::Kiosk::Shell::Reactive {

// A strand over the executor, type-erased again. A strand over the concrete executor of an
// io_context or a thread pool fits inside any_io_executor; one over an any_io_executor does not and
// is shared through a reference count whose fences ThreadSanitizer cannot follow, so the concrete
// types are unwrapped first.
inline boost::asio::any_io_executor MakeStrandExecutor(const boost::asio::any_io_executor& executor) {
    if (const auto* ioContext = executor.target<boost::asio::io_context::executor_type>())
        return boost::asio::make_strand(*ioContext);
    if (const auto* pool = executor.target<boost::asio::thread_pool::executor_type>())
        return boost::asio::make_strand(*pool);
    return boost::asio::make_strand(executor);
}

}  // namespace Quelby::Kiosk::Shell::Reactive
