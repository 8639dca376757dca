// The blank-screen detection loop of ScreenshotService.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "Quelby.Kiosk.Shell/shell/App.h"
#include "Quelby.Kiosk.Shell/shell/Culture.h"
#include "Quelby.Kiosk.Shell/shell/ParvelService.h"
#include "Quelby.Kiosk.Shell/shell/ScreenshotService.h"
#include "Quelby.Kiosk.Shell/shell/WhiteScreenPeriod.h"

namespace Quelby::Kiosk::Shell {

namespace asio = boost::asio;

namespace {

// The pause in whole milliseconds as a signed 32-bit number: a negative interval gives no pause,
// one whose milliseconds do not fit waits the longest that fits (about 24.8 days).
std::chrono::milliseconds PassPause(std::int32_t intervalSeconds) {
    // Widened before the multiplication: 3,000,000 seconds give 3,000,000,000 ms, which a 32-bit
    // product cannot hold; the clamp then brings that down to 2,147,483,647.
    const std::int64_t milliseconds = std::int64_t{intervalSeconds} * 1000;
    return std::chrono::milliseconds(
        std::clamp<std::int64_t>(milliseconds, 0, std::numeric_limits<std::int32_t>::max()));
}

void Log(Logging::LogLevel level, std::string line) {
    auto& logger = App::Logger();
    switch (level) {
    case Logging::LogLevel::Debug:
        logger.LogDebug(std::move(line));
        break;
    case Logging::LogLevel::Info:
        logger.LogInfo(std::move(line));
        break;
    case Logging::LogLevel::Warning:
        logger.LogWarning(std::move(line));
        break;
    // A level without a case of its own is logged as an error, so no line is dropped.
    default:
        logger.LogError(std::move(line));
        break;
    }
}

}  // namespace

// The loop has no exit of its own: it runs until a step throws or the coroutine is destroyed.
// webView is held by reference and must outlive the coroutine, while the settings are kept alive
// by the shared pointer in its frame.
asio::awaitable<void> ScreenshotService::CheckForWhiteOrBlackScreens(
    Platform::IWebView& webView, std::shared_ptr<const Parvel::Contracts::DesiredKioskSettings> settings) {
    // The first shot only gives the size of the white reference.
    const auto first = co_await GetScreenshot(webView);
    // Built once, so every later shot is compared with white of the first shot's size.
    const auto whiteScreenBytes = co_await ConvertWriteableBitmapToByteArray(
        CreateBitmap(first.PixelWidth, first.PixelHeight, Colors::White));
    // Declared outside the loop because it carries what earlier shots showed over to the next one.
    WhiteScreenPeriod period;

    for (;;) {
        const auto shot = co_await GetScreenshot(webView);
        const auto currentScreenBytes = co_await ConvertWriteableBitmapToByteArray(shot);
        const double likeness = GetLikenessInPercent(whiteScreenBytes, currentScreenBytes);
        App::Logger().LogDebug("Current screen likeness to white screen: " + Culture::FormatNumber(likeness, 4) + "%");

        const WhiteScreenRules rules{settings->DetectBlankScreenPercentage,
                                     settings->DetectBlankScreenRestartKioskAfterMinutes,
                                     settings->DetectBlankScreenRestartKiosk};
        auto step = period.OnShot(likeness, rules);
        for (auto& [level, line] : step.Lines) Log(level, std::move(line));
        // Awaited after the lines are logged and before the pause, so the interval starts only
        // once the request is done.
        if (step.SendRestart) co_await ParvelService::SendRestartKioskToParvelService();

        // The pause follows the work, so shots lie further apart than the interval by the time a
        // pass takes.
        asio::steady_timer pause(co_await asio::this_coro::executor,
                                 PassPause(settings->DetectBlankScreenIntervalSeconds));
        co_await pause.async_wait(asio::use_awaitable);
    }
}

}  // namespace Quelby::Kiosk::Shell
