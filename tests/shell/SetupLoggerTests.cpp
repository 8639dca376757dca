/*
 * Gives MainPage::SetupLogger various level texts and checks which of two probe lines then get
 * through to telemetry. The logger is shared, so its level is put back to Info before each case
 * and after the last one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Quelby.Kiosk.Shell/shell/App.h"
#include "Quelby.Kiosk.Shell/shell/MainPage.h"
#include "tests/shell/KioskFixture.h"

namespace {

using namespace Quelby::Kiosk::Tests;
using Quelby::Kiosk::Shell::App;
using Quelby::Kiosk::Shell::MainPage;
using Quelby::Kiosk::Shell::Logging::LogLevel;

TEST(SetupLoggerTests, TheStartSettingsNameTheMinimumLevelByExactNameOrNumber) {
    struct Case {
        std::optional<std::string> level;
        bool infoSent;
        bool warningSent;
    };
    // A recognised Warning, by name or as 2, holds back the info line, and Error holds back both.
    // Wrong letter case, an empty text and a missing level all let both lines through.
    const Case cases[] = {
        {"Warning", false, true}, {"2", false, true},     {"warning", true, true},
        {"", true, true},         {std::nullopt, true, true}, {"Error", false, false},
        {"Debug", true, true},
    };
    int probe = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level.value_or("(missing)"));
        App::Logger().SetLogLevel(LogLevel::Info);
        Parvel::Contracts::DesiredKioskSettings settings;
        settings.AppInsightsLogLevel = c.level;
        MainPage::SetupLogger(&settings);
        const auto mark = TelemetryMark();
        // The number makes the texts unique per case, so a line from an earlier case cannot match.
        const std::string info = "info probe " + std::to_string(++probe);
        const std::string warning = "warning probe " + std::to_string(probe);
        App::Logger().LogInfo(info);
        App::Logger().LogWarning(warning);
        const auto lines = TelemetryLinesSince(mark);
        const auto sent = [&](const std::string& text) {
            return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.Message == text; });
        };
        EXPECT_EQ(sent(info), c.infoSent);
        EXPECT_EQ(sent(warning), c.warningSent);
    }
    App::Logger().SetLogLevel(LogLevel::Info);
}

}  // namespace
