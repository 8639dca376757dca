// The observer hubs: order, snapshot and re-entrancy rules, failing observers, and use from
// several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "contracts/ObserverHubs.h"

namespace {
using Parvel::Contracts::ScreenshotObservable;
using Parvel::Contracts::ShellProcessInfo;
using Parvel::Contracts::ShellProcessInfoObservable;
using Quelby::Kiosk::Shell::Reactive::Subscription;
using Bytes = std::vector<std::uint8_t>;

// Exercises two hubs that are shared by the whole process: observers subscribe through Instance,
// and the static OnNext calls deliver a value to them before returning, which is why results are
// checked straight after a broadcast. The subscriber lists outlive the single tests. The tests
// therefore rely on a subscription ending with its Subscription object, since an observer left
// behind would use local variables that no longer exist.
TEST(ObserverHubsTest, BroadcastWithoutSubscribersDoesNothing) {
    EXPECT_NO_THROW(ScreenshotObservable::OnNextScreenshot(Bytes{1}));
    EXPECT_NO_THROW(ShellProcessInfoObservable::OnNextShellProcessInfo(nullptr));
}

TEST(ObserverHubsTest, SubscribersReceiveTheSameObjectInSubscriptionOrder) {
    // Stores the address of the received value, so the comparison below proves that both observers
    // saw the caller's own object and not a copy.
    std::vector<std::pair<int, const Bytes*>> seen;
    auto first =
        ScreenshotObservable::Instance().Subscribe([&](const Bytes& b) { seen.emplace_back(1, &b); });
    // A second read of Instance serves the same list.
    auto second =
        ScreenshotObservable::Instance().Subscribe([&](const Bytes& b) { seen.emplace_back(2, &b); });
    const Bytes image{0xFF, 0xD8};
    ScreenshotObservable::OnNextScreenshot(image);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(1, &image));
    EXPECT_EQ(seen[1], std::make_pair(2, &image));
}

TEST(ObserverHubsTest, HubsAreSeparate) {
    int screenshots = 0;
    int infos = 0;
    auto a = ScreenshotObservable::Instance().Subscribe([&](const Bytes&) { ++screenshots; });
    auto b =
        ShellProcessInfoObservable::Instance().Subscribe([&](const std::shared_ptr<ShellProcessInfo>& info) {
            EXPECT_EQ(info->CreationTime, 7);
            ++infos;
        });
    auto info = std::make_shared<ShellProcessInfo>();
    info->CreationTime = 7;
    ShellProcessInfoObservable::OnNextShellProcessInfo(info);
    EXPECT_EQ(screenshots, 0);
    EXPECT_EQ(infos, 1);
    ScreenshotObservable::OnNextScreenshot(Bytes{});
    EXPECT_EQ(screenshots, 1);
    EXPECT_EQ(infos, 1);
}

TEST(ObserverHubsTest, SubscriptionsMadeOrEndedDuringABroadcastTakeEffectFromTheNextOne) {
    std::vector<int> seen;
    // The handles are declared before the observers that capture them by reference, and exist for
    // as long as those observers can be called.
    Subscription self;
    Subscription later;
    Subscription added;
    // In the first broadcast observer 1 records itself, ends its own subscription and adds
    // observer 3. Observer 2 is still called, but 3 is not, giving 1, 2. The second broadcast
    // finds 2 and 3, in that order.
    self = ScreenshotObservable::Instance().Subscribe([&](const Bytes&) {
        seen.push_back(1);
        // Ending a subscription from inside its own observer must return normally, so Unsubscribe
        // cannot wait for the very call it is made from.
        self.Unsubscribe();
        if (!added.IsActive())
            added = ScreenshotObservable::Instance().Subscribe([&](const Bytes&) { seen.push_back(3); });
    });
    later = ScreenshotObservable::Instance().Subscribe([&](const Bytes&) { seen.push_back(2); });
    ScreenshotObservable::OnNextScreenshot(Bytes{});
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));  // the one added during it waits for the next value
    seen.clear();
    ScreenshotObservable::OnNextScreenshot(Bytes{});
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
}

// Additions wait for the next broadcast, but endings do not: observer 2 was subscribed when this
// broadcast began and is still skipped, because observer 1 ended it before its turn.
TEST(ObserverHubsTest, ASubscriptionEndedByAnEarlierObserverReceivesNothingMore) {
    std::vector<int> seen;
    Subscription second;
    auto first = ScreenshotObservable::Instance().Subscribe([&](const Bytes&) {
        seen.push_back(1);
        second.Unsubscribe();
    });
    second = ScreenshotObservable::Instance().Subscribe([&](const Bytes&) { seen.push_back(2); });
    ScreenshotObservable::OnNextScreenshot(Bytes{});
    EXPECT_EQ(seen, (std::vector<int>{1}));
}

// Subscriptions are counted by handle and not by observer. Two handles give 2 calls in the first
// broadcast, and ending one leaves 1 more in the second, 3 in total.
TEST(ObserverHubsTest, TheSameObserverTwiceReceivesEachValueTwiceUntilOneSubscriptionEnds) {
    int calls = 0;
    const std::function<void(const Bytes&)> observer = [&](const Bytes&) { ++calls; };
    auto one = ScreenshotObservable::Instance().Subscribe(observer);
    auto two = ScreenshotObservable::Instance().Subscribe(observer);
    ScreenshotObservable::OnNextScreenshot(Bytes{});
    EXPECT_EQ(calls, 2);
    one.Unsubscribe();
    ScreenshotObservable::OnNextScreenshot(Bytes{});
    EXPECT_EQ(calls, 3);
}

TEST(ObserverHubsTest, AFailingObserverFailsTheBroadcastAndLosesItsSubscription) {
    std::vector<int> seen;
    auto before = ScreenshotObservable::Instance().Subscribe([&](const Bytes&) { seen.push_back(1); });
    auto failing = ScreenshotObservable::Instance().Subscribe([&](const Bytes&) {
        seen.push_back(2);
        throw std::runtime_error("observer failed");
    });
    auto after = ScreenshotObservable::Instance().Subscribe([&](const Bytes&) { seen.push_back(3); });
    // The exception reaches the broadcaster and stops the delivery, so observer 3 misses this
    // value. The second broadcast does not throw and gives 1, 3, which shows that just the failing
    // subscription was removed.
    EXPECT_THROW(ScreenshotObservable::OnNextScreenshot(Bytes{}), std::runtime_error);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    seen.clear();
    ScreenshotObservable::OnNextScreenshot(Bytes{});
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));
}

// Broadcasters, a subscriber that stays and subscribers that come and go, all at once: the one that
// stays receives every value, and one that has ended is never called again.
TEST(ObserverHubsTest, SubscribingEndingAndBroadcastingFromSeveralThreads) {
    constexpr int Broadcasters = 3;
    constexpr int ValuesEach = 2000;
    std::atomic<int> received{0};
    // Subscribed before any thread starts, so it can miss no value. The counter is atomic because
    // observers run on the broadcasting threads.
    auto stays = ScreenshotObservable::Instance().Subscribe([&](const Bytes&) { received.fetch_add(1); });

    std::atomic<bool> done{false};
    std::atomic<int> lateCalls{0};
    std::vector<std::thread> churners;
    for (int i = 0; i < 3; ++i)
        churners.emplace_back([&] {
            while (!done.load()) {
                // Held by shared pointer and captured by value, so the flag stays valid for an
                // observer call that might outlast this pass of the loop.
                auto ended = std::make_shared<std::atomic<bool>>(false);
                auto subscription =
                    ScreenshotObservable::Instance().Subscribe([ended, &lateCalls](const Bytes&) {
                        if (ended->load()) lateCalls.fetch_add(1);
                    });
                // The order matters: the flag is set once Unsubscribe has returned, so an observer
                // that finds it true ran after its subscription had ended. Expecting zero such
                // calls means Unsubscribe may leave no call running or still to come.
                subscription.Unsubscribe();
                ended->store(true);
            }
        });
    std::vector<std::thread> broadcasters;
    for (int i = 0; i < Broadcasters; ++i)
        broadcasters.emplace_back([] {
            const Bytes image{1, 2, 3};
            for (int n = 0; n < ValuesEach; ++n) ScreenshotObservable::OnNextScreenshot(image);
        });
    // Broadcasters are joined first, so the churning lasts through all the broadcasts. Joining the
    // churners before setting done would wait forever.
    for (auto& thread : broadcasters) thread.join();
    done.store(true);
    for (auto& thread : churners) thread.join();

    // 3 broadcasters with 2000 values each make 6000 calls.
    EXPECT_EQ(received.load(), Broadcasters * ValuesEach);
    EXPECT_EQ(lateCalls.load(), 0);
}
}  // namespace
