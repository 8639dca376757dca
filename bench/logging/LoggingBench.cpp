// Cost of one log call as the calling thread sees it, beside spdlog's asynchronous logger.
// Prints p50/p99/p99.9 over a million calls from four threads, then runs the mean-cost benchmarks.
#include "Quelby.Kiosk.Shell/logging/ApplicationInsightsLogger.h"
#include "tests/logging/HttpSink.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace Quelby::Kiosk::Shell::Logging;
using Clock = std::chrono::steady_clock;

constexpr int ThreadCount = 4;
constexpr int CallsPerThread = 250000;
const std::string Line = "Order 4711 handed to the kitchen printer after payment";

class NoOpMirror final : public ILogMirror {
public:
    void LogInfo(std::string message) noexcept override { benchmark::DoNotOptimize(message.data()); }
    void LogWarning(std::string message) noexcept override { benchmark::DoNotOptimize(message.data()); }
    void LogError(std::string message) noexcept override { benchmark::DoNotOptimize(message.data()); }
};

std::string ClosedPortEndpoint() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    acceptor.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

std::shared_ptr<TelemetryClient> ClientFor(const std::string& endpoint) {
    auto configuration = TelemetryConfiguration::FromConnectionString("InstrumentationKey=bench-key;IngestionEndpoint=" + endpoint);
    return std::make_shared<TelemetryClient>(configuration);
}

void Percentiles(const char* name, const std::function<void()>& call) {
    std::vector<std::vector<std::uint32_t>> latencies(ThreadCount, std::vector<std::uint32_t>(CallsPerThread));
    std::barrier start(ThreadCount);
    std::vector<std::thread> threads;
    const auto began = Clock::now();
    for (int t = 0; t < ThreadCount; ++t) {
        threads.emplace_back([&, t] {
            auto& mine = latencies[t];
            start.arrive_and_wait();
            for (int i = 0; i < CallsPerThread; ++i) {
                const auto before = Clock::now();
                call();
                const auto after = Clock::now();
                mine[i] = static_cast<std::uint32_t>(
                    std::min<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(after - before).count(), UINT32_MAX));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto elapsed = std::chrono::duration<double>(Clock::now() - began).count();

    std::vector<std::uint32_t> all;
    all.reserve(static_cast<std::size_t>(ThreadCount) * CallsPerThread);
    for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    const auto at = [&](double q) { return all[static_cast<std::size_t>(q * static_cast<double>(all.size() - 1))]; };
    std::printf("%-48s p50 %6u ns  p99 %7u ns  p99.9 %8u ns  p99.99 %8u ns  max %9u ns  (%.2f M calls/s)\n", name,
                at(0.50), at(0.99), at(0.999), at(0.9999), all.back(), static_cast<double>(all.size()) / elapsed / 1e6);
}

void PercentileRuns() {
    std::printf("One call, %d threads x %d calls\n", ThreadCount, CallsPerThread);
    {
        spdlog::init_thread_pool(8192, 1);
        auto sink = std::make_shared<spdlog::sinks::null_sink_mt>();
        auto logger = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                             spdlog::async_overflow_policy::block);
        Percentiles("spdlog async_logger, null sink (baseline)", [&] { logger->info(Line); });
        spdlog::shutdown();
    }
    {
        Quelby::Kiosk::Shell::Logging::Testing::HttpSink sink;
        auto client = ClientFor(sink.Endpoint());
        ApplicationInsightsLogger logger(client);
        NoOpMirror mirror;
        logger.SetMirror(&mirror);
        Percentiles("LogInfo, telemetry + no-op mirror, sink up", [&] { logger.LogInfo(Line); });
        std::printf("%-48s queued %zu, dropped %llu, POSTs %zu\n", "", client->QueuedCount(),
                    static_cast<unsigned long long>(client->DroppedCount()), sink.Requests().size());
    }
    {
        // Where the time of a call goes: the parts of LogInfo one by one.
        Quelby::Kiosk::Shell::Logging::Testing::HttpSink sink;
        auto client = ClientFor(sink.Endpoint());
        Percentiles("  part: string copy + item allocation + free", [&] {
            auto item = std::make_unique<TelemetryItem>();
            item->Message = Line;
            benchmark::DoNotOptimize(item.get());
        });
        Percentiles("  part: TrackTrace (item + clock + queue)", [&] { client->TrackTrace(Line, SeverityLevel::Information); });
        ApplicationInsightsLogger logger(client);
        NoOpMirror mirror;
        logger.SetMirror(&mirror);
        logger.SetLogLevel(static_cast<LogLevel>(9));
        Percentiles("  part: LogInfo below the minimum (mirror only)", [&] { logger.LogInfo(Line); });
    }
    {
        Quelby::Kiosk::Shell::Logging::Testing::HttpSink sink;
        sink.SetStalled(true);
        auto client = ClientFor(sink.Endpoint());
        ApplicationInsightsLogger logger(client);
        NoOpMirror mirror;
        logger.SetMirror(&mirror);
        Percentiles("LogInfo, telemetry + no-op mirror, sink hanging", [&] { logger.LogInfo(Line); });
        std::printf("%-48s queued %zu, dropped %llu\n", "", client->QueuedCount(),
                    static_cast<unsigned long long>(client->DroppedCount()));
        sink.SetStalled(false);
    }
    {
        auto client = ClientFor(ClosedPortEndpoint());
        ApplicationInsightsLogger logger(client);
        NoOpMirror mirror;
        logger.SetMirror(&mirror);
        Percentiles("LogInfo, telemetry + no-op mirror, sink down", [&] { logger.LogInfo(Line); });
        std::printf("%-48s queued %zu, dropped %llu\n", "", client->QueuedCount(),
                    static_cast<unsigned long long>(client->DroppedCount()));
        // Ending while the endpoint refuses must stay within the flush bound.
        const auto before = Clock::now();
        client->Shutdown();
        std::printf("%-48s shutdown took %.0f ms\n", "",
                    std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    std::fflush(stdout);
}

void BM_LogInfo(benchmark::State& state) {
    static Quelby::Kiosk::Shell::Logging::Testing::HttpSink* sink = nullptr;
    static ApplicationInsightsLogger* logger = nullptr;
    static NoOpMirror mirror;
    if (state.thread_index() == 0 && logger == nullptr) {
        sink = new Quelby::Kiosk::Shell::Logging::Testing::HttpSink();
        logger = new ApplicationInsightsLogger(ClientFor(sink->Endpoint()));
        logger->SetMirror(&mirror);
    }
    for (auto _ : state) logger->LogInfo(Line);
}
BENCHMARK(BM_LogInfo)->Threads(1)->Threads(ThreadCount)->UseRealTime();

void BM_SpdlogAsync(benchmark::State& state) {
    static std::shared_ptr<spdlog::async_logger> logger;
    if (state.thread_index() == 0 && !logger) {
        spdlog::init_thread_pool(8192, 1);
        logger = std::make_shared<spdlog::async_logger>("mean", std::make_shared<spdlog::sinks::null_sink_mt>(),
                                                        spdlog::thread_pool(), spdlog::async_overflow_policy::block);
    }
    for (auto _ : state) logger->info(Line);
}
BENCHMARK(BM_SpdlogAsync)->Threads(1)->Threads(ThreadCount)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    PercentileRuns();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
