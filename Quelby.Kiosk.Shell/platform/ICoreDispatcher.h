#pragma once

// The UI thread's dispatcher. Coroutines that must run on the UI thread (web view work, rendering)
// are started on, and resume on, its executor.
//
// The executor must behave like an io_context's: work posted to it runs on the UI thread in FIFO
// order, and work dispatched from the UI thread itself runs inline. In production it posts into the
// UI framework's event loop; in tests it is a thread running an io_context.

#include <boost/asio/any_io_executor.hpp>

namespace Quelby::Kiosk::Shell::Platform {

enum class CoreDispatcherPriority { Idle = -2, Low = -1, Normal = 0, High = 1 };

class ICoreDispatcher {
public:
    virtual ~ICoreDispatcher() = default;

    // The UI thread's executor. Work handed to it after the UI loop has ended is dropped, and
    // posting then may throw: callers that must know use RunAsync.
    virtual boost::asio::any_io_executor GetExecutor() const = 0;

    // True on the UI thread.
    virtual bool HasThreadAccess() const = 0;
};

}  // namespace Quelby::Kiosk::Shell::Platform
