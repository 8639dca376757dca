#pragma once

// Two process-wide hubs through which one part of a program hands values to every part that has
// subscribed: screenshot images and figures of the shell's process.
//
// Thread safety: subscribing, ending a subscription and broadcasting may come from any thread. The
// list of observers is guarded by one lock per hub, held only for the list operation; observers
// are called outside it, from a snapshot, on the broadcasting thread, in subscription order. An
// observer may subscribe or end subscriptions from inside its own notification; one that subscribes
// then first receives the next value. Once a subscription has ended it delivers nothing more, also
// not the rest of a broadcast under way. An observer that throws makes the broadcast throw at it:
// the observers after it miss that value, and the failing observer's subscription ends.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "contracts/ServiceMessages.h"
#include "reactive/Observable.h"

namespace Parvel::Contracts {
namespace detail {
template <class T>
class ObserverHub {
public:
    using Observer = Quelby::Kiosk::Shell::Reactive::Detail::GuardedCallback<T>;

    // One list for the life of the process; never destroyed, so that a subscription ended during
    // the process's exit still finds it.
    static ObserverHub& Shared() {
        static ObserverHub* hub = new ObserverHub();
        return *hub;
    }

    Quelby::Kiosk::Shell::Reactive::Observable<T> Instance() {
        std::lock_guard lock(_mutex);
        if (!_instance)
            _instance.emplace(
                [this](std::function<void(const T&)> onNext) { return Subscribe(std::move(onNext)); });
        return *_instance;
    }

    void Broadcast(const T& value) {
        std::vector<std::shared_ptr<Observer>> snapshot;
        {
            std::lock_guard lock(_mutex);
            snapshot = _observers;
        }
        for (const auto& observer : snapshot) {
            try {
                observer->Deliver(value);
            } catch (...) {
                Remove(observer);
                throw;
            }
        }
    }

private:
    Quelby::Kiosk::Shell::Reactive::Subscription Subscribe(std::function<void(const T&)> onNext) {
        auto observer = std::make_shared<Observer>(std::move(onNext));
        {
            std::lock_guard lock(_mutex);
            _observers.push_back(observer);
        }
        return Quelby::Kiosk::Shell::Reactive::Subscription([this, observer] { Remove(observer); });
    }

    // Removes the observer's entry, then stops it: a completion that its subscriber, having ended
    // the subscription, no longer sees.
    void Remove(const std::shared_ptr<Observer>& observer) {
        {
            std::lock_guard lock(_mutex);
            for (auto it = _observers.begin(); it != _observers.end(); ++it)
                if (*it == observer) {
                    _observers.erase(it);
                    break;
                }
        }
        observer->Stop();
    }

    std::mutex _mutex;
    std::optional<Quelby::Kiosk::Shell::Reactive::Observable<T>> _instance;  // guarded by _mutex
    std::vector<std::shared_ptr<Observer>> _observers;                       // guarded by _mutex
};
}  // namespace detail

// Screenshot images: every observer receives the broadcaster's own byte array, not a copy.
class ScreenshotObservable {
public:
    ScreenshotObservable() = default;

    // The same stream at every call; all its subscriptions share the hub's one list.
    static Quelby::Kiosk::Shell::Reactive::Observable<std::vector<std::uint8_t>> Instance() {
        return detail::ObserverHub<std::vector<std::uint8_t>>::Shared().Instance();
    }
    static void OnNextScreenshot(const std::vector<std::uint8_t>& screenshotBytes) {
        detail::ObserverHub<std::vector<std::uint8_t>>::Shared().Broadcast(screenshotBytes);
    }
};

// Figures of the shell's process: every observer receives the same record.
class ShellProcessInfoObservable {
public:
    ShellProcessInfoObservable() = default;

    static Quelby::Kiosk::Shell::Reactive::Observable<std::shared_ptr<ShellProcessInfo>> Instance() {
        return detail::ObserverHub<std::shared_ptr<ShellProcessInfo>>::Shared().Instance();
    }
    static void OnNextShellProcessInfo(const std::shared_ptr<ShellProcessInfo>& shellProcessInfo) {
        detail::ObserverHub<std::shared_ptr<ShellProcessInfo>>::Shared().Broadcast(shellProcessInfo);
    }
};
}  // namespace Parvel::Contracts
