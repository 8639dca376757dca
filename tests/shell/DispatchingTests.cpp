/*
 * Checks how coroutines are handed to the UI thread: RunAsync for callers that wait for the start
 * of the work, StartDetached for work that nobody awaits. A fake dispatcher provides the UI loop,
 * asio pools or a context play the callers, and Steps records the order across threads. The tests
 * fix when the caller resumes, in which order the work runs, and where an error ends up. Waits
 * have a time limit, so a lost completion fails a test instead of hanging it.
 */
#include "Quelby.Kiosk.Shell/shell/Dispatching.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "tests/service_link/transport/Polling.h"
#include "tests/shell/PlatformFakes.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace Quelby::Kiosk::Tests;
using Quelby::Kiosk::Shell::RunAsync;
using Quelby::Kiosk::Shell::StartDetached;
using Quelby::Kiosk::Shell::Platform::CoreDispatcherPriority;

// A record of steps that several threads write to and the test reads meanwhile.
class Steps {
public:
    void Add(std::string step) {
        std::lock_guard lock(_mutex);
        _steps.push_back(std::move(step));
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // adding.
    std::vector<std::string> Values() const {
        std::lock_guard lock(_mutex);
        return _steps;
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _steps;
};

// Throws after 30 seconds without a result. Otherwise get passes on the coroutine's value or
// rethrows its exception, which the tests for failures rely on. A future can be read this way only
// once.
template <typename T>
T Await(std::future<T>& future) {
    if (future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no result in time");
    return future.get();
}

// The caller must resume when the work first suspends, not when it ends. The order of the steps
// shows the difference.
TEST(DispatchingTests, RunAsyncCompletesOnceTheWorkHasRunUpToItsFirstWaitOnTheUiThread) {
    FakeDispatcher ui;
    asio::thread_pool caller(1);
    Steps steps;
    std::atomic<bool> ranOnUi{false};
    // A gate that holds back the second half of the work until the test has checked the steps.
    std::promise<void> release;
    auto released = release.get_future().share();
    // Named: a coroutine lambda's captures live in the lambda, not in the coroutine's frame.
    auto callerWork = [&]() -> asio::awaitable<void> {
            co_await RunAsync(
                ui, CoreDispatcherPriority::Normal,
                [&]() -> asio::awaitable<void> {
                    ranOnUi = ui.HasThreadAccess();
                    steps.Add("work before its wait");
                    // The first wait: here the work gives up the UI thread and the hand-over
                    // counts as done.
                    asio::steady_timer wait(co_await asio::this_coro::executor, 50ms);
                    co_await wait.async_wait(asio::use_awaitable);
                    // Blocks the UI thread on purpose. Without it the work could finish after 50
                    // ms and add its last step before the check.
                    released.wait();
                    steps.Add("work after its wait");
                },
                nullptr);
        steps.Add("caller resumed");
    };
    auto done = asio::co_spawn(caller, callerWork(), asio::use_future);
    Await(done);
    EXPECT_TRUE(ranOnUi);
    EXPECT_EQ(steps.Values(), (std::vector<std::string>{"work before its wait", "caller resumed"}));
    release.set_value();
    // The work refers to locals of the test, so it has to reach its end before they are destroyed.
    ASSERT_TRUE(WaitUntil([&] { return steps.Values().size() == 3; }));
}

// An asio awaitable starts running only when it is awaited. RunAsync therefore has to post the
// work in the call itself, or the order would depend on who waits first.
TEST(DispatchingTests, RunAsyncHandsTheWorkOverAtTheCallSoThatWorkRunsInTheOrderOfTheCalls) {
    FakeDispatcher ui;
    asio::thread_pool waiters(2);
    Steps steps;
    std::vector<std::future<void>> waits;
    // Handed over from this thread; the waits are started later, each on some pool thread.
    std::vector<asio::awaitable<void>> handOvers;
    // Eight hand-overs are made from one thread, and none of the results is awaited yet.
    for (int i = 0; i < 8; ++i) {
        handOvers.push_back(RunAsync(
            ui, CoreDispatcherPriority::Normal,
            [&steps, i]() -> asio::awaitable<void> {
                steps.Add(std::to_string(i));
                co_return;
            },
            nullptr));
    }
    ASSERT_TRUE(WaitUntil([&] { return steps.Values().size() == 8; })) << "the work ran before anyone waited";
    EXPECT_EQ(steps.Values(), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
    // The waits start in reverse order, on two threads and after the work has run. None of that
    // may matter: a hand-over that is already done must still complete for a late waiter.
    for (auto it = handOvers.rbegin(); it != handOvers.rend(); ++it) {
        waits.push_back(asio::co_spawn(waiters, std::move(*it), asio::use_future));
    }
    for (auto& wait : waits) EXPECT_NO_THROW(Await(wait));
}

TEST(DispatchingTests, RunAsyncFailsWhenTheUiLoopHasEndedAndReportsErrorsOfTheWorkElsewhere) {
    asio::thread_pool caller(1);
    {
        FakeDispatcher ui;
        std::promise<std::exception_ptr> reported;
        auto handedOver = asio::co_spawn(
            caller,
            RunAsync(
                ui, CoreDispatcherPriority::Normal,
                []() -> asio::awaitable<void> {
                    // The co_return is never reached, but it makes the lambda a coroutine, so the
                    // exception arises inside the coroutine and not in the plain call that creates
                    // it.
                    throw std::runtime_error("work failed");
                    co_return;
                },
                [&](std::exception_ptr error) { reported.set_value(error); }),
            asio::use_future);
        // The hand-over succeeded, as the work did start. Its exception goes to the error handler
        // only.
        EXPECT_NO_THROW(Await(handedOver)) << "the work's own error does not fail the hand-over";
        auto error = reported.get_future();
        ASSERT_EQ(error.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(FakeApplication::MessageOf(error.get()), "work failed");
    }
    {
        // The hand-over is posted at the call, before the caller runs.
        asio::io_context callerContext;
        // Held by pointer so that the test can destroy the dispatcher in the middle of the block.
        auto ui = std::make_unique<FakeDispatcher>();
        // The loop ends before the hand-over, so the posted work stays in the queue and is never
        // run.
        ui->Stop();
        std::atomic<bool> ran{false};
        auto handedOver = asio::co_spawn(callerContext,
                                         RunAsync(
                                             *ui, CoreDispatcherPriority::Normal,
                                             [&]() -> asio::awaitable<void> {
                                                 ran = true;
                                                 co_return;
                                             },
                                             nullptr),
                                         asio::use_future);
        // Runs the caller as far as its wait and returns without blocking, so the caller is
        // already waiting when the queue is dropped.
        callerContext.poll();
        // The queued item is dropped with the loop's context.
        ui.reset();
        // Lets the caller resume after the drop. It must get an error here, as nothing else could
        // ever complete its wait.
        callerContext.run_for(30s);
        EXPECT_THROW(Await(handedOver), std::runtime_error);
        EXPECT_FALSE(ran);
    }
}

TEST(DispatchingTests, StartDetachedRunsInlineOnItsExecutorsThreadAndReportsAnEscapingError) {
    FakeDispatcher ui;
    std::promise<std::string> reported;
    // Run puts this on the UI thread, which is also the executor's thread. The coroutine must
    // start inside the call, so the flag is already true when StartDetached returns.
    const bool ranInline = ui.Run([&] {
        bool started = false;
        StartDetached(
            ui.GetExecutor(),
            [](bool& started) -> asio::awaitable<void> {
                // The flag comes as a parameter, as the temporary lambda is gone after the call.
                // It is written before the first wait because the local behind the reference ends
                // with the outer lambda.
                started = true;
                asio::steady_timer wait(co_await asio::this_coro::executor, 10ms);
                co_await wait.async_wait(asio::use_awaitable);
                // Thrown from a later turn of the loop, when no caller is left to catch it; the
                // handler given to StartDetached is the only way out.
                throw std::runtime_error("late failure");
            }(started),
            [&](std::exception_ptr error) { reported.set_value(FakeApplication::MessageOf(error)); });
        return started;
    });
    EXPECT_TRUE(ranInline);
    auto message = reported.get_future();
    ASSERT_EQ(message.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(message.get(), "late failure");
}

}  // namespace
