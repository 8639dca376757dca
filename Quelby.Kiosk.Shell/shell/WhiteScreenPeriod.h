#pragma once

// The decisions of the blank-screen detection, apart from its rendering and its pauses: fed with
// each shot's likeness to white and the UTC clock, it keeps the current white period and says what
// to log and whether to ask for a restart. Not thread-safe: the detection loop owns one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quelby.Kiosk.Shell/logging/LogLevel.h"

namespace Quelby::Kiosk::Shell {

struct WhiteScreenRules {
    double DetectBlankScreenPercentage = 99.99;
    std::int32_t DetectBlankScreenRestartKioskAfterMinutes = 5;
    bool DetectBlankScreenRestartKiosk = false;
};

struct WhiteScreenStep {
    // In order, after the shot's likeness line.
    std::vector<std::pair<Logging::LogLevel, std::string>> Lines;
    // Ask the service for a restart now (after the lines).
    bool SendRestart = false;
};

class WhiteScreenPeriod {
public:
    using UtcClock = std::function<std::chrono::system_clock::time_point()>;

    explicit WhiteScreenPeriod(UtcClock utcNow = [] { return std::chrono::system_clock::now(); });

    // One compared shot. The clock is read when a white period begins and again for the elapsed time.
    WhiteScreenStep OnShot(double likeness, const WhiteScreenRules& rules);

    std::int32_t WhiteScreenDetectedCounter() const { return _whiteScreenDetectedCounter; }
    bool WhiteScreenRestartTriggered() const { return _whiteScreenRestartTriggered; }
    const std::optional<std::chrono::system_clock::time_point>& WhenWeFoundWhiteScreen() const {
        return _whenWeFoundWhiteScreen;
    }

private:
    UtcClock _utcNow;
    std::int32_t _whiteScreenDetectedCounter = 0;
    std::optional<std::chrono::system_clock::time_point> _whenWeFoundWhiteScreen;
    bool _whiteScreenRestartTriggered = false;
};

}  // namespace Quelby::Kiosk::Shell
