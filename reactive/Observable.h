#pragma once

// Small thread-safe push streams for the service link: a hot subject, a subject that replays its
// current value, filter/map views and an RAII subscription handle.
//
// Delivery is synchronous, on the publishing thread, in subscription order. Each subscriber owns a
// recursive delivery lock, held while it is called, which gives these guarantees:
//  - once Unsubscribe() has returned, the subscriber is not running and will not be called again;
//  - Unsubscribe() from inside the subscriber's own delivery (same thread) returns at once; the
//    running call finishes, no later one starts;
//  - one subscriber is never called by two publishing threads at once (deliveries to it are serial).
// The price: Unsubscribe() from another thread waits for a running delivery of that subscriber to
// end, so a subscriber must not wait for a thread that is unsubscribing it.
//
// A subscriber that throws does not stop the delivery to the others nor the stream: the exception is
// handed to the subject's error hook (if any) and otherwise dropped.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quelby::Kiosk::Shell::Reactive {

using ErrorHook = std::function<void(std::exception_ptr)>;

// Move-only handle of one subscription. Destroying it or calling Unsubscribe() ends the
// subscription; both are idempotent and may be called from any thread.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> unsubscribe)
        : _control(std::make_shared<Control>(std::move(unsubscribe))) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            Unsubscribe();
            _control = std::move(other._control);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { Unsubscribe(); }

    void Unsubscribe() noexcept {
        if (_control) _control->Run();
    }
    // Lets the subscription run for as long as its source lives.
    void Detach() noexcept { _control.reset(); }
    bool IsActive() const noexcept { return _control && !_control->done.load(std::memory_order_acquire); }

private:
    struct Control {
        explicit Control(std::function<void()> a) : action(std::move(a)) {}
        std::atomic<bool> done{false};
        std::function<void()> action;
        void Run() noexcept {
            if (!done.exchange(true, std::memory_order_acq_rel) && action) action();
        }
    };
    std::shared_ptr<Control> _control;
};

namespace Detail {

// One subscriber's callback with its delivery lock (see the guarantees at the top of the file).
template <typename T>
class GuardedCallback {
public:
    explicit GuardedCallback(std::function<void(const T&)> onNext) : _onNext(std::move(onNext)) {}

    // Returns false when the subscriber has ended. Exceptions of the callback propagate.
    bool Deliver(const T& value) {
        std::lock_guard lock(_deliveryMutex);
        if (!_active) return false;
        _onNext(value);
        return true;
    }

    void Stop() noexcept {
        std::lock_guard lock(_deliveryMutex);
        _active = false;
    }

private:
    std::recursive_mutex _deliveryMutex;
    bool _active = true;  // guarded by _deliveryMutex
    std::function<void(const T&)> _onNext;
};

// The subscriber list of a subject: copy-on-write under a mutex, so a delivery walks a snapshot and
// subscribing or unsubscribing during it is safe.
template <typename T>
class SubscriberList : public std::enable_shared_from_this<SubscriberList<T>> {
public:
    explicit SubscriberList(ErrorHook onSubscriberError) : _onSubscriberError(std::move(onSubscriberError)) {}

    std::shared_ptr<GuardedCallback<T>> Add(std::function<void(const T&)> onNext) {
        auto callback = std::make_shared<GuardedCallback<T>>(std::move(onNext));
        std::lock_guard lock(_mutex);
        auto next = std::make_shared<Entries>(*_entries);
        next->push_back(callback);
        _entries = std::move(next);
        return callback;
    }

    void Remove(const std::shared_ptr<GuardedCallback<T>>& callback) {
        {
            std::lock_guard lock(_mutex);
            auto next = std::make_shared<Entries>();
            next->reserve(_entries->size());
            for (const auto& entry : *_entries)
                if (entry != callback) next->push_back(entry);
            _entries = std::move(next);
        }
        callback->Stop();
    }

    Subscription MakeSubscription(std::shared_ptr<GuardedCallback<T>> callback) {
        return Subscription([weakList = this->weak_from_this(), callback = std::move(callback)] {
            if (auto list = weakList.lock())
                list->Remove(callback);
            else
                callback->Stop();
        });
    }

    void DeliverTo(GuardedCallback<T>& callback, const T& value) noexcept {
        try {
            callback.Deliver(value);
        } catch (...) {
            ReportError(std::current_exception());
        }
    }

    void DeliverToAll(const T& value) noexcept {
        std::shared_ptr<const Entries> snapshot;
        {
            std::lock_guard lock(_mutex);
            snapshot = _entries;
        }
        for (const auto& entry : *snapshot) DeliverTo(*entry, value);
    }

private:
    using Entries = std::vector<std::shared_ptr<GuardedCallback<T>>>;

    void ReportError(std::exception_ptr error) noexcept {
        if (!_onSubscriberError) return;
        try {
            _onSubscriberError(std::move(error));
        } catch (...) {
        }
    }

    std::mutex _mutex;
    std::shared_ptr<const Entries> _entries = std::make_shared<const Entries>();
    ErrorHook _onSubscriberError;
};

}  // namespace Detail

// A copyable handle on a stream: something that can be subscribed to. Views (Where, Select) are
// new handles over the same source; each subscription of a view subscribes to the source.
template <typename T>
class Observable {
public:
    using ValueType = T;
    using SubscribeFunction = std::function<Subscription(std::function<void(const T&)>)>;

    Observable() = default;
    explicit Observable(SubscribeFunction subscribe) : _subscribe(std::move(subscribe)) {}

    // Values published after this call returns reach onNext (a replaying source also delivers its
    // current value before the call returns).
    Subscription Subscribe(std::function<void(const T&)> onNext) const {
        if (!_subscribe) return Subscription();
        return _subscribe(std::move(onNext));
    }

    template <typename Predicate>
    Observable<T> Where(Predicate predicate) const {
        auto source = *this;
        return Observable<T>([source, predicate](std::function<void(const T&)> onNext) {
            return source.Subscribe([predicate, onNext = std::move(onNext)](const T& value) {
                if (predicate(value)) onNext(value);
            });
        });
    }

    template <typename Function, typename U = std::decay_t<std::invoke_result_t<Function, const T&>>>
    Observable<U> Select(Function function) const {
        auto source = *this;
        return Observable<U>([source, function](std::function<void(const U&)> onNext) {
            return source.Subscribe(
                [function, onNext = std::move(onNext)](const T& value) { onNext(function(value)); });
        });
    }

private:
    SubscribeFunction _subscribe;
};

// A hot subject: keeps no values, never completes, never errors. Thread-safe.
template <typename T>
class Subject {
public:
    explicit Subject(ErrorHook onSubscriberError = {})
        : _subscribers(std::make_shared<Detail::SubscriberList<T>>(std::move(onSubscriberError))) {}
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    void OnNext(const T& value) { _subscribers->DeliverToAll(value); }

    Subscription Subscribe(std::function<void(const T&)> onNext) const {
        return _subscribers->MakeSubscription(_subscribers->Add(std::move(onNext)));
    }

    // A view that cannot publish. It keeps the subject's subscribers alive, not the subject.
    Observable<T> AsObservable() const {
        return Observable<T>([subscribers = _subscribers](std::function<void(const T&)> onNext) {
            return subscribers->MakeSubscription(subscribers->Add(std::move(onNext)));
        });
    }

private:
    std::shared_ptr<Detail::SubscriberList<T>> _subscribers;
};

// A subject that remembers the last published value and gives it to every new subscriber first.
// Replaying the value and joining the live stream are one step with respect to publishing: a new
// subscriber receives the value current at that step, then every later one, none missed, none
// twice. Publishing is serialised (one value is delivered to everybody before the next starts).
template <typename T>
class ReplaySubject {
public:
    explicit ReplaySubject(T initialValue, ErrorHook onSubscriberError = {})
        : _state(std::make_shared<State>(std::move(initialValue), std::move(onSubscriberError))) {}
    ReplaySubject(const ReplaySubject&) = delete;
    ReplaySubject& operator=(const ReplaySubject&) = delete;

    void OnNext(const T& value) {
        std::lock_guard lock(_state->publishMutex);
        _state->value = value;
        _state->subscribers->DeliverToAll(value);
    }

    T Value() const {
        std::lock_guard lock(_state->publishMutex);
        return _state->value;
    }

    Subscription Subscribe(std::function<void(const T&)> onNext) const { return SubscribeTo(_state, std::move(onNext)); }

    Observable<T> AsObservable() const {
        return Observable<T>([state = _state](std::function<void(const T&)> onNext) {
            return SubscribeTo(state, std::move(onNext));
        });
    }

private:
    struct State {
        State(T initialValue, ErrorHook onSubscriberError)
            : value(std::move(initialValue)),
              subscribers(std::make_shared<Detail::SubscriberList<T>>(std::move(onSubscriberError))) {}
        // Recursive: a subscriber may subscribe again, or publish, from inside a delivery.
        mutable std::recursive_mutex publishMutex;
        T value;
        std::shared_ptr<Detail::SubscriberList<T>> subscribers;
    };

    static Subscription SubscribeTo(const std::shared_ptr<State>& state, std::function<void(const T&)> onNext) {
        std::lock_guard lock(state->publishMutex);
        auto callback = state->subscribers->Add(std::move(onNext));
        auto subscription = state->subscribers->MakeSubscription(callback);
        state->subscribers->DeliverTo(*callback, state->value);
        return subscription;
    }

    std::shared_ptr<State> _state;
};

}  // namespace Quelby::Kiosk::Shell::Reactive
