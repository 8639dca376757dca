#pragma once

// The UI thread's dispatcher on Qt: an Asio executor whose work runs in Qt's event loop.
//
// Like an io_context's executor: posted work runs on the Qt thread in FIFO order; work dispatched
// (blocking.possibly) from the Qt thread runs inline. Once End() has been called (the loop is over),
// work handed to it is dropped (destroyed without running), from any thread. Timers and other I/O
// objects made on this executor wait on a reactor thread of the executor's context and complete in
// the Qt loop.
//
// Thread safety: GetExecutor, HasThreadAccess and the executor may be used from any thread; the
// object itself is made and ended on the Qt thread.

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include <memory>
#include <thread>
#include <utility>

#include "Quelby.Kiosk.Shell/platform/ICoreDispatcher.h"

namespace Quelby::Kiosk::Shell::Platform::Qt {

// One unit of work, type-erased and move-only (Asio's handlers cannot be copied).
class DispatcherWork {
public:
    virtual ~DispatcherWork() = default;
    virtual void Run() = 0;
};

class DispatcherLoop;

class QtExecutor {
public:
    explicit QtExecutor(std::shared_ptr<DispatcherLoop> loop, bool neverBlocking = false) noexcept
        : _loop(std::move(loop)), _neverBlocking(neverBlocking) {}

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept;

    static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
        return boost::asio::execution::blocking.possibly;
    }

    QtExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept { return QtExecutor(_loop, true); }
    QtExecutor require(boost::asio::execution::blocking_t::possibly_t) const noexcept { return QtExecutor(_loop, false); }

    template <typename Function>
    void execute(Function&& function) const {
        struct Holder final : DispatcherWork {
            explicit Holder(Function&& given) : work(std::forward<Function>(given)) {}
            void Run() override { std::move(work)(); }
            std::decay_t<Function> work;
        };
        Submit(std::make_unique<Holder>(std::forward<Function>(function)));
    }

    bool running_in_this_thread() const noexcept;

    friend bool operator==(const QtExecutor& a, const QtExecutor& b) noexcept {
        return a._loop == b._loop && a._neverBlocking == b._neverBlocking;
    }
    friend bool operator!=(const QtExecutor& a, const QtExecutor& b) noexcept { return !(a == b); }

private:
    void Submit(std::unique_ptr<DispatcherWork> work) const;

    std::shared_ptr<DispatcherLoop> _loop;
    bool _neverBlocking;
};

class QtDispatcher final : public ICoreDispatcher {
public:
    // On the Qt thread, once the QCoreApplication exists.
    QtDispatcher();
    ~QtDispatcher() override;
    QtDispatcher(const QtDispatcher&) = delete;
    QtDispatcher& operator=(const QtDispatcher&) = delete;

    boost::asio::any_io_executor GetExecutor() const override;
    bool HasThreadAccess() const override;

    QtExecutor Executor() const { return QtExecutor(_loop); }

    // The loop is over: pending and later work is dropped. Idempotent; on the Qt thread.
    void End();

private:
    std::shared_ptr<DispatcherLoop> _loop;
};

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
