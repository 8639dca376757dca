#pragma once

// Handing work to the UI thread and starting work without waiting for it.
//
// RunAsync: the UI dispatcher's "run this at normal priority": the work starts on the UI thread
// and the returned operation completes once it has run up to its first wait (or to its end). The
// work is handed over at the call, on the caller's thread, so work handed over in order runs in
// that order wherever its waits later resume; the returned operation only waits. It fails when the
// work cannot be handed over (the UI loop has ended or refuses new work). An error that escapes the
// work later goes to onError, not to the caller.
//
// StartDetached: starts an operation on the executor without waiting for it; an error that
// escapes it goes to the sink, never to std::terminate. Started from the executor's own thread,
// the operation runs inline up to its first wait. Throws when the executor is empty.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>

#include "Quelby.Kiosk.Shell/platform/ICoreDispatcher.h"

namespace Quelby::Kiosk::Shell {

using ErrorSink = std::function<void(std::exception_ptr)>;

boost::asio::awaitable<void> RunAsync(Platform::ICoreDispatcher& dispatcher, Platform::CoreDispatcherPriority priority,
                                      std::function<boost::asio::awaitable<void>()> work, ErrorSink onError);

void StartDetached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> operation,
                   ErrorSink onError);

}  // namespace Quelby::Kiosk::Shell
