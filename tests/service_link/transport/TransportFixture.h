#pragma once

// A connector on its own network thread, a "UI" thread to call it from, and the fake service over
// real TLS on 127.0.0.1.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Quelby.Kiosk.Shell/service_link/WebSocketServiceConnector.h"
#include "tests/service_link/transport/Polling.h"
#include "tools/fake_service/FakeService.h"

namespace Quelby::Kiosk::Tests {

// An io_context run by one thread of its own until the object goes.
class ContextThread {
public:
    ContextThread() : _work(boost::asio::make_work_guard(_context)), _thread([this] { _context.run(); }) {}
    ~ContextThread() {
        _work.reset();
        _context.stop();
        _thread.join();
    }
    boost::asio::io_context& Context() { return _context; }
    boost::asio::any_io_executor Executor() { return _context.get_executor(); }
    bool RunningInThisThread() { return _context.get_executor().running_in_this_thread(); }

private:
    boost::asio::io_context _context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _work;
    std::thread _thread;
};

class TransportFixture : public ::testing::Test {
protected:
    using Connector = Shell::ServiceConnectors::WebSocketServiceConnector;

    explicit TransportFixture(FakeService::Options options = {}) : _service(std::move(options)) { _service.Start(); }

    // Disposing ends a Connect still under way; it must be over before the contexts go, since its
    // frames span both of them.
    ~TransportFixture() override {
        _stateSubscription.Unsubscribe();
        _connector.reset();
        for (auto& connect : _connects) connect.wait_for(std::chrono::seconds(30));
    }

    static Shell::ServiceConnectors::WebSocketServiceConnectorOptions FastOptions(
        std::chrono::milliseconds pause = std::chrono::milliseconds(50)) {
        Shell::ServiceConnectors::WebSocketServiceConnectorOptions options;
        options.ReconnectPause = pause;
        options.HandshakeTimeout = std::chrono::seconds(10);
        options.OnUnexpectedError = [](std::exception_ptr) { ADD_FAILURE() << "unexpected error in the transport"; };
        return options;
    }

    Connector& MakeConnector(std::string url = {}, std::vector<std::string> extraCas = {},
                             Shell::ServiceConnectors::WebSocketServiceConnectorOptions options = FastOptions()) {
        if (url.empty()) url = _service.Url();
        if (extraCas.empty()) extraCas.push_back(_service.CaPem());
        _connector = std::make_unique<Connector>(_network.Executor(), std::move(url),
                                                 Shell::ServiceConnectors::TrustStore{std::move(extraCas)},
                                                 std::move(options));
        _states = std::make_unique<ValueRecorder<bool>>();
        _stateSubscription = _connector->IsConnected().Subscribe(_states->Callback());
        return *_connector;
    }

    // Connect() called from the UI thread; the future is ready once it has resumed there, holding
    // whether it did resume on the UI thread.
    std::shared_future<bool> StartConnect() {
        _connects.push_back(
            boost::asio::co_spawn(_ui.Context(), ConnectOnUi(*_connector, _ui), boost::asio::use_future).share());
        return _connects.back();
    }

    void ConnectAndWait() {
        auto connected = StartConnect();
        ASSERT_EQ(connected.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        ASSERT_TRUE(connected.get());
        // The client can see its handshake done before the service has listed the connection;
        // a push sent in between would reach nobody.
        ASSERT_TRUE(_service.WaitForConnections(1));
    }

    // Sends from the UI thread and waits for the send's completion (rethrows its error).
    void Send(std::string text) {
        boost::asio::co_spawn(_ui.Context(), _connector->SendMessage(std::move(text)), boost::asio::use_future).get();
    }

    std::vector<bool> States() const { return _states->Values(); }

    static boost::asio::awaitable<bool> ConnectOnUi(Connector& connector, ContextThread& ui) {
        co_await connector.Connect();
        co_return ui.RunningInThisThread();
    }

    FakeService::FakeService _service;
    // The network context goes first: its last work may still resume waiters on the UI context.
    ContextThread _ui;
    ContextThread _network;
    std::unique_ptr<Connector> _connector;
    std::unique_ptr<ValueRecorder<bool>> _states;
    Shell::Reactive::Subscription _stateSubscription;
    std::vector<std::shared_future<bool>> _connects;
};

}  // namespace Quelby::Kiosk::Tests
