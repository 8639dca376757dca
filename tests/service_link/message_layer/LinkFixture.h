#pragma once

// The message layer on a real link: the fake service over TLS on 127.0.0.1, the real web socket
// transport on its own network thread, a thread pool, and a "UI" thread running an io_context.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quelby.Kiosk.Shell/service_link/GuiToServiceConnector.h"
#include "Quelby.Kiosk.Shell/service_link/WebSocketServiceConnector.h"
#include "tools/fake_service/FakeService.h"
#include "tools/fake_service/ServiceTexts.h"

namespace Quelby::Kiosk::Tests {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Shell::ServiceConnectors::GuiToServiceConnector;
using Shell::ServiceConnectors::IServiceConnector;
using Shell::ServiceConnectors::WebSocketServiceConnector;

constexpr auto Deadline = std::chrono::seconds(30);

// Values seen on some thread, awaited with a deadline on another.
template <typename T>
class Recorder {
public:
    // Notifies under the lock, so that a waiter that returns may destroy the recorder at once.
    void Add(T value) {
        std::lock_guard lock(_mutex);
        _values.push_back(std::move(value));
        _changed.notify_all();
    }
    std::vector<T> Values() const {
        std::lock_guard lock(_mutex);
        return _values;
    }
    bool WaitFor(const std::function<bool(const std::vector<T>&)>& predicate,
                 std::chrono::steady_clock::duration timeout = Deadline) const {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return predicate(_values); });
    }
    bool WaitForCount(std::size_t count, std::chrono::steady_clock::duration timeout = Deadline) const {
        return WaitFor([count](const auto& values) { return values.size() >= count; }, timeout);
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<T> _values;
};

// A transport decorator that fails the sends a test chooses, with the error it chooses, and passes
// every other call to the real transport.
class FaultInjectingConnector final : public IServiceConnector {
public:
    using Fault = std::function<std::exception_ptr(const std::string& text)>;

    explicit FaultInjectingConnector(std::shared_ptr<IServiceConnector> inner) : _inner(std::move(inner)) {}

    void SetFault(Fault fault) {
        std::lock_guard lock(_mutex);
        _fault = std::move(fault);
    }

    boost::asio::awaitable<void> SendMessage(std::string message) override {
        Fault fault;
        {
            std::lock_guard lock(_mutex);
            fault = _fault;
        }
        if (auto error = fault ? fault(message) : nullptr) {
            return [](std::exception_ptr error) -> boost::asio::awaitable<void> {
                std::rethrow_exception(error);
                co_return;
            }(error);
        }
        return _inner->SendMessage(std::move(message));
    }
    // Counts the subscriptions, so that a test can tell when the layer listens.
    Shell::Reactive::Observable<std::string> IncomingMessages() const override {
        return Shell::Reactive::Observable<std::string>(
            [inner = _inner->IncomingMessages(), count = _incomingSubscriptions](auto onNext) {
                ++*count;
                return inner.Subscribe(std::move(onNext));
            });
    }
    int IncomingSubscriptions() const { return _incomingSubscriptions->load(); }
    Shell::Reactive::Observable<bool> IsConnected() const override { return _inner->IsConnected(); }

private:
    std::shared_ptr<IServiceConnector> _inner;
    std::mutex _mutex;
    Fault _fault;
    std::shared_ptr<std::atomic<int>> _incomingSubscriptions = std::make_shared<std::atomic<int>>(0);
};

struct LinkOptions {
    std::chrono::steady_clock::duration Throttle = 8s;
    std::chrono::steady_clock::duration InitialRequestsDelay = 20ms;
    std::optional<std::string> ShellVersion = std::string("1.2.3.4");
    std::chrono::steady_clock::duration ReconnectPause = 20ms;
    std::chrono::steady_clock::duration HandshakeTimeout = 30s;
    std::chrono::steady_clock::duration IdleTimeout = 30s;
};

class Link {
public:
    explicit Link(LinkOptions options = {}, FakeService::Options serviceOptions = {})
        : Service(std::move(serviceOptions)) {
        Service.Start();
        _networkThread = std::thread([this] { _network.run(); });
        _uiThread = std::thread([this] { _ui.run(); });
        Shell::ServiceConnectors::WebSocketServiceConnectorOptions transportOptions;
        transportOptions.ReconnectPause = options.ReconnectPause;
        transportOptions.HandshakeTimeout = options.HandshakeTimeout;
        transportOptions.IdleTimeout = options.IdleTimeout;
        transportOptions.OnUnexpectedError = [this](std::exception_ptr) { ++UnexpectedErrors; };
        Transport = std::make_shared<WebSocketServiceConnector>(
            _network.get_executor(), Service.Url(), Shell::ServiceConnectors::TrustStore{{Service.CaPem()}},
            transportOptions);
        RunOnUi(Transport->Connect());
        // The client can see its handshake done before the service has listed the connection;
        // a push sent in between would reach nobody.
        EXPECT_TRUE(Service.WaitForConnections(1));
        Faults = std::make_shared<FaultInjectingConnector>(Transport);
        _linkStates = Transport->IsConnected().Subscribe([this](bool isUp) { LinkStates.Add(isUp); });

        GuiToServiceConnector::Options layerOptions;
        layerOptions.ThreadPool = Pool.get_executor();
        layerOptions.shellVersion = options.ShellVersion;
        layerOptions.ConnectionStateThrottle = options.Throttle;
        layerOptions.InitialRequestsDelay = options.InitialRequestsDelay;
        layerOptions.ReportError = [this](std::exception_ptr) { ++UnexpectedErrors; };
        Layer = std::make_unique<GuiToServiceConnector>(Faults, layerOptions);
    }

    ~Link() {
        Layer.reset();
        _linkStates.Unsubscribe();
        Transport->Dispose();
        Faults.reset();
        Transport.reset();
        // The network goes first, then the pool: their last work may still resume waiters on the
        // pool or the UI context.
        _networkWork.reset();
        _network.stop();
        _networkThread.join();
        Pool.stop();
        Pool.join();
        _uiWork.reset();
        _ui.stop();
        _uiThread.join();
        EXPECT_EQ(UnexpectedErrors.load(), 0);
    }

    // Runs the operation on the UI thread and waits for it with a deadline.
    template <typename T>
    T RunOnUi(asio::awaitable<T> operation) {
        auto future = asio::co_spawn(_ui, std::move(operation), asio::use_future);
        if (future.wait_for(Deadline) != std::future_status::ready) {
            throw std::runtime_error("the operation did not complete in time");
        }
        return future.get();
    }

    // Takes the service away (no listener, connections reset) and waits until the transport says so.
    void TakeServiceDown() {
        const auto seen = LinkStates.Values().size();
        Service.StopListening();
        Service.DropConnections();
        ASSERT_TRUE(LinkStates.WaitFor([seen](const auto& states) { return states.size() > seen && !states.back(); }))
            << "open " << Service.ConnectionCount() << ", accepted " << Service.AcceptedCount() << ", states "
            << LinkStates.Values().size();
    }

    void BringServiceBack() {
        const auto seen = LinkStates.Values().size();
        Service.StartListening();
        ASSERT_TRUE(LinkStates.WaitFor([seen](const auto& states) { return states.size() > seen && states.back(); }));
        ASSERT_TRUE(Service.WaitForConnections(1));
    }

    FakeService::FakeService Service;

private:
    // Declared in the reverse order of their ending, so that the network context is destroyed first.
    asio::io_context _ui{1};
    asio::executor_work_guard<asio::io_context::executor_type> _uiWork{_ui.get_executor()};
    asio::io_context _network{1};
    asio::executor_work_guard<asio::io_context::executor_type> _networkWork{_network.get_executor()};
    std::thread _networkThread;
    std::thread _uiThread;
    Shell::Reactive::Subscription _linkStates;

public:
    asio::thread_pool Pool{2};
    std::atomic<int> UnexpectedErrors{0};
    Recorder<bool> LinkStates;
    std::shared_ptr<WebSocketServiceConnector> Transport;
    std::shared_ptr<FaultInjectingConnector> Faults;
    std::unique_ptr<GuiToServiceConnector> Layer;
};

}  // namespace Quelby::Kiosk::Tests
