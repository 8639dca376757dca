/*
 * Pins down how telemetry gets sent, without using a network: what an HTTP answer means for a
 * batch, how long to wait before trying again, how a connection string becomes a configuration,
 * and how text, times and the device id end up in an item. The larger tests are tables whose rows
 * each go through one function, and a failure prints the row's text so that the broken case can be
 * found. The tests share no objects, but one of them changes a process-wide environment variable
 * for a moment.
 */
#include "Quelby.Kiosk.Shell/logging/EnvelopeSerializer.h"
#include "Quelby.Kiosk.Shell/logging/TelemetryConfiguration.h"
#include "Quelby.Kiosk.Shell/logging/TelemetryProperties.h"
#include "Quelby.Kiosk.Shell/logging/TransmissionPolicy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace Quelby::Kiosk::Shell::Logging {
namespace {

using namespace std::chrono_literals;
using Action = TransmissionDecision::Action;
using ::testing::ElementsAreArray;

TEST(TransmissionPolicy, DecidesFromTheAnswer) {
    struct Case {
        const char* shows;
        // Zero stands for a request that got no HTTP answer.
        long status;
        const char* body;
        Action action;
        // Filled for RetrySome only; RetryAll leaves it empty because the whole batch goes again.
        std::vector<std::size_t> retry;
    };
    // Codes are judged differently for a whole request and for one item. A 502 for the request
    // retries everything, but in the first partial row item 5 with 502 is left out, as is item 0
    // with 400, so 1, 2, 3 and 4 remain.
    const Case cases[] = {
        {"accepted", 200, "", Action::Done, {}},
        {"no answer at all", 0, "", Action::RetryAll, {}},
        {"throttled", 429, "", Action::RetryAll, {}},
        {"server unavailable", 503, "", Action::RetryAll, {}},
        {"bad gateway", 502, "", Action::RetryAll, {}},
        {"gateway time-out", 504, "", Action::RetryAll, {}},
        {"request time-out", 408, "", Action::RetryAll, {}},
        {"internal error", 500, "", Action::RetryAll, {}},
        {"bad request", 400, "", Action::Drop, {}},
        {"not found", 404, "", Action::Drop, {}},
        {"redirect is not followed", 307, "", Action::Drop, {}},
        {"partial: retryable items in index order, others left",
         206,
         R"({"errors":[{"index":4,"statusCode":503},{"index":0,"statusCode":400},{"index":2,"statusCode":408},
                       {"index":1,"statusCode":429},{"index":3,"statusCode":500},{"index":5,"statusCode":502}]})",
         Action::RetrySome,
         {1, 2, 3, 4}},
        {"partial: indices outside the batch and repeats ignored", 206,
         R"({"errors":[{"index":9,"statusCode":500},{"index":-1,"statusCode":500},{"index":1,"statusCode":500},{"index":1,"statusCode":500}]})",
         Action::RetrySome, {1}},
        {"partial: unreadable body re-sends nothing", 206, "not json", Action::RetrySome, {}},
        {"partial: odd members skipped", 206, R"({"errors":[{"index":"1","statusCode":500},7,{"index":2}]})",
         Action::RetrySome, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.shows);
        // The batch holds six items, so 0 to 5 are valid indices and the rows with 9 and -1 fall
        // outside it.
        const auto decision = TransmissionPolicy::Decide(row.status, row.body, 6);
        EXPECT_EQ(decision.What, row.action);
        // The matcher compares order too, so indices must come out ascending and without repeats,
        // whatever their order in the body.
        EXPECT_THAT(decision.RetryIndices, ElementsAreArray(row.retry));
    }
}

TEST(TransmissionPolicy, BackoffStartsAtTheFirstDelayGrowsAndStaysCapped) {
    // A fixed seed gives the same delays on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    // After one error the delay is exact, with no random part.
    EXPECT_EQ(TransmissionPolicy::BackoffDelay(1, 10s, 1h, random), 10s);
    std::chrono::milliseconds longest{0};
    // Forty errors go far past the cap: if the delay doubled each time, the tenth error would
    // already ask for 10 s * 512 = 5120 s, more than the hour allowed.
    for (int errors = 2; errors <= 40; ++errors) {
        for (int sample = 0; sample < 200; ++sample) {
            const auto delay = TransmissionPolicy::BackoffDelay(errors, 10s, 1h, random);
            ASSERT_GE(delay, 10s);
            ASSERT_LE(delay, 1h);
            longest = std::max(longest, delay);
        }
    }
    // A delay stuck at 10 s would satisfy both bounds above; this check is what demands growth.
    EXPECT_GT(longest, 30min);
}

TEST(TransmissionPolicy, ReadsRetryAfterAsSecondsOrDate) {
    const auto now = std::chrono::system_clock::from_time_t(784111747);  // Sun, 06 Nov 1994 08:49:07 GMT
    struct Case {
        const char* value;
        // No value means the header could not be used, which differs from a delay of zero. A past
        // date becomes zero, while a negative number is refused.
        std::optional<std::chrono::milliseconds> delay;
    };
    const Case cases[] = {
        {"5", 5s},
        {" 12\r\n", 12s},
        {"0", 0s},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 30s},
        {"Sun, 06 Nov 1994 08:00:00 GMT", 0s},  // already past
        {"-3", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(TransmissionPolicy::ParseRetryAfter(row.value, now), row.delay) << row.value;
    }
}

// Keys match in any letter case, blanks around keys and values are dropped, and unreadable parts
// are skipped. A missing or empty endpoint falls back to the public one, and a missing key stays
// empty.
TEST(TelemetryConfiguration, ReadsTheConnectionString) {
    struct Case {
        const char* connectionString;
        const char* endpoint;
        const char* key;
    };
    const Case cases[] = {
        {"InstrumentationKey=abc;IngestionEndpoint=https://west.example.test/", "https://west.example.test", "abc"},
        {"ingestionendpoint=http://127.0.0.1:9;INSTRUMENTATIONKEY=k", "http://127.0.0.1:9", "k"},
        {" InstrumentationKey = spaced ; IngestionEndpoint = http://localhost:1 ", "http://localhost:1", "spaced"},
        {"InstrumentationKey=only-key", "https://dc.services.visualstudio.com", "only-key"},
        {"garbage;;=;IngestionEndpoint=", "https://dc.services.visualstudio.com", ""},
        {"", "https://dc.services.visualstudio.com", ""},
    };
    for (const auto& row : cases) {
        const auto configuration = TelemetryConfiguration::FromConnectionString(row.connectionString);
        EXPECT_EQ(configuration.IngestionEndpoint, row.endpoint) << row.connectionString;
        EXPECT_EQ(configuration.InstrumentationKey, row.key) << row.connectionString;
    }
    // The endpoint loses its trailing slash, otherwise the joined address would contain two in a
    // row.
    EXPECT_EQ(TelemetryConfiguration::FromConnectionString("IngestionEndpoint=http://h/").TrackUrl(), "http://h/v2/track");

    // A default-constructed configuration carries the production limits, so changing one of them
    // has to be done here as well.
    const TelemetryConfiguration production;
    EXPECT_EQ(production.MaxBatchSize, 250u);
    EXPECT_EQ(production.MaxQueuedItems, 10000u);
    EXPECT_EQ(production.SendInterval, 15s);
    EXPECT_EQ(production.FirstRetryDelay, 10s);
    EXPECT_EQ(production.MaxRetryDelay, 1h);
}

TEST(TelemetryConfiguration, DefaultComesFromTheEnvironment) {
    ::setenv("APPLICATIONINSIGHTS_CONNECTION_STRING", "IngestionEndpoint=http://127.0.0.1:4000;InstrumentationKey=env", 1);
    // Must run while the variable is set. It is cleared before the checks so that later tests in
    // this process do not see it.
    const auto fromEnvironment = TelemetryConfiguration::CreateDefault();
    ::unsetenv("APPLICATIONINSIGHTS_CONNECTION_STRING");
    EXPECT_EQ(fromEnvironment.IngestionEndpoint, "http://127.0.0.1:4000");
    EXPECT_EQ(fromEnvironment.InstrumentationKey, "env");
    // Also shows that the environment is read on each call; a remembered first result would still
    // give port 4000.
    EXPECT_EQ(TelemetryConfiguration::CreateDefault().IngestionEndpoint, "https://dc.services.visualstudio.com");
}

TEST(EnvelopeText, KeepsValidUtf8AndCutsByUtf16Units) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    // The limit counts UTF-16 units: after "a" one unit is left of two, too few for a four-byte
    // character, which needs two. Each bad byte becomes its own U+FFFD, so the three surrogate
    // bytes give three. The literal "a\xFF" "b" is split because "b" would otherwise be read as
    // part of the hex escape.
    const Case cases[] = {
        {"plain", 10, "plain"},
        {"abcdef", 3, "abc"},
        {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},                      // two-byte characters count once
        {"\xF0\x9F\x8D\x94!", 2, "\xF0\x9F\x8D\x94"},             // a four-byte character counts twice
        {"a\xF0\x9F\x8D\x94", 2, "a"},                               // and is left out whole, not split
        {"a\xFF" "b", 10, "a\xEF\xBF\xBD" "b"},                    // stray byte
        {"\xC3", 10, "\xEF\xBF\xBD"},                               // cut sequence at the end
        {"\xC0\xAF", 10, "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong form
        {"\xED\xA0\x80", 10, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    for (const auto& row : cases) {
        EXPECT_EQ(EnvelopeSerializer::CleanText(row.in, row.max), row.out) << row.in;
    }
}

TEST(EnvelopeText, TimeIsUtcWithSevenFractionDigits) {
    // The 123456 microseconds fill six digits and the 700 nanoseconds supply the seventh, a 7.
    const auto time = std::chrono::system_clock::from_time_t(1798140600) + std::chrono::microseconds(123456) +
                      std::chrono::nanoseconds(700);
    EXPECT_EQ(EnvelopeSerializer::FormatTime(time), "2026-12-24T19:30:00.1234567Z");
}

TEST(TelemetryProperties, StampsTheDeviceIdOverAnyEarlierValue) {
    TelemetryItem item;
    item.Properties["DeviceId"] = "stale";
    item.Properties["Other"] = "kept";
    TelemetryProperties("kiosk-9").Initialize(item);
    // Comparing the whole map also catches properties added or lost by accident.
    EXPECT_EQ(item.Properties, (std::map<std::string, std::string>{{"DeviceId", "kiosk-9"}, {"Other", "kept"}}));
    EXPECT_EQ(TelemetryProperties::DeviceIdKey, "DeviceId");
}

}  // namespace
}  // namespace Quelby::Kiosk::Shell::Logging
