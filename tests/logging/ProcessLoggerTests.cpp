/*
 * Checks that lines still queued when a process ends normally reach the endpoint. This can only be
 * seen from outside, so the parent test starts the same test binary again, filtered to the child
 * test, with an environment that points telemetry at the parent's sink. The marker variable tells
 * the two roles apart and makes each test skip itself in the other's process.
 */
#include "Quelby.Kiosk.Shell/logging/ApplicationInsightsLogger.h"

#include "tests/logging/HttpSink.h"
#include "tests/logging/TestTelemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace Quelby::Kiosk::Shell::Logging::Testing {
namespace {

constexpr const char* ChildVariable = "KIOSK_LOGGING_TEST_CHILD";

// Runs only inside the child process started below: logs through the process-wide logger and
// ends normally, leaving the send to the exit-time flush.
TEST(ProcessLogger, ChildLogsAndEnds) {
    if (std::getenv(ChildVariable) == nullptr) GTEST_SKIP() << "runs as the child of ProcessLogger.QueuedLinesAreSentWhenTheProcessEnds";
    auto& logger = ApplicationInsightsLogger::Instance();
    ASSERT_EQ(&logger, &ApplicationInsightsLogger::Instance());
    logger.SetDeviceId("kiosk-child");
    logger.LogWarning("sent at exit");
}

TEST(ProcessLogger, QueuedLinesAreSentWhenTheProcessEnds) {
    if (std::getenv(ChildVariable) != nullptr) GTEST_SKIP();
    HttpSink sink;

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // An inherited connection string is left out: with two entries of one name, the child
        // might read the old one.
        if (std::string_view(*entry).starts_with("APPLICATIONINSIGHTS_CONNECTION_STRING=")) continue;
        environment.emplace_back(*entry);
    }
    environment.push_back("APPLICATIONINSIGHTS_CONNECTION_STRING=" + sink.ConnectionString("exit-key"));
    environment.push_back(std::string(ChildVariable) + "=1");
    // These pointers lead into the strings of environment, so they are taken once it is complete;
    // a later push_back could move the strings.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=ProcessLogger.ChildLogsAndEnds";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    // The child flushes before it exits, so after this wait the sink needs no further waiting.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A skipped test also exits with 0, so the envelope below is the real proof that the child
    // logged.
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const auto envelopes = sink.Envelopes();
    ASSERT_EQ(envelopes.size(), 1u);
    EXPECT_EQ(MessageOf(envelopes[0]), "sent at exit");
    EXPECT_EQ(envelopes[0].at("iKey"), "exit-key");
    EXPECT_EQ(BaseData(envelopes[0]).at("properties").at("DeviceId"), "kiosk-child");
}

}  // namespace
}  // namespace Quelby::Kiosk::Shell::Logging::Testing
