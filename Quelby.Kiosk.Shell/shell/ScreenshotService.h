#pragma once

// Renders the page's web view into a bitmap, reads a bitmap's pixels, and runs the blank-screen
// detection loop. Stateless; every operation runs on the UI thread.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "Quelby.Kiosk.Shell/platform/IWebView.h"
#include "Quelby.Kiosk.Shell/platform/WriteableBitmap.h"
#include "contracts/KioskSettings.h"

namespace Quelby::Kiosk::Shell {

struct Color {
    std::uint8_t A = 255, R = 255, G = 255, B = 255;
};

namespace Colors {
inline constexpr Color White{255, 255, 255, 255};
}

class ScreenshotService {
public:
    static boost::asio::awaitable<Platform::WriteableBitmap> GetScreenshot(Platform::IWebView& webView);
    static boost::asio::awaitable<std::vector<std::uint8_t>> ConvertWriteableBitmapToByteArray(
        const Platform::WriteableBitmap& bitmap);
    static Platform::WriteableBitmap CreateBitmap(double x, double y, Color color);
    // Percent of the non-alpha bytes that are equal; 0 for arrays of different lengths, NaN for two
    // empty ones.
    static double GetLikenessInPercent(const std::vector<std::uint8_t>& whiteScreenBytes,
                                       const std::vector<std::uint8_t>& currentScreenBytes);
    // The detection loop; completes only with an error.
    static boost::asio::awaitable<void> CheckForWhiteOrBlackScreens(
        Platform::IWebView& webView, std::shared_ptr<const Parvel::Contracts::DesiredKioskSettings> settings);
};

// JPEG of a BGRA premultiplied bitmap with the platform encoder's defaults (quality 90, 4:2:0).
std::vector<std::uint8_t> EncodeJpeg(const Platform::WriteableBitmap& bitmap);

}  // namespace Quelby::Kiosk::Shell
