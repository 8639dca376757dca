#include "Quelby.Kiosk.Shell/shell/WhiteScreenPeriod.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Quelby.Kiosk.Shell/shell/Culture.h"

namespace Quelby::Kiosk::Shell {

namespace {

using Logging::LogLevel;

// Time spans in 100 ns ticks: minutes of any 32-bit count fit, where nanoseconds would overflow.
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// "hh:mm:ss" of a time span: hours of the day (whole days are not shown), no sign.
std::string HoursMinutesSeconds(Ticks elapsed) {
    const auto seconds = std::llabs(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600 % 24, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

}  // namespace

WhiteScreenPeriod::WhiteScreenPeriod(UtcClock utcNow) : _utcNow(std::move(utcNow)) {}

WhiteScreenStep WhiteScreenPeriod::OnShot(double likeness, const WhiteScreenRules& rules) {
    WhiteScreenStep step;
    // Not a number compares false, so it is never white.
    if (!(likeness > rules.DetectBlankScreenPercentage)) {
        if (_whenWeFoundWhiteScreen) step.Lines.emplace_back(LogLevel::Info, "Normal screen found.");
        _whenWeFoundWhiteScreen.reset();
        return step;
    }

    if (!_whenWeFoundWhiteScreen) {
        _whenWeFoundWhiteScreen = _utcNow();
        _whiteScreenDetectedCounter = 0;
        _whiteScreenRestartTriggered = false;
    }
    const auto elapsed = std::chrono::duration_cast<Ticks>(_utcNow() - *_whenWeFoundWhiteScreen);

    if (_whiteScreenDetectedCounter == 1) {
        step.Lines.emplace_back(LogLevel::Debug, "White screen found!");
    } else if (_whiteScreenDetectedCounter > 1) {
        step.Lines.emplace_back(LogLevel::Info, "White screen detected for " + HoursMinutesSeconds(elapsed));
    }

    const Ticks restartAfter(std::int64_t{rules.DetectBlankScreenRestartKioskAfterMinutes} * 60 * 10'000'000);
    if (elapsed >= restartAfter && !_whiteScreenRestartTriggered) {
        step.Lines.emplace_back(LogLevel::Info,
                                "White screen for " +
                                    Culture::Format(rules.DetectBlankScreenRestartKioskAfterMinutes) +
                                    " minutes. DetectBlankScreenRestartKioskAfterMinutes triggered.");
        _whiteScreenRestartTriggered = true;
        if (rules.DetectBlankScreenRestartKiosk) {
            step.Lines.emplace_back(LogLevel::Info, "Sending command for restart of kiosk.");
            step.SendRestart = true;
        } else {
            step.Lines.emplace_back(LogLevel::Info,
                                    "DetectBlankScreenRestartKiosk is false. No restart triggered.");
        }
    }

    // Held at its top rather than wrapping into negative counts in an endless white period.
    if (_whiteScreenDetectedCounter < std::numeric_limits<std::int32_t>::max()) ++_whiteScreenDetectedCounter;
    return step;
}

}  // namespace Quelby::Kiosk::Shell
