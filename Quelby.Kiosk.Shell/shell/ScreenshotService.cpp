#include "Quelby.Kiosk.Shell/shell/ScreenshotService.h"

#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

// CheckForWhiteOrBlackScreens lives in a file of its own, beside the page that starts it.

namespace Quelby::Kiosk::Shell {

namespace {

std::size_t ExpectedBufferSize(const Platform::WriteableBitmap& bitmap) {
    return 4 * static_cast<std::size_t>(bitmap.PixelWidth) * static_cast<std::size_t>(bitmap.PixelHeight);
}

std::uint8_t Premultiply(std::uint8_t colour, std::uint8_t alpha) {
    return static_cast<std::uint8_t>((colour * alpha + 127) / 255);
}

int PixelCount(double value, const char* name) {
    if (!std::isfinite(value) || value < 0 || value != std::floor(value) ||
        value > std::numeric_limits<int>::max()) {
        throw std::invalid_argument(std::string("A bitmap's ") + name + " must be a whole number of pixels.");
    }
    return static_cast<int>(value);
}

// Pixels per block: the per-byte counters below hold at most 255, and a multiple of 8 lets the
// compiler run the whole block in vector registers without a scalar tail.
constexpr std::size_t BlockPixels = 248;

// The pixel's fourth byte, alpha, read as part of a 32-bit word.
constexpr std::uint32_t ColourMask = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;

// For one pixel's colour bytes (alpha masked off), a 1 in each byte lane whose bytes differ.
inline std::uint32_t DifferentLanes(const std::uint8_t* left, const std::uint8_t* right) {
    std::uint32_t a;
    std::uint32_t b;
    std::memcpy(&a, left, 4);
    std::memcpy(&b, right, 4);
    const std::uint32_t difference = (a ^ b) & ColourMask;
    const std::uint32_t nonZero = ((difference & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | difference;
    return (nonZero >> 7) & 0x01010101u;
}

inline std::size_t SumLanes(std::uint32_t lanes) {
    return (lanes & 0xFFu) + ((lanes >> 8) & 0xFFu) + ((lanes >> 16) & 0xFFu) + (lanes >> 24);
}

// The compiler vectorises the loop below for the baseline instruction set and, where the processor
// has them, for 256-bit registers (picked once, when the program loads). Not under ThreadSanitizer:
// the clone's resolver runs before the sanitizer's runtime has started and crashes the program.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KIOSK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KIOSK_VECTOR_CLONES
#endif

// The colour bytes (blue, green, red) that differ between the two pixel runs.
KIOSK_VECTOR_CLONES std::size_t CountDifferentColourBytes(const std::uint8_t* left, const std::uint8_t* right,
                                                          std::size_t pixels) {
    std::size_t different = 0;
    std::size_t pixel = 0;
    for (; pixel + BlockPixels <= pixels; pixel += BlockPixels) {
        std::uint32_t lanes = 0;
        for (std::size_t i = 0; i < BlockPixels; ++i) {
            lanes += DifferentLanes(left + 4 * (pixel + i), right + 4 * (pixel + i));
        }
        different += SumLanes(lanes);
    }
    std::uint32_t lanes = 0;
    for (; pixel < pixels; ++pixel) lanes += DifferentLanes(left + 4 * pixel, right + 4 * pixel);
    return different + SumLanes(lanes);
}

struct TurboJpegDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct TurboJpegBufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

boost::asio::awaitable<Platform::WriteableBitmap> ScreenshotService::GetScreenshot(
    Platform::IWebView& webView) {
    // The view renders straight into the bitmap's buffer; it is handed on as it is.
    co_return co_await webView.RenderAsync();
}

boost::asio::awaitable<std::vector<std::uint8_t>> ScreenshotService::ConvertWriteableBitmapToByteArray(
    const Platform::WriteableBitmap& bitmap) {
    co_return bitmap.PixelBuffer;
}

Platform::WriteableBitmap ScreenshotService::CreateBitmap(double x, double y, Color color) {
    Platform::WriteableBitmap bitmap;
    bitmap.PixelWidth = PixelCount(x, "width");
    bitmap.PixelHeight = PixelCount(y, "height");
    const std::uint8_t pixel[4] = {Premultiply(color.B, color.A), Premultiply(color.G, color.A),
                                   Premultiply(color.R, color.A), color.A};
    const auto size = ExpectedBufferSize(bitmap);
    if (pixel[0] == pixel[1] && pixel[1] == pixel[2] && pixel[2] == pixel[3]) {
        bitmap.PixelBuffer.assign(size, pixel[0]);
    } else {
        bitmap.PixelBuffer.resize(size);
        for (std::size_t i = 0; i < size; i += 4) std::memcpy(bitmap.PixelBuffer.data() + i, pixel, 4);
    }
    return bitmap;
}

double ScreenshotService::GetLikenessInPercent(const std::vector<std::uint8_t>& whiteScreenBytes,
                                               const std::vector<std::uint8_t>& currentScreenBytes) {
    if (whiteScreenBytes.size() != currentScreenBytes.size()) return 0;
    const std::size_t length = whiteScreenBytes.size();
    const std::size_t pixels = length / 4;
    std::size_t different =
        CountDifferentColourBytes(whiteScreenBytes.data(), currentScreenBytes.data(), pixels);
    // A length that is not a multiple of 4 ends in up to three bytes, none of them an alpha byte.
    for (std::size_t i = 4 * pixels; i < length; ++i)
        different += whiteScreenBytes[i] != currentScreenBytes[i];

    const std::size_t compared = 3 * pixels + (length - 4 * pixels);
    const std::size_t equal = compared - different;
    // Two empty arrays give 0 * 100.0 / 0: not a number.
    return static_cast<double>(equal) * 100.0 / static_cast<double>(compared);
}

std::vector<std::uint8_t> EncodeJpeg(const Platform::WriteableBitmap& bitmap) {
    if (bitmap.PixelWidth <= 0 || bitmap.PixelHeight <= 0)
        throw std::invalid_argument("An empty bitmap has no JPEG form.");
    if (bitmap.PixelBuffer.size() != ExpectedBufferSize(bitmap)) {
        throw std::invalid_argument("The bitmap's pixel buffer does not match its pixel size.");
    }
    std::unique_ptr<void, TurboJpegDeleter> compressor(tjInitCompress());
    if (!compressor)
        throw std::runtime_error(std::string("Cannot start the JPEG encoder: ") + tjGetErrorStr2(nullptr));

    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    // BGRA as the view rendered it: the encoder reads the colour bytes and leaves out alpha, as
    // the platform's encoder does with premultiplied pixels.
    const int result = tjCompress2(compressor.get(), bitmap.PixelBuffer.data(), bitmap.PixelWidth, 0,
                                   bitmap.PixelHeight, TJPF_BGRA, &output, &outputSize, TJSAMP_420, 90, 0);
    std::unique_ptr<unsigned char, TurboJpegBufferDeleter> encoded(output);
    if (result != 0)
        throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(compressor.get()));
    return std::vector<std::uint8_t>(encoded.get(), encoded.get() + outputSize);
}

}  // namespace Quelby::Kiosk::Shell
