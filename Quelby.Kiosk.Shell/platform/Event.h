#pragma once

// An event of the platform or of a page: handlers are added and removed from any thread and called
// in the order they were added, on the thread that raises the event.
//
// The handler list is copied on write, so a raise walks a snapshot: a handler added or removed
// while the event is being raised takes effect from the next raise. A handler's error does not stop
// the others: it goes to the raiser's error sink.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Quelby::Kiosk::Shell::Platform {

template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;
    using Token = std::uint64_t;

    Token Add(Handler handler) {
        std::lock_guard lock(_mutex);
        auto next = std::make_shared<Entries>(*_handlers);
        const Token token = _nextToken++;
        next->emplace_back(token, std::move(handler));
        _handlers = std::move(next);
        return token;
    }

    void Remove(Token token) {
        std::lock_guard lock(_mutex);
        auto next = std::make_shared<Entries>();
        for (const auto& entry : *_handlers) {
            if (entry.first != token) next->push_back(entry);
        }
        _handlers = std::move(next);
    }

    bool HasHandlers() const {
        std::lock_guard lock(_mutex);
        return !_handlers->empty();
    }

    // Calls every handler; an error of one goes to onError (rethrown to the raiser when unset).
    template <typename... CallArgs>
    void Raise(const std::function<void(std::exception_ptr)>& onError, CallArgs&&... args) const {
        std::shared_ptr<const Entries> snapshot;
        {
            std::lock_guard lock(_mutex);
            snapshot = _handlers;
        }
        for (const auto& entry : *snapshot) {
            try {
                entry.second(args...);
            } catch (...) {
                if (!onError) throw;
                onError(std::current_exception());
            }
        }
    }

private:
    using Entries = std::vector<std::pair<Token, Handler>>;
    mutable std::mutex _mutex;
    std::shared_ptr<const Entries> _handlers = std::make_shared<const Entries>();
    Token _nextToken = 1;
};

}  // namespace Quelby::Kiosk::Shell::Platform
