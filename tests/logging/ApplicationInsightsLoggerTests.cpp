/*
 * Logs through the logger into a real telemetry client that posts to a local HTTP sink, and checks
 * both outputs: the envelopes the sink received and the lines the mirror recorded. Telemetry
 * leaves from a queue, so a test flushes the client before it reads the sink, whereas the mirror
 * can be read as soon as the log call returns. Level filtering, context properties, key changes
 * and attaching or detaching the mirror are covered. So are the order of queueing and mirroring,
 * and logging from several threads while the settings change.
 */
#include "Quelby.Kiosk.Shell/logging/ApplicationInsightsLogger.h"

#include "tests/logging/CapturingMirror.h"
#include "tests/logging/HttpSink.h"
#include "tests/logging/TestTelemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

namespace Quelby::Kiosk::Shell::Logging::Testing {
namespace {

using ::testing::ElementsAre;

// An exception type of the tests' own, used to reach the overloads that take an exception. Those
// make ExceptionData items, where the text overloads make MessageData.
struct ReceiptPrinterOffline : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// WarningObject and ErrorObject stand for the exception overloads, so a table row can choose an
// overload as plain data.
enum class Call { Debug, Info, Warning, Error, WarningObject, ErrorObject };

void Invoke(ApplicationInsightsLogger& logger, Call call, const std::string& text) {
    switch (call) {
    case Call::Debug: logger.LogDebug(text); break;
    case Call::Info: logger.LogInfo(text); break;
    case Call::Warning: logger.LogWarning(text); break;
    case Call::Error: logger.LogError(text); break;
    case Call::WarningObject: logger.LogWarning(ReceiptPrinterOffline(text)); break;
    case Call::ErrorObject: logger.LogError(ReceiptPrinterOffline(text)); break;
    }
}

// Members are destroyed in reverse order, so the sink outlives the logger and the client, and
// whatever the client still sends at its end finds a server.
struct LoggerFixture : ::testing::Test {
    HttpSink sink;
    std::shared_ptr<TelemetryClient> client = std::make_shared<TelemetryClient>(TestConfiguration(sink));
    ApplicationInsightsLogger logger{client};
    CapturingMirror mirror;

    // Flushes first, so that everything queued has reached the sink. The result is keyed by
    // message text and emplace keeps the first of two equal keys, so a test that counts entries
    // must log distinct texts.
    std::map<std::string, boost::json::object> SentByMessage() {
        EXPECT_TRUE(client->Flush());
        std::map<std::string, boost::json::object> sent;
        for (const auto& envelope : sink.Envelopes()) sent.emplace(MessageOf(envelope), envelope);
        return sent;
    }
};

TEST_F(LoggerFixture, LevelsDecideTelemetryWhileTheMirrorGetsEveryLineWithItsWord) {
    struct Case {
        const char* shows;
        std::optional<int> minimum;  // none: the default minimum
        Call call;
        const char* baseType;        // nullptr: nothing reaches telemetry
        // Compared only when baseType is set; the zeros in the dropped rows mean nothing.
        int severity;
        // The mirror has no word for debug, so a debug line arrives as Info. Lines below the
        // minimum are mirrored as well.
        const char* word;
    };
    // Cases that rely on the default minimum come first, before any SetLogLevel.
    const Case cases[] = {
        {"debug stays out by default", std::nullopt, Call::Debug, nullptr, 0, "Info"},
        {"info passes by default", std::nullopt, Call::Info, "MessageData", 1, "Info"},
        {"warning trace", std::nullopt, Call::Warning, "MessageData", 2, "Warning"},
        {"error trace", std::nullopt, Call::Error, "MessageData", 3, "Error"},
        {"error object", std::nullopt, Call::ErrorObject, "ExceptionData", 3, "Error"},
        {"warning object", std::nullopt, Call::WarningObject, "ExceptionData", 2, "Warning"},
        {"minimum Error drops a warning", 3, Call::Warning, nullptr, 0, "Warning"},
        {"minimum Error drops a warning object", 3, Call::WarningObject, nullptr, 0, "Warning"},
        {"minimum Warning drops info", 2, Call::Info, nullptr, 0, "Info"},
        {"minimum Debug lets debug through as Verbose", 0, Call::Debug, "MessageData", 0, "Info"},
        {"a minimum above Error lets nothing through", 4, Call::Error, nullptr, 0, "Error"},
        {"... not even an error object", 4, Call::ErrorObject, nullptr, 0, "Error"},
        {"a minimum below Debug lets debug through", -1, Call::Debug, "MessageData", 0, "Info"},
    };

    logger.SetMirror(&mirror);
    std::vector<CapturingMirror::Line> expectedLines;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A minimum stays in force for later rows because they share the logger, so each row after
        // the default group gives its own.
        if (cases[i].minimum) logger.SetLogLevel(static_cast<LogLevel>(*cases[i].minimum));
        // The row number makes each text unique, which is how an envelope is matched to its row
        // later, whichever batch carried it.
        const auto text = "line " + std::to_string(i);
        Invoke(logger, cases[i].call, text);
        expectedLines.push_back({cases[i].word, text});
    }

    EXPECT_EQ(mirror.Lines(), expectedLines);
    const auto sent = SentByMessage();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].shows);
        const auto found = sent.find("line " + std::to_string(i));
        if (cases[i].baseType == nullptr) {
            EXPECT_EQ(found, sent.end());
            continue;
        }
        ASSERT_NE(found, sent.end());
        EXPECT_EQ(found->second.at("data").at("baseType"), cases[i].baseType);
        EXPECT_EQ(BaseData(found->second).at("severityLevel"), cases[i].severity);
    }
    // Seven rows name a base type: five under the default minimum, one at 0 and one at -1. The
    // total catches an envelope whose text belongs to no row.
    EXPECT_EQ(sent.size(), 7u);
}

// 4 and -1 lie outside the range from Debug to Error, 0 to 3. They are not clamped to the nearest
// level: 4 gives Verbose, not Error.
TEST(SeverityMapping, FollowsTheLevelAndFallsBackToVerbose) {
    const std::pair<int, SeverityLevel> cases[] = {
        {0, SeverityLevel::Verbose}, {1, SeverityLevel::Information}, {2, SeverityLevel::Warning},
        {3, SeverityLevel::Error},   {4, SeverityLevel::Verbose},     {-1, SeverityLevel::Verbose},
    };
    for (const auto& [level, severity] : cases) {
        EXPECT_EQ(ApplicationInsightsLogger::getSeverityLevel(static_cast<LogLevel>(level)), severity) << level;
    }
}

TEST_F(LoggerFixture, ContextPropertiesBeforeAndAfterThePageSetUp) {
    logger.LogInfo("before set-up");
    // Sends the first item before any setter runs. Items take the key in force when they are sent,
    // so left in the queue it could go out under the later key.
    ASSERT_TRUE(client->Flush());
    logger.SetDeviceId("kiosk-0042");
    logger.SetVersionNumber("Win10 1.2.3.4");
    logger.SetInstrumentationKey("1111-2222-3333");
    logger.LogWarning(ReceiptPrinterOffline("after set-up"));
    ASSERT_TRUE(client->Flush());

    const auto envelopes = sink.Envelopes();
    ASSERT_EQ(envelopes.size(), 2u);
    EXPECT_EQ(BaseData(envelopes[0]).at("properties"), (boost::json::object{{"LoggerName", "Quelby.Kiosk.Shell"}}));
    EXPECT_EQ(envelopes[0].at("iKey"), "test-key");
    EXPECT_EQ(BaseData(envelopes[1]).at("properties"),
              (boost::json::object{
                  {"LoggerName", "Quelby.Kiosk.Shell"}, {"DeviceId", "kiosk-0042"}, {"VersionNumber", "Win10 1.2.3.4"}}));
    EXPECT_EQ(envelopes[1].at("iKey"), "1111-2222-3333");
    // The name holds the key without its dashes, 1111-2222-3333 becoming 111122223333, while iKey
    // keeps them.
    EXPECT_EQ(envelopes[1].at("name"), "Microsoft.ApplicationInsights.111122223333.Exception");

    // The test cannot know the id beforehand, so it checks the 8-4-4-4-12 shape in lower-case hex,
    // then that both envelopes share one id despite the key change between them.
    const auto session = std::string(envelopes[0].at("tags").at("ai.session.id").as_string());
    EXPECT_TRUE(std::regex_match(session, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << session;
    EXPECT_EQ(envelopes[1].at("tags").at("ai.session.id").as_string(), session);
}

TEST(LoggerKey, OnlyAMissingKeyIsSkipped) {
    HttpSink sink;
    auto client = std::make_shared<TelemetryClient>(TestConfiguration(sink, "from-connection-string"));
    ApplicationInsightsLogger logger(client);

    // nullopt leaves the configured key in place, so the next item can still be sent.
    logger.SetInstrumentationKey(std::nullopt);
    logger.LogInfo("default key");
    ASSERT_TRUE(client->Flush());
    ASSERT_EQ(sink.Envelopes().size(), 1u);
    EXPECT_EQ(sink.Envelopes()[0].at("iKey"), "from-connection-string");

    // An empty key replaces the default: items are held, not sent with a key that cannot be right.
    logger.SetInstrumentationKey("");
    logger.LogInfo("held");
    EXPECT_FALSE(client->Flush());
    // Still the single request made under the default key; the held item stays counted in the
    // queue.
    EXPECT_EQ(sink.Requests().size(), 1u);
    EXPECT_EQ(client->QueuedCount(), 1u);
}

TEST_F(LoggerFixture, WithoutAMirrorLinesGoToTelemetryOnlyAndAreNeverMirroredLater) {
    logger.LogError("before the link");
    logger.SetMirror(&mirror);
    logger.LogError("while linked");
    logger.SetMirror(nullptr);
    logger.LogInfo("after the link");

    EXPECT_THAT(mirror.Lines(), ElementsAre(CapturingMirror::Line{"Error", "while linked"}));
    const auto sent = SentByMessage();
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent.contains("before the link"));
    EXPECT_TRUE(sent.contains("after the link"));
}

TEST(LoggerOrder, TheItemIsQueuedBeforeTheMirrorIsCalled) {
    HttpSink sink;
    auto configuration = TestConfiguration(sink);
    configuration.InstrumentationKey.clear();  // nothing leaves the queue
    auto client = std::make_shared<TelemetryClient>(configuration);
    ApplicationInsightsLogger logger(client);
    CapturingMirror mirror;
    std::vector<std::size_t> queuedWhenMirrored;
    // Runs inside the mirror call, so it reads the queue length at the moment the logger reaches
    // the mirror.
    mirror.OnLine = [&] { queuedWhenMirrored.push_back(client->QueuedCount()); };
    logger.SetMirror(&mirror);

    logger.LogInfo("first");
    logger.LogError(ReceiptPrinterOffline("second"));
    logger.LogDebug("not tracked");

    // The first two lines find their own item already queued, giving 1 and 2. The debug line is
    // below the default minimum and adds no item, so the count stays at 2. With the mirror called
    // first, the values would be 0, 1, 2.
    EXPECT_THAT(queuedWhenMirrored, ElementsAre(1u, 2u, 2u));
}

TEST(LoggerConcurrency, LinesFromManyThreadsWhileTheConfigurationChanges) {
    HttpSink sink;
    auto client = std::make_shared<TelemetryClient>(TestConfiguration(sink));
    ApplicationInsightsLogger logger(client);
    CapturingMirror mirror;
    constexpr int threads = 4;
    constexpr int linesPerThread = 300;

    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        loggers.emplace_back([&, t] {
            for (int i = 0; i < linesPerThread; ++i) logger.LogInfo("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    // These setters run while the threads are logging, so a log call may meet any of them,
    // including the mirror being taken away and put back.
    logger.SetMirror(&mirror);
    logger.SetDeviceId("kiosk-1");
    logger.SetVersionNumber("Win10 9.9.9.9");
    logger.SetLogLevel(LogLevel::Debug);
    logger.SetInstrumentationKey("2222");
    logger.SetMirror(nullptr);
    logger.SetMirror(&mirror);
    // Joined before the flush, which could otherwise miss lines not yet queued, and before the
    // locals the threads refer to are destroyed.
    for (auto& thread : loggers) thread.join();

    ASSERT_TRUE(client->Flush());
    const auto envelopes = sink.Envelopes();
    // 4 threads of 300 lines make 1200 envelopes: no line is lost or sent twice.
    EXPECT_EQ(envelopes.size(), static_cast<std::size_t>(threads * linesPerThread));
    for (const auto& envelope : envelopes) {
        EXPECT_EQ(BaseData(envelope).at("properties").at("LoggerName"), "Quelby.Kiosk.Shell");
    }
    // Lines logged while no mirror was set are not mirrored, and their number varies from run to
    // run, so only an upper bound holds.
    EXPECT_LE(mirror.Lines().size(), static_cast<std::size_t>(threads * linesPerThread));
}

}  // namespace
}  // namespace Quelby::Kiosk::Shell::Logging::Testing
