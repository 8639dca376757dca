/*
 * Drives the telemetry client over real HTTP and checks what reaches the sink: the form and size
 * limits of envelopes, batching, retries, the bounded queue, items held for want of a key, and the
 * last send at shutdown. Tracking puts an item in a queue, and a full batch, the timer, a retry,
 * Flush or shutdown sends it on. Flush returns false while items remain, which several tests rely
 * on. Where the client sends in the background, a test waits for the request at the sink and then
 * polls the queue count, since the client handles the answer later than the sink records the
 * request.
 */
#include "Quelby.Kiosk.Shell/logging/TelemetryClient.h"

#include "tests/logging/HttpSink.h"
#include "tests/logging/TestTelemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace Quelby::Kiosk::Shell::Logging::Testing {
namespace {

using ::testing::ElementsAre;
namespace json = boost::json;

namespace kiosk_errors {
// The nested namespace makes the expected typeName show that the whole qualified name is reported.
struct PaymentTerminalTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace kiosk_errors

// Keeps the order within the batch, which the batching and retry tests compare.
std::vector<std::string> MessagesOf(const HttpSink::Request& request) {
    std::vector<std::string> messages;
    const auto batch = json::parse(request.Body);
    for (const auto& envelope : batch.as_array()) messages.push_back(MessageOf(envelope.as_object()));
    return messages;
}

std::string HostName() {
    char name[256] = {};
    // The buffer starts zeroed and its last byte is held back, so the name is terminated even if
    // it is cut.
    gethostname(name, sizeof name - 1);
    return name;
}

TEST(TelemetryEnvelopes, TraceAndExceptionAsTheIngestionEndpointExpectsThem) {
    HttpSink sink;
    TelemetryClient client(TestConfiguration(sink, "0a1b2c3d-0000-4e5f-8a9b-0123456789ab"));
    client.SetContextProperty("LoggerName", "Quelby.Kiosk.Shell");
    client.SetSessionId("5f0c9c62-1d7e-4a4b-9d0e-6b1f8c3a2e71");
    client.TrackTrace("Got settings", SeverityLevel::Information);
    const kiosk_errors::PaymentTerminalTimeout error("terminal did not answer");
    // Passed as the base class, yet the expected typeName is the derived one, so the name has to
    // come from the object's dynamic type.
    client.TrackException(static_cast<const std::exception&>(error), SeverityLevel::Error);
    ASSERT_TRUE(client.Flush());

    const auto requests = sink.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Target, "/v2/track");
    EXPECT_EQ(requests[0].ContentType, "application/json");

    auto sent = json::parse(requests[0].Body).as_array();
    ASSERT_EQ(sent.size(), 2u);
    for (auto& envelope : sent) {
        const auto time = std::string(envelope.at("time").as_string());
        EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z)"))) << time;
        // The time differs on each run, so its format is checked, with seven fractional digits and
        // a final Z, and it is removed before the exact comparison.
        envelope.as_object().erase("time");
    }
    const json::object tags{
        {"ai.session.id", "5f0c9c62-1d7e-4a4b-9d0e-6b1f8c3a2e71"},
        {"ai.cloud.roleInstance", HostName()},
        {"ai.internal.sdkVersion", "kiosk-cpp:1.0.0"},
    };
    const auto expected = json::parse(R"([
      {"ver":1,"name":"Microsoft.ApplicationInsights.0a1b2c3d00004e5f8a9b0123456789ab.Message","sampleRate":100,
       "iKey":"0a1b2c3d-0000-4e5f-8a9b-0123456789ab","tags":{},
       "data":{"baseType":"MessageData","baseData":{"ver":2,"message":"Got settings","severityLevel":1,
               "properties":{"LoggerName":"Quelby.Kiosk.Shell"}}}},
      {"ver":1,"name":"Microsoft.ApplicationInsights.0a1b2c3d00004e5f8a9b0123456789ab.Exception","sampleRate":100,
       "iKey":"0a1b2c3d-0000-4e5f-8a9b-0123456789ab","tags":{},
       "data":{"baseType":"ExceptionData","baseData":{"ver":2,
               "exceptions":[{"typeName":"Quelby::Kiosk::Shell::Logging::Testing::(anonymous namespace)::kiosk_errors::PaymentTerminalTimeout",
                              "message":"terminal did not answer","hasFullStack":false}],
               "severityLevel":3,"properties":{"LoggerName":"Quelby.Kiosk.Shell"}}}}
    ])");
    auto expectedWithTags = expected.as_array();
    // The tags contain the host name, known only at run time, so the expected text leaves them
    // empty and they are filled in here.
    for (auto& envelope : expectedWithTags) envelope.as_object()["tags"] = tags;
    // Comparing JSON objects ignores the order of keys, but one extra or missing field fails.
    EXPECT_EQ(sent, expectedWithTags) << json::serialize(sent);
}

TEST(TelemetryEnvelopes, LongAndMalformedTextsStillMakeAValidBatch) {
    HttpSink sink;
    TelemetryClient client(TestConfiguration(sink));
    client.TrackTrace(std::string(40000, 'x'), SeverityLevel::Information);
    client.TrackTrace("scanner sent \xff\xfe garbage", SeverityLevel::Warning);
    ASSERT_TRUE(client.Flush());

    const auto envelopes = sink.Envelopes();
    ASSERT_EQ(envelopes.size(), 2u);
    // A message is cut to 32768 characters: of the 40000 sent, the last 7232 are gone.
    EXPECT_EQ(MessageOf(envelopes[0]), std::string(32768, 'x'));
    // Each invalid byte becomes one replacement character, EF BF BD in UTF-8. Left as they were,
    // the two bytes would make the JSON of the whole batch invalid.
    EXPECT_EQ(MessageOf(envelopes[1]), "scanner sent \xEF\xBF\xBD\xEF\xBF\xBD garbage");
}

// Length as the endpoint counts it: UTF-16 code units.
std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of the form 10xxxxxx continue a character and add nothing. A lead byte from F0 up
        // starts a four-byte character, which takes two units in UTF-16; other lead bytes count
        // one. So F0 9F 8D 94 counts 2 and an ASCII letter 1.
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The template arguments only make the demangled type name longer; the type does not use them.
template <typename...>
struct TaggedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The endpoint rejects a whole item with a field beyond its limit; every field arrives cut instead.
TEST(TelemetryEnvelopes, EveryFieldIsCutToTheEndpointsLimitAndTheItemStillGoes) {
    HttpSink sink;
    TelemetryClient client(TestConfiguration(sink));
    client.SetContextProperty("DeviceId", std::string(10000, 'd'));
    client.SetContextProperty("VersionNumber", "Win10 " + std::string(9000, '9'));
    client.SetContextProperty(std::string(200, 'k'), "long key");
    client.SetSessionId(std::string(100, 's'));
    // The last character, two UTF-16 units, would cross the limit: it goes whole.
    client.TrackTrace(std::string(32767, 'm') + "\xF0\x9F\x8D\x94", SeverityLevel::Information);
    // A type name of well over a thousand characters (the demangler takes no longer sequences).
    using Sequence = std::make_integer_sequence<int, 100>;
    const TaggedError<Sequence, Sequence, Sequence, Sequence> error("long type");
    client.TrackException(static_cast<const std::exception&>(error), SeverityLevel::Error);
    ASSERT_TRUE(client.Flush());

    const auto envelopes = sink.Envelopes();
    ASSERT_EQ(envelopes.size(), 2u);
    // 32767 units plus the pair make 32769, one over the limit of 32768. Keeping half of the pair
    // would leave a broken character, so the message ends one unit short of the limit.
    EXPECT_EQ(MessageOf(envelopes[0]), std::string(32767, 'm'));
    const auto& typeName = BaseData(envelopes[1]).at("exceptions").at(0).at("typeName").as_string();
    // Only the length and the beginning are checked, because the rest of the spelling depends on
    // the demangler.
    EXPECT_EQ(Utf16Length(typeName), 1024u);
    EXPECT_TRUE(typeName.starts_with("Quelby::Kiosk::Shell::Logging::Testing::")) << typeName;
    for (const auto& envelope : envelopes) {
        const auto& properties = BaseData(envelope).at("properties").as_object();
        EXPECT_EQ(properties.at("DeviceId").as_string(), std::string(8192, 'd'));
        // The limit covers the whole value: the 6 characters of the prefix and 8186 nines make
        // 8192.
        EXPECT_EQ(properties.at("VersionNumber").as_string(), "Win10 " + std::string(8186, '9'));
        // The property's name is cut as well, from 200 to 150 characters, and keeps its value.
        EXPECT_EQ(properties.at(std::string(150, 'k')).as_string(), "long key");
        EXPECT_EQ(envelope.at("tags").at("ai.session.id").as_string(), std::string(64, 's'));
    }
}

TEST(TelemetryBatching, AFullBatchIsSentAtOnceAndTheRestWaits) {
    HttpSink sink;
    TelemetryClient client(TestConfiguration(sink));  // no timer sends
    // One more than a full batch of 250: the 250th item sets off a send without Flush, and item
    // 250 is left over.
    for (int i = 0; i < 251; ++i) client.TrackTrace("item " + std::to_string(i), SeverityLevel::Information);

    ASSERT_TRUE(sink.WaitForRequests(1));
    // The sink records the request before the client has dealt with the answer, so the count is
    // polled rather than read once.
    ASSERT_TRUE(Eventually([&] { return client.QueuedCount() == 1; }));
    const auto first = MessagesOf(sink.Requests()[0]);
    ASSERT_EQ(first.size(), 250u);
    EXPECT_EQ(first.front(), "item 0");
    EXPECT_EQ(first.back(), "item 249");

    ASSERT_TRUE(client.Flush());
    const auto requests = sink.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(MessagesOf(requests[1]), ElementsAre("item 250"));
}

TEST(TelemetryBatching, TheIntervalSendsWhatIsQueued) {
    HttpSink sink;
    auto configuration = TestConfiguration(sink);
    configuration.SendInterval = 50ms;
    TelemetryClient client(configuration);
    client.TrackTrace("waits for the timer", SeverityLevel::Information);
    // Nothing calls Flush and one item is far from a full batch, so only the timer can have sent
    // it.
    ASSERT_TRUE(sink.WaitForRequests(1));
    EXPECT_THAT(MessagesOf(sink.Requests()[0]), ElementsAre("waits for the timer"));
}

TEST(TelemetryRetries, PartialSuccessResendsOnlyTheRetryableItems) {
    HttpSink sink;
    // Each index is a position in the batch, so index 3 is m3. Here 500, 429, 503 and 408 mark
    // items to resend, while 400, 502 and 439 are final. m0 has no error and counts as delivered.
    sink.PushResponse({206,
                       R"({"itemsReceived":8,"itemsAccepted":2,"errors":[
                            {"index":1,"statusCode":500,"message":"Internal"},
                            {"index":2,"statusCode":400,"message":"Bad field"},
                            {"index":3,"statusCode":429,"message":"Throttled"},
                            {"index":4,"statusCode":503,"message":"Unavailable"},
                            {"index":5,"statusCode":408,"message":"Timeout"},
                            {"index":6,"statusCode":502,"message":"Not in the retry list"},
                            {"index":7,"statusCode":439,"message":"Over quota"}]})",
                       {}});
    TelemetryClient client(TestConfiguration(sink));
    // Eight items stay below a full batch, so they wait for Flush and go in one request, which
    // keeps index and message number equal.
    for (int i = 0; i < 8; ++i) client.TrackTrace("m" + std::to_string(i), SeverityLevel::Information);

    EXPECT_FALSE(client.Flush());  // some items wait for a retry
    // Nothing flushes again: the client sends the second request by itself once the retry delay is
    // over.
    ASSERT_TRUE(sink.WaitForRequests(2));
    ASSERT_TRUE(Eventually([&] { return client.QueuedCount() == 0; }));
    const auto requests = sink.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(MessagesOf(requests[1]), ElementsAre("m1", "m3", "m4", "m5"));
}

TEST(TelemetryRetries, TransientAnswersRetryTheBatchAndOthersDropIt) {
    struct Case {
        unsigned status;
        const char* retryAfter;
        bool retried;
    };
    // These are statuses of the whole answer. 502 is retried here, although 502 for a single item
    // in a partial success is not.
    const Case cases[] = {
        {408, "", true}, {429, "1", true}, {500, "", true}, {502, "", true},
        {503, "", true}, {504, "", true},  {400, "", false}, {403, "", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.status);
        HttpSink sink;
        // Only the first answer is scripted, so the request after it gets the sink's default 200.
        sink.PushResponse({row.status, "", row.retryAfter});
        auto configuration = TestConfiguration(sink);
        if (*row.retryAfter != '\0') {
            // With a Retry-After the wait comes from the answer: the default back-off would outlast the test.
            configuration.FirstRetryDelay = std::chrono::hours(1);
        } else {
            // Long enough that the retry cannot land before Flush has read what is left, on a busy machine.
            configuration.FirstRetryDelay = configuration.MaxRetryDelay = 500ms;
        }
        TelemetryClient client(configuration);
        client.TrackTrace("first", SeverityLevel::Information);

        // Flush does not wait for the retry: it returns false when the batch is kept for later,
        // and true when it was dropped, since nothing is left then.
        EXPECT_EQ(client.Flush(), !row.retried);
        if (row.retried) {
            ASSERT_TRUE(sink.WaitForRequests(2));
            ASSERT_TRUE(Eventually([&] { return client.QueuedCount() == 0; }));
            EXPECT_THAT(MessagesOf(sink.Requests()[1]), ElementsAre("first"));
        } else {
            // A second item shows that the first was dropped: had it been kept, it would turn up
            // in the next request too.
            client.TrackTrace("second", SeverityLevel::Information);
            ASSERT_TRUE(client.Flush());
            ASSERT_EQ(sink.Requests().size(), 2u);
            EXPECT_THAT(MessagesOf(sink.Requests()[1]), ElementsAre("second"));
        }
    }
}

TEST(TelemetryBound, ASinkThatNeverAnswersKeepsTheQueueBoundedAndTheDropsAreReported) {
    HttpSink sink;
    sink.SetStalled(true);
    auto configuration = TestConfiguration(sink);
    configuration.RequestTimeout = 300ms;
    configuration.FirstRetryDelay = 10ms;
    configuration.MaxRetryDelay = 50ms;
    TelemetryClient client(configuration);

    constexpr int tracked = 12000;
    std::size_t mostQueued = 0;
    // The count is read after each item, so that even a brief rise above the limit would show.
    for (int i = 0; i < tracked; ++i) {
        client.TrackTrace("n" + std::to_string(i), SeverityLevel::Information);
        mostQueued = std::max(mostQueued, client.QueuedCount());
    }
    // The queue holds at most 10000 items. With 12000 tracked and none answered, at least 2000
    // must be dropped.
    EXPECT_EQ(mostQueued, 10000u);
    EXPECT_GE(client.DroppedCount(), 2000u);
    ASSERT_TRUE(sink.WaitForRequests(1));

    sink.SetStalled(false);
    // A single Flush may leave items behind, for instance when a request from the stalled time has
    // yet to time out, so it is repeated until the queue is empty.
    ASSERT_TRUE(Eventually([&] {
        client.Flush();
        return client.QueuedCount() == 0;
    }));
    const std::regex report("Telemetry items dropped because the queue was full: (\\d+)");
    std::uint64_t reportedDrops = 0;
    for (const auto& envelope : sink.Envelopes()) {
        std::smatch match;
        // match refers into this string, so it needs a variable that lives as long as match does.
        const auto message = MessageOf(envelope);
        // Drops may be reported in several items, so their numbers are added up.
        if (std::regex_match(message, match, report)) reportedDrops += std::stoull(match[1]);
    }
    EXPECT_GT(reportedDrops, 0u);

    std::set<std::string> delivered;
    std::size_t deliveredEnvelopes = 0;
    for (const auto& envelope : sink.Envelopes()) {
        const auto message = MessageOf(envelope);
        // Tracked texts start with n and the report with T, so reports are not counted as
        // deliveries.
        if (message.starts_with("n")) {
            delivered.insert(message);
            ++deliveredEnvelopes;
        }
    }
    EXPECT_EQ(deliveredEnvelopes, delivered.size()) << "an answered item was sent again";
    // Each tracked item was either delivered or counted in a report: with 2000 reported, 10000
    // different messages must have arrived.
    EXPECT_EQ(delivered.size() + reportedDrops, static_cast<std::size_t>(tracked));
    // Reporting the drops takes them off the counter.
    EXPECT_EQ(client.DroppedCount(), 0u);
}

TEST(TelemetryKey, ItemsTrackedBeforeTheKeyAreHeldAndSentWithIt) {
    HttpSink sink;
    auto configuration = TestConfiguration(sink);
    configuration.InstrumentationKey.clear();
    TelemetryClient client(configuration);
    client.TrackTrace("early 1", SeverityLevel::Information);
    client.TrackTrace("early 2", SeverityLevel::Warning);

    // Without a key Flush fails and makes no request, and the items stay queued.
    EXPECT_FALSE(client.Flush());
    EXPECT_TRUE(sink.Requests().empty());

    client.SetInstrumentationKey("late-key");
    ASSERT_TRUE(client.Flush());
    const auto envelopes = sink.Envelopes();
    ASSERT_EQ(envelopes.size(), 2u);
    for (const auto& envelope : envelopes) {
        EXPECT_EQ(envelope.at("iKey"), "late-key");
        // The key goes into the name without its dash, so late-key becomes latekey.
        EXPECT_EQ(envelope.at("name"), "Microsoft.ApplicationInsights.latekey.Message");
    }
}

TEST(TelemetryShutdown, WhatIsLeftIsSentAndADeadSinkCannotHoldTheEnd) {
    HttpSink sink;
    {
        // Nothing calls Flush here, so the destructor has to send the item and wait for the
        // answer; the request is checked right after the block.
        TelemetryClient client(TestConfiguration(sink));
        client.TrackTrace("last words", SeverityLevel::Error);
    }
    ASSERT_EQ(sink.Requests().size(), 1u);
    EXPECT_THAT(MessagesOf(sink.Requests()[0]), ElementsAre("last words"));

    sink.SetStalled(true);
    auto configuration = TestConfiguration(sink);
    configuration.FlushTimeout = 200ms;  // far below the request time-out
    TelemetryClient client(configuration);
    client.TrackTrace("never answered", SeverityLevel::Error);
    // Returns once the 200 ms flush time-out is over. The destructor runs later on the same
    // client, so ending it twice has to work.
    client.Shutdown();
    // The unanswered item still counts as queued; giving up does not remove it.
    EXPECT_EQ(client.QueuedCount(), 1u);
}

}  // namespace
}  // namespace Quelby::Kiosk::Shell::Logging::Testing
