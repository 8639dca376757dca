// The service link over loopback TLS against the fake service, beside a plain synchronous Beast
// client on the same server as the baseline: request/answer round trip (typed stream on our side),
// throughput of 1 KB log lines fired without waiting, one 400 KB text, and the time to reconnect
// once the service listens again.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Quelby.Kiosk.Shell/service_link/IServiceConnectorHelpers.h"
#include "Quelby.Kiosk.Shell/service_link/WebSocketServiceConnector.h"
#include "contracts/ServiceMessages.h"
#include "tools/fake_service/FakeService.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using Quelby::Kiosk::FakeService::FakeService;
using namespace Quelby::Kiosk::Shell;
using namespace std::chrono_literals;

// A device-identifier request padded to 200 bytes; the service answers it with the identifier.
std::string RoundTripRequest() {
    // The fixed text before the padding has 85 characters and the closing quote and brace take 2,
    // so 200 - 85 - 2 = 113 letters are appended. The sum is unsigned: a fixed part longer than
    // 198 characters would wrap to a huge count.
    std::string text = R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.GetDeviceIdMessage","Padding":")";
    text.append(200 - text.size() - 2, 'p');
    text += "\"}";
    return text;
}

std::string LogLine() {
    std::string text = R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.GuiLogMessage","Severity":"Info","Message":")";
    // Here 98 fixed characters, 924 letters and 2 closing characters make 1024, so another type
    // name or severity changes the letter count and not the size of the line.
    text.append(1024 - text.size() - 2, 'l');
    text += "\"}";
    return text;
}

std::string ScreenshotSizedText() {
    std::string text = R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.ReturnScreenshotMessage","ImageBytes":")";
    // The target of 400 * 1024 = 409600 bytes includes the JSON around the letters: 93 characters
    // in front, 409505 letters, 2 behind.
    text.append(400 * 1024 - text.size() - 2, 'A');
    text += "\"}";
    return text;
}

// Runs one io_context on one thread of its own, so its handlers run one at a time. Code on that
// thread must not block on work queued to the same context, because nothing else would run it.
class ContextThread {
public:
    // The guard must exist before the thread starts, or run() could return at once on a context
    // without work. The declaration order of the fields ensures this, not the order of this list.
    ContextThread() : _work(asio::make_work_guard(_context)), _thread([this] { _context.run(); }) {}
    ~ContextThread() {
        _work.reset();
        // stop() makes run() return without executing the handlers still queued; the join then
        // waits for the one in progress, so the context outlives its thread.
        _context.stop();
        _thread.join();
    }
    asio::io_context& Context() { return _context; }

private:
    asio::io_context _context;
    asio::executor_work_guard<asio::io_context::executor_type> _work;
    std::thread _thread;
};

// One service, one connected transport and one plain client, shared by every benchmark of the run.
struct Link {
    Link() {
        service.Start();
        connector = std::make_unique<ServiceConnectors::WebSocketServiceConnector>(
            network.Context().get_executor(), service.Url(), ServiceConnectors::TrustStore{{service.CaPem()}});
        // Blocks until the connect coroutine has ended and rethrows its exception, so no benchmark
        // starts on a link that failed to connect. The coroutine runs on the ui thread, which
        // leaves the calling thread free to wait.
        asio::co_spawn(ui.Context(), connector->Connect(), asio::use_future).get();
        answers = ServiceConnectors::GetConnectorMessageObservable<Parvel::Contracts::Service::Messages::DeviceIdMessage>(
                      *connector)
                      .Subscribe([this](const auto&) {
                          // The release pairs with the acquire load in the round-trip loop, which
                          // sleeps on this counter; without the notify it could sleep on after the
                          // answer came.
                          answerCount.fetch_add(1, std::memory_order_release);
                          answerCount.notify_one();
                      });
        connectedSubscription = connector->IsConnected().Subscribe([this](const bool& up) {
            connected.store(up ? 1 : 0, std::memory_order_release);
            connected.notify_all();
        });
    }

    // Fields are destroyed from the bottom up: the subscriptions go before the counters that their
    // callbacks write, the connector before the context whose executor it holds, and the service
    // last.
    FakeService service;
    ContextThread network;
    ContextThread ui;
    std::unique_ptr<ServiceConnectors::WebSocketServiceConnector> connector;
    std::atomic<int> answerCount{0};
    std::atomic<int> connected{0};
    Reactive::Subscription answers;
    Reactive::Subscription connectedSubscription;
};

Link& TheLink() {
    // Built on the first call and kept until the process exits. The library may call a benchmark
    // function several times to find its iteration count, and those calls reuse the same
    // connection.
    static Link link;
    return link;
}

// The baseline: a synchronous Beast client, verified TLS like the transport.
class PlainClient {
public:
    explicit PlainClient(Link& link) : _tls(ssl::context::tls_client), _socket(_io, _tls) {
        _tls.add_certificate_authority(asio::buffer(link.service.CaPem()));
        _tls.set_verify_mode(ssl::verify_peer);
        asio::ip::tcp::resolver resolver(_io);
        // Tries the resolved addresses in turn until one accepts, so it does not matter whether
        // the name yields an IPv6 or an IPv4 address first.
        asio::connect(beast::get_lowest_layer(_socket), resolver.resolve("localhost", std::to_string(link.service.Port())));
        // The name travels in the first message of the TLS handshake, so it has to be set before
        // the handshake starts.
        SSL_set_tlsext_host_name(_socket.next_layer().native_handle(), "localhost");
        _socket.next_layer().set_verify_callback(ssl::host_name_verification("localhost"));
        _socket.next_layer().handshake(ssl::stream_base::client);
        _socket.text(true);
        // The WebSocket upgrade is sent through the encrypted stream and therefore has to follow
        // the TLS handshake.
        _socket.handshake("localhost:" + std::to_string(link.service.Port()), "/kiosk");
    }
    void Write(const std::string& text) { _socket.write(asio::buffer(text)); }
    void Read() {
        // A read appends to the buffer, so without the clear each answer would be stored behind
        // all earlier ones.
        _buffer.clear();
        _socket.read(_buffer);
    }

private:
    asio::io_context _io;
    ssl::context _tls;
    // Three layers: next_layer() is the TLS stream and the lowest layer is the TCP socket. The
    // stream uses _io and _tls, so both are declared before it.
    websocket::stream<ssl::stream<asio::ip::tcp::socket>> _socket;
    beast::flat_buffer _buffer;
};

// Waits for the send coroutine to finish and rethrows what it threw. Call it from the benchmark
// thread: on the ui thread, get() would block the thread that has to run the coroutine.
void Send(Link& link, std::string text) {
    asio::co_spawn(link.ui.Context(), link.connector->SendMessage(std::move(text)), asio::use_future).get();
}

void BM_RoundTrip200B_Transport(benchmark::State& state) {
    auto& link = TheLink();
    const auto request = RoundTripRequest();
    for (auto _ : state) {
        // Taken before the send. Read afterwards, the counter might already include the answer,
        // and the loop would wait for one that never comes. With 7 before, the loop ends once it
        // loads 8.
        const int before = link.answerCount.load(std::memory_order_acquire);
        (void)link.connector->SendMessage(request);
        int now = before;
        while ((now = link.answerCount.load(std::memory_order_acquire)) == before) link.answerCount.wait(now);
    }
    // Drops the recorded requests so that they do not count towards a later benchmark's
    // WaitForReceived.
    link.service.ClearReceived();
}

void BM_RoundTrip200B_PlainBeast(benchmark::State& state) {
    auto& link = TheLink();
    // Connecting and both handshakes happen ahead of the loop and stay out of the measured time.
    PlainClient client(link);
    const auto request = RoundTripRequest();
    for (auto _ : state) {
        client.Write(request);
        client.Read();
    }
    link.service.ClearReceived();
}

constexpr int LinesPerBatch = 1000;

void BM_LogLines1KB_Transport(benchmark::State& state) {
    auto& link = TheLink();
    const auto line = LogLine();
    for (auto _ : state) {
        // 999 lines go out here and the awaited one below completes the 1000 that WaitForReceived
        // is given; the two counts must stay in step.
        for (int i = 0; i < LinesPerBatch - 1; ++i) (void)link.connector->SendMessage(line);
        Send(link, line);  // written once the last one is
        // The timed part ends with the last write, not with its arrival. The untimed wait lets the
        // whole batch arrive before the record is cleared, so no late line leaks into the next
        // count.
        state.PauseTiming();
        link.service.WaitForReceived(LinesPerBatch);
        link.service.ClearReceived();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * LinesPerBatch);
    // One iteration counts as 1000 * 1024 = 1,024,000 bytes of message text, without WebSocket or
    // TLS framing.
    state.SetBytesProcessed(state.iterations() * LinesPerBatch * static_cast<int64_t>(line.size()));
}

void BM_LogLines1KB_PlainBeast(benchmark::State& state) {
    auto& link = TheLink();
    PlainClient client(link);
    const auto line = LogLine();
    for (auto _ : state) {
        // Each write blocks until its line is handed to the socket, so the lines go out strictly
        // one after another.
        for (int i = 0; i < LinesPerBatch; ++i) client.Write(line);
        state.PauseTiming();
        link.service.WaitForReceived(LinesPerBatch);
        link.service.ClearReceived();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * LinesPerBatch);
    state.SetBytesProcessed(state.iterations() * LinesPerBatch * static_cast<int64_t>(line.size()));
}

void BM_Screenshot400KB_Transport(benchmark::State& state) {
    auto& link = TheLink();
    const auto text = ScreenshotSizedText();
    for (auto _ : state) {
        // One message is in flight per iteration, and the time covers its send up to completion of
        // the coroutine.
        Send(link, text);
        state.PauseTiming();
        link.service.WaitForReceived(1);
        link.service.ClearReceived();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_Screenshot400KB_PlainBeast(benchmark::State& state) {
    auto& link = TheLink();
    PlainClient client(link);
    const auto text = ScreenshotSizedText();
    for (auto _ : state) {
        client.Write(text);
        state.PauseTiming();
        link.service.WaitForReceived(1);
        link.service.ClearReceived();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// From the moment the service listens again to true on the connection state, with the production
// pause of 500 ms between attempts.
void BM_ReconnectAfterServiceReturns(benchmark::State& state) {
    auto& link = TheLink();
    for (auto _ : state) {
        // The listener goes first: with it still open, the connector could be back before the loop
        // below has seen the link down.
        link.service.StopListening();
        link.service.DropConnections();
        while (link.connected.load(std::memory_order_acquire) == 1) link.connected.wait(1);
        // Let the loop settle into its pause rhythm, so the figure covers a random point in it.
        std::this_thread::sleep_for(std::chrono::milliseconds(700 + 97 * (state.iterations() % 5)));
        // The clock starts just before listening resumes, so the figure holds the rest of the
        // current pause as well as the connect itself.
        const auto start = std::chrono::steady_clock::now();
        link.service.StartListening();
        while (link.connected.load(std::memory_order_acquire) == 0) link.connected.wait(0);
        // Hands over the measured span alone; dropping the link and the sleep are left out. The
        // registration needs UseManualTime for this value to be used.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// The sending and answering happen largely on other threads, so the CPU time of the benchmark
// thread would understate the cost; wall time covers it.
BENCHMARK(BM_RoundTrip200B_Transport)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTrip200B_PlainBeast)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogLines1KB_Transport)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogLines1KB_PlainBeast)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Screenshot400KB_Transport)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Screenshot400KB_PlainBeast)->UseRealTime()->Unit(benchmark::kMicrosecond);
// The count is fixed because an iteration sleeps for at least 700 ms that the manual time does not
// show, and a count chosen from that time could make the run very long.
BENCHMARK(BM_ReconnectAfterServiceReturns)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
