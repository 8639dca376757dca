#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "Quelby.Kiosk.Shell/logging/ApplicationInsightsLogger.h"
#include "Quelby.Kiosk.Shell/logging/TelemetryClient.h"
#include "tests/logging/HttpSink.h"
#include "tests/logging/TestTelemetry.h"
#include "tests/soak/ProcessFigures.h"

namespace Quelby::Kiosk::Tests {
namespace {

using namespace Shell::Logging;
using Shell::Logging::Testing::HttpSink;

// A million lines while the ingestion endpoint does not answer, then it comes back: the queue stays
// within its bound, and what it kept (the newest lines) is delivered once each.
TEST(TelemetrySoak, AMillionLinesWhileTheSinkIsDownThenTheQueuesLastItemsOnce) {
    const std::size_t lines = SoakScaled(1'000'000);
    HttpSink sink;
    sink.SetStalled(true);
    auto configuration = Testing::TestConfiguration(sink);
    configuration.RequestTimeout = std::chrono::milliseconds(200);
    configuration.SendInterval = std::chrono::milliseconds(50);
    const std::size_t bound = configuration.MaxQueuedItems;
    auto client = std::make_shared<TelemetryClient>(configuration);
    ApplicationInsightsLogger logger(client);
    const std::size_t residentBefore = ResidentBytes();
    std::size_t residentPeak = residentBefore;

    for (std::size_t i = 0; i < lines; ++i) {
        logger.LogInfo("line " + std::to_string(i));
        if (i % 100'000 == 0) residentPeak = std::max(residentPeak, ResidentBytes());
        ASSERT_LE(client->QueuedCount(), bound);
    }
    residentPeak = std::max(residentPeak, ResidentBytes());
    sink.SetStalled(false);
    ASSERT_TRUE(client->Flush());

    std::map<std::size_t, int> delivered;
    std::size_t dropReports = 0;
    for (const auto& envelope : sink.Envelopes()) {
        const std::string message = Testing::MessageOf(envelope);
        if (message.starts_with("line ")) {
            ++delivered[std::stoul(message.substr(5))];
        } else if (message.starts_with("Telemetry items dropped")) {
            ++dropReports;
        }
    }
    std::printf("lines %zu with the sink down: %zu delivered after it came back, %zu drop reports; resident +%.1f MB "
                "at the peak\n",
                lines, delivered.size(), dropReports, (residentPeak - residentBefore) / 1e6);
    for (const auto& [line, times] : delivered) EXPECT_EQ(times, 1) << "line " << line;
    // The newest lines, all but those of a batch that was in flight when the sink stalled.
    for (std::size_t line = lines - (bound - configuration.MaxBatchSize); line < lines; ++line)
        EXPECT_EQ(delivered.count(line), 1u) << "line " << line;
    EXPECT_LE(delivered.size(), bound);
    EXPECT_GE(dropReports, 1u);
    EXPECT_LT(residentPeak - residentBefore, 64u * 1024 * 1024);
}

}  // namespace
}  // namespace Quelby::Kiosk::Tests
