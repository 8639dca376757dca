#include "Quelby.Kiosk.Shell/shell/Dispatching.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <stdexcept>
#include <utility>

#include "Quelby.Kiosk.Shell/service_link/OneShot.h"

namespace Quelby::Kiosk::Shell {

namespace asio = boost::asio;

namespace {

void Report(const ErrorSink& onError, std::exception_ptr error) noexcept {
    if (!error || !onError) return;
    try {
        onError(std::move(error));
    } catch (...) {
    }
}

// Says "not handed over" when the posted item is destroyed without having run: the loop that held
// it has ended.
class HandOver {
public:
    explicit HandOver(std::shared_ptr<Reactive::OneShot<bool>> started) : _started(std::move(started)) {}
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;
    ~HandOver() { _started->Set(false); }
    void Started() { _started->Set(true); }

private:
    std::shared_ptr<Reactive::OneShot<bool>> _started;
};

asio::awaitable<void> WaitForHandOver(std::shared_ptr<Reactive::OneShot<bool>> started) {
    // Named, not a temporary inside the co_await (GCC 12).
    auto wait = Reactive::OneShot<bool>::Wait(started);
    const bool handedOver = co_await std::move(wait);
    if (!handedOver) throw std::runtime_error("The work could not be handed to the UI thread.");
}

asio::awaitable<void> Failed(std::exception_ptr error) {
    std::rethrow_exception(std::move(error));
    co_return;
}

}  // namespace

// Not a coroutine: the post happens now, on the caller's thread.
asio::awaitable<void> RunAsync(Platform::ICoreDispatcher& dispatcher, Platform::CoreDispatcherPriority /*priority*/,
                               std::function<asio::awaitable<void>()> work, ErrorSink onError) {
    // The UI loop has one queue; Normal is the only priority the shell asks for.
    auto started = std::make_shared<Reactive::OneShot<bool>>();
    try {
        const asio::any_io_executor ui = dispatcher.GetExecutor();
        // No executor: nothing can take the work (Asio does not check this itself).
        if (!ui) {
            return Failed(
                std::make_exception_ptr(std::runtime_error("The work could not be handed to the UI thread.")));
        }
        auto handOver = std::make_unique<HandOver>(started);
        asio::post(ui, [ui, handOver = std::move(handOver), work = std::move(work), onError]() mutable {
            // On the UI thread co_spawn dispatches inline: it returns when the work first waits. The
            // function stays in the coroutine's frame: a coroutine lambda's captures live in it.
            StartDetached(
                ui,
                [](std::function<asio::awaitable<void>()> work) -> asio::awaitable<void> { co_await work(); }(
                    std::move(work)),
                std::move(onError));
            handOver->Started();
        });
    } catch (...) {
        try {
            std::throw_with_nested(std::runtime_error("The work could not be handed to the UI thread."));
        } catch (...) {
            return Failed(std::current_exception());
        }
    }
    return WaitForHandOver(std::move(started));
}

void StartDetached(const asio::any_io_executor& executor, asio::awaitable<void> operation, ErrorSink onError) {
    // co_spawn on an empty executor does not fail cleanly: it may run the operation's start and crash.
    if (!executor) throw std::runtime_error("The work could not be started: no executor takes it.");
    asio::co_spawn(executor, std::move(operation),
                   [onError = std::move(onError)](std::exception_ptr error) { Report(onError, std::move(error)); });
}

}  // namespace Quelby::Kiosk::Shell
