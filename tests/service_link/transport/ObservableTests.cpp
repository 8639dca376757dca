/*
 * Checks the push streams the service link is built on: plain and replaying subjects, filtering
 * and mapping, throttling, and awaiting a first element. The subject tests publish with OnNext and
 * compare what recorders collected; where nothing else is involved, delivery is expected to be
 * complete when OnNext returns. The throttle tests move delivery onto a thread pool, so they poll
 * for results and sleep past the window to show that nothing more comes. The first-element tests
 * run a coroutine on a separate UI context and read its result through a future, so the test
 * thread can block without stalling that context.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quelby.Kiosk.Shell/service_link/FirstElement.h"
#include "reactive/Observable.h"
#include "Quelby.Kiosk.Shell/service_link/Throttle.h"
#include "tests/service_link/transport/Polling.h"

namespace asio = boost::asio;
using namespace Quelby::Kiosk::Shell::Reactive;
using Quelby::Kiosk::Tests::WaitUntil;

namespace {

// The callback it hands out holds a pointer to the recorder, so the recorder must outlive the
// subscription; the tests declare recorders first so that they are destroyed last.
template <typename T>
using Recorder = Quelby::Kiosk::Tests::ValueRecorder<T>;

TEST(SubjectTests, DeliversInSubscriptionOrderAndSkipsEndedSubscribers) {
    Subject<int> subject;
    std::vector<std::string> calls;
    auto first = subject.Subscribe([&](const int& v) { calls.push_back("first " + std::to_string(v)); });
    auto second = subject.Subscribe([&](const int& v) { calls.push_back("second " + std::to_string(v)); });
    subject.OnNext(1);
    first.Unsubscribe();
    first.Unsubscribe();  // idempotent
    subject.OnNext(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second 1", "second 2"}));
}

TEST(SubjectTests, ThrowingSubscriberStopsNeitherTheOthersNorTheStream) {
    std::vector<std::string> errors;
    // An exception_ptr can only be read by rethrowing it, hence the try block around the rethrow.
    Subject<int> subject([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
    });
    // Subscribed after the thrower, so it receives 1 only if delivery goes on past the exception.
    Recorder<int> after;
    auto thrower = subject.Subscribe([](const int& v) {
        if (v == 1) throw std::runtime_error("bad subscriber");
    });
    auto recorder = subject.Subscribe(after.Callback());
    subject.OnNext(1);
    subject.OnNext(2);
    EXPECT_EQ(after.Values(), (std::vector<int>{1, 2}));
    EXPECT_EQ(errors, (std::vector<std::string>{"bad subscriber"}));
}

TEST(SubjectTests, SubscribeAndUnsubscribeFromInsideADelivery) {
    Subject<int> subject;
    Recorder<int> late;
    Subscription lateSubscription;
    // Declared before it is assigned because the callback captures it by reference; the assignment
    // is over before the first OnNext, so the callback finds a live subscription to end.
    Subscription self;
    std::vector<int> selfValues;
    self = subject.Subscribe([&](const int& v) {
        selfValues.push_back(v);
        self.Unsubscribe();  // ends itself mid-delivery
        if (!lateSubscription.IsActive()) lateSubscription = subject.Subscribe(late.Callback());
    });
    subject.OnNext(1);  // the subscriber added during this delivery does not see it
    subject.OnNext(2);
    EXPECT_EQ(selfValues, (std::vector<int>{1}));
    EXPECT_EQ(late.Values(), (std::vector<int>{2}));
}

TEST(SubjectTests, NoDeliveryRunsOrStartsOnceUnsubscribeReturnedOnAnotherThread) {
    Subject<int> subject;
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
    // The inside counter is above zero exactly while a callback runs, and the yield stretches that
    // time so that an Unsubscribe which did not wait would be likely to catch one.
    auto subscription = subject.Subscribe([&](const int&) {
        inside.fetch_add(1);
        calls.fetch_add(1);
        std::this_thread::yield();
        inside.fetch_sub(1);
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> publishers;
    for (int i = 0; i < 3; ++i)
        publishers.emplace_back([&] {
            while (!stop) subject.OnNext(1);
        });
    // Waits until the publishers are clearly delivering, so that Unsubscribe competes with real
    // traffic.
    ASSERT_TRUE(WaitUntil([&] { return calls.load() > 100; }));
    subscription.Unsubscribe();
    EXPECT_EQ(inside.load(), 0);
    // Compared again only after the publishers, which keep calling OnNext until stop is set, have
    // been joined, so a delivery that started late would show as a higher count.
    const int callsAtUnsubscribe = calls.load();
    for (int i = 0; i < 1000; ++i) subject.OnNext(2);
    stop = true;
    for (auto& t : publishers) t.join();
    EXPECT_EQ(calls.load(), callsAtUnsubscribe);
}

TEST(ObservableTests, WhereAndSelectComposeOverTheSource) {
    Subject<int> subject;
    Recorder<std::string> recorder;
    auto subscription = subject.AsObservable()
                            .Where([](int v) { return v % 2 == 0; })
                            .Select([](int v) { return "#" + std::to_string(v); })
                            .Subscribe(recorder.Callback());
    // Of 1 to 5 only 2 and 4 pass the filter. The 6 sent later would pass it too, so its absence
    // comes from the unsubscribe alone.
    for (int i = 1; i <= 5; ++i) subject.OnNext(i);
    subscription.Unsubscribe();
    subject.OnNext(6);
    EXPECT_EQ(recorder.Values(), (std::vector<std::string>{"#2", "#4"}));
}

TEST(ReplaySubjectTests, NewSubscriberGetsTheCurrentValueFirstThenTheLiveOnes) {
    ReplaySubject<bool> subject(false);
    Recorder<bool> early;
    auto a = subject.Subscribe(early.Callback());
    EXPECT_EQ(early.Values(), (std::vector<bool>{false}));  // before Subscribe returned
    subject.OnNext(true);
    Recorder<bool> late;
    // Joins after true was published, so its replayed value is true rather than the initial false.
    auto b = subject.AsObservable().Subscribe(late.Callback());
    subject.OnNext(false);
    EXPECT_EQ(early.Values(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(late.Values(), (std::vector<bool>{true, false}));
}

// Under concurrent publishing of 0, 1, 2, ... every subscriber must see an unbroken run starting at
// the value current when it joined: a gap is a missed value, a repeat a value seen twice.
TEST(ReplaySubjectTests, ReplayAndJoinAreOneStepUnderConcurrentPublishing) {
    constexpr int last = 20000;
    ReplaySubject<int> subject(0);
    std::thread publisher([&] {
        for (int i = 1; i <= last; ++i) subject.OnNext(i);
    });
    // Held by pointer so that each recorder keeps its address while the vector grows; the
    // callbacks point at it.
    std::vector<std::unique_ptr<Recorder<int>>> recorders;
    std::vector<Subscription> subscriptions;
    for (int i = 0; i < 50; ++i) {
        recorders.push_back(std::make_unique<Recorder<int>>());
        subscriptions.push_back(subject.Subscribe(recorders.back()->Callback()));
        std::this_thread::yield();
    }
    publisher.join();
    for (const auto& recorder : recorders) {
        const auto values = recorder->Values();
        ASSERT_FALSE(values.empty());
        // A subscriber that joined at 137 must hold 137, 138 and so on up to 20000. One that
        // joined after the publisher finished holds just 20000, which passes as well.
        for (std::size_t i = 1; i < values.size(); ++i) ASSERT_EQ(values[i], values[i - 1] + 1);
        EXPECT_EQ(values.back(), last);
    }
}

// Two pool threads make overlapping callbacks possible, so the one-at-a-time check means
// something. The join in TearDown waits for outstanding timer work after the test body's locals
// are gone.
class ThrottleTests : public ::testing::Test {
protected:
    asio::thread_pool _pool{2};
    void TearDown() override { _pool.join(); }
};

TEST_F(ThrottleTests, ValuesCloserThanTheWindowCollapseToTheLastOne) {
    Subject<int> subject;
    Recorder<int> recorder;
    auto subscription =
        Throttle(subject.AsObservable(), std::chrono::milliseconds(300), _pool.get_executor()).Subscribe(recorder.Callback());
    subject.OnNext(1);
    subject.OnNext(2);
    subject.OnNext(3);
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 1; }));
    // One more window: nothing else may follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{3}));
}

TEST_F(ThrottleTests, ValuesFurtherApartThanTheWindowAllPassOnTheTimerExecutorOneAtATime) {
    Subject<bool> subject;
    Recorder<bool> recorder;
    std::atomic<int> concurrent{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onPool{true};
    auto subscription = Throttle(subject.AsObservable(), std::chrono::milliseconds(20), _pool.get_executor())
                            .Subscribe([&](const bool& v) {
                                // fetch_add returns the earlier value, so anything but zero means
                                // another callback was still running.
                                if (concurrent.fetch_add(1) != 0) overlapped = true;
                                if (!_pool.get_executor().running_in_this_thread()) onPool = false;
                                recorder.Callback()(v);
                                concurrent.fetch_sub(1);
                            });
    // Equal values in a row are not filtered.
    for (bool v : {true, true, false}) {
        // Waiting for each value to arrive before publishing the next keeps them from collapsing
        // into one.
        const auto before = recorder.Count();
        subject.OnNext(v);
        ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == before + 1; }));
    }
    EXPECT_EQ(recorder.Values(), (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(onPool);
}

TEST_F(ThrottleTests, UnsubscribingDropsTheHeldValue) {
    Subject<int> subject;
    std::atomic<int> calls{0};
    auto subscription = Throttle(subject.AsObservable(), std::chrono::milliseconds(50), _pool.get_executor())
                            .Subscribe([&](const int&) { ++calls; });
    subject.OnNext(1);
    subscription.Unsubscribe();
    // Three times the window, long enough for the held value to have come out if it were still
    // pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(calls.load(), 0);
}

// Runs a UI context on its own thread. The work guard keeps run() from returning while nothing is
// queued, and the thread is declared last because it uses the context as soon as it starts. The
// destructor must join before the members go, since destroying a joinable thread terminates the
// program.
class FirstElementTests : public ::testing::Test {
protected:
    FirstElementTests() : _work(asio::make_work_guard(_ui)), _uiThread([this] { _ui.run(); }) {}
    ~FirstElementTests() override {
        _work.reset();
        _ui.stop();
        _uiThread.join();
    }
    asio::io_context _ui;
    asio::executor_work_guard<asio::io_context::executor_type> _work;
    std::thread _uiThread;
};

// The value, and whether the waiter resumed on the UI context.
asio::awaitable<std::pair<int, bool>> AwaitOnUi(FirstElement<int>& first, asio::io_context& ui) {
    int value = co_await first.Wait();
    co_return std::pair{value, ui.get_executor().running_in_this_thread()};
}

TEST_F(FirstElementTests, ElementArrivingBeforeOrAfterTheWaitResumesOnTheWaitersExecutor) {
    for (const bool beforeWait : {true, false}) {
        Subject<int> subject;
        // The filter drops 1, so 2 is the first element and 3 comes too late to count. StartFirst
        // is called before anything is published, so an element that arrives ahead of the wait has
        // to be kept for it.
        auto first = StartFirst(subject.AsObservable().Where([](int v) { return v > 1; }));
        if (beforeWait) {
            subject.OnNext(1);
            subject.OnNext(2);
            subject.OnNext(3);
        }
        auto result = asio::co_spawn(_ui, AwaitOnUi(first, _ui), asio::use_future);
        if (!beforeWait) {
            // Publish from another thread, as the network thread would.
            std::thread([&] {
                subject.OnNext(1);
                subject.OnNext(2);
                subject.OnNext(3);
            }).join();
        }
        // The bounded wait turns a lost element into a failure instead of a hang.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(result.get(), (std::pair{2, true})) << "beforeWait=" << beforeWait;
    }
}

TEST_F(FirstElementTests, TakesTheValueReplayedDuringSubscribe) {
    ReplaySubject<bool> subject(true);
    auto first = StartFirst(subject.AsObservable());
    // The true replayed while StartFirst subscribed is already the first element, so this false
    // must not replace it.
    subject.OnNext(false);
    auto result = asio::co_spawn(_ui, first.Wait(), asio::use_future);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

}  // namespace
