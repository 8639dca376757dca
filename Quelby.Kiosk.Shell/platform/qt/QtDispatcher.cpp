#include "Quelby.Kiosk.Shell/platform/qt/QtDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <boost/asio/any_io_executor.hpp>

#include <mutex>

namespace Quelby::Kiosk::Shell::Platform::Qt {

namespace {

const QEvent::Type WorkEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// Owns its work: an event that Qt deletes unprocessed (its receiver went away) drops the work.
class WorkEvent final : public QEvent {
public:
    explicit WorkEvent(std::unique_ptr<DispatcherWork> work) : QEvent(WorkEventType), _work(std::move(work)) {}
    std::unique_ptr<DispatcherWork> Take() { return std::move(_work); }

private:
    std::unique_ptr<DispatcherWork> _work;
};

class WorkReceiver final : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != WorkEventType) return QObject::event(event);
        if (auto work = static_cast<WorkEvent*>(event)->Take()) work->Run();
        return true;
    }
};

// An execution context whose services can be ended with the loop.
class LoopContext final : public boost::asio::execution_context {
public:
    using boost::asio::execution_context::destroy;
    using boost::asio::execution_context::shutdown;
};

}  // namespace

class DispatcherLoop {
public:
    DispatcherLoop() : _thread(std::this_thread::get_id()), _receiver(new WorkReceiver) {}

    ~DispatcherLoop() { End(); }

    void Post(std::unique_ptr<DispatcherWork> work) {
        {
            std::lock_guard lock(_mutex);
            if (_receiver != nullptr) {
                QCoreApplication::postEvent(_receiver, new WorkEvent(std::move(work)));
                return;
            }
        }
        // Dropped outside the lock: destroying a coroutine frame may hand more work here.
        work.reset();
    }

    bool IsLoopThread() const { return std::this_thread::get_id() == _thread; }

    bool Running() const {
        std::lock_guard lock(_mutex);
        return _receiver != nullptr;
    }

    void End() {
        QObject* receiver = nullptr;
        {
            std::lock_guard lock(_mutex);
            receiver = std::exchange(_receiver, nullptr);
        }
        // Deleting the receiver deletes its pending events and with them their work.
        delete receiver;
        if (receiver != nullptr) {
            // Pending timer waits go too, and the reactor thread stops.
            _context.shutdown();
            _context.destroy();
        }
    }

    boost::asio::execution_context& Context() { return _context; }

private:
    const std::thread::id _thread;
    mutable std::mutex _mutex;
    QObject* _receiver;
    // Gives timers made on the executor their services; its scheduler runs a reactor thread of its own.
    LoopContext _context;
};

boost::asio::execution_context& QtExecutor::query(boost::asio::execution::context_t) const noexcept {
    return _loop->Context();
}

bool QtExecutor::running_in_this_thread() const noexcept {
    return _loop->IsLoopThread();
}

void QtExecutor::Submit(std::unique_ptr<DispatcherWork> work) const {
    if (!_neverBlocking && _loop->IsLoopThread()) {
        if (_loop->Running()) work->Run();
        return;
    }
    _loop->Post(std::move(work));
}

QtDispatcher::QtDispatcher() : _loop(std::make_shared<DispatcherLoop>()) {}

QtDispatcher::~QtDispatcher() {
    End();
}

boost::asio::any_io_executor QtDispatcher::GetExecutor() const {
    return boost::asio::any_io_executor(QtExecutor(_loop));
}

bool QtDispatcher::HasThreadAccess() const {
    return _loop->IsLoopThread();
}

void QtDispatcher::End() {
    _loop->End();
}

}  // namespace Quelby::Kiosk::Shell::Platform::Qt
