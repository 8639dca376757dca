// The blank-screen comparison of two full-HD frames beside memcmp of the same buffers, and the
// screenshot reply after rendering (JPEG + the message's JSON with Base64) beside bare TurboJPEG
// and Base64 of the same frame.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <boost/beast/core/detail/base64.hpp>
#include <cstring>
#include <random>
#include <string>
#include <tuple>

#include "Quelby.Kiosk.Shell/shell/ScreenshotService.h"
#include "contracts/Json.h"
#include "contracts/ServiceMessages.h"

namespace {

namespace Colors = Quelby::Kiosk::Shell::Colors;
using Quelby::Kiosk::Shell::EncodeJpeg;
using Quelby::Kiosk::Shell::ScreenshotService;
using Quelby::Kiosk::Shell::Platform::WriteableBitmap;

// Fill uses this as the row length as well, so a frame passed to it must be exactly this wide.
constexpr int Width = 1920;
constexpr int Height = 1080;

// Paints the rectangle from (x0, y0) up to but not including (x1, y1), calling colourAt once per
// pixel, row by row. Nothing is clipped: the caller keeps the rectangle inside the frame.
void Fill(WriteableBitmap& frame, int x0, int y0, int x1, int y1, auto colourAt) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const auto [b, g, r] = colourAt(x, y);
            // Four bytes per pixel without gaps between rows: pixel (60, 170) starts at 4 * (170 *
            // 1920 + 60) = 1,305,840. The cast makes the sum in std::size_t.
            auto* pixel = frame.PixelBuffer.data() + 4 * (static_cast<std::size_t>(y) * Width + x);
            pixel[0] = b;
            pixel[1] = g;
            pixel[2] = r;
            pixel[3] = 255;
        }
    }
}

// An ordering page as a kiosk shows it: a white page, a coloured header, a grid of product tiles
// with photo-like gradients and noise, and lines of dark "text" under each tile.
WriteableBitmap OrderingPage() {
    WriteableBitmap frame = ScreenshotService::CreateBitmap(Width, Height, Colors::White);
    // The fixed seed gives the same noise on each call, so both screenshot benchmarks compress the
    // same picture and the JPEG size is comparable between runs.
    std::mt19937 random(42);
    using Rgb = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;
    // The tuple is read as blue, green, red in Fill, whatever its alias says, so this header is
    // mainly red.
    Fill(frame, 0, 0, Width, 120, [](int, int) { return Rgb{30, 40, 200}; });
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 5; ++column) {
            // The last tile spans x 1540 to 1870 and the last text line ends at y 770 + 215 + 44 +
            // 14 = 1043, so the grid fits into 1920 by 1080. More rows or columns would write
            // outside it.
            const int x0 = 60 + column * 370;
            const int y0 = 170 + row * 300;
            Fill(frame, x0, y0, x0 + 330, y0 + 200, [&](int x, int y) {
                const int noise = static_cast<int>(random() % 24);
                // The mask wraps the gradient at 256, so blue falls back to zero about every 85
                // pixels and leaves hard edges in the tile.
                return Rgb{static_cast<std::uint8_t>((x * 3 + noise) & 0xFF),
                           static_cast<std::uint8_t>((y * 2 + column * 40) & 0xFF),
                           static_cast<std::uint8_t>((x + y + row * 60 + noise) & 0xFF)};
            });
            for (int line = 0; line < 3; ++line) {
                const int y = y0 + 215 + line * 22;
                Fill(frame, x0, y, x0 + 250 - line * 60, y + 14, [&](int, int) {
                    // Drawn per pixel, not per letter: neighbouring pixels jump between 20 and
                    // 235, which is detail that JPEG compresses poorly.
                    const auto ink = static_cast<std::uint8_t>(random() % 2 ? 20 : 235);
                    return Rgb{ink, ink, ink};
                });
            }
        }
    }
    return frame;
}

void Likeness(benchmark::State& state) {
    const auto white = ScreenshotService::CreateBitmap(Width, Height, Colors::White).PixelBuffer;
    const auto current = white;
    for (auto _ : state) benchmark::DoNotOptimize(ScreenshotService::GetLikenessInPercent(white, current));
    // Both buffers are read, hence the factor 2: 2 * 1920 * 1080 * 4 = 16,588,800 bytes per
    // iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * white.size());
}
BENCHMARK(Likeness)->Unit(benchmark::kMicrosecond);

// Equal buffers, so memcmp reads them to the end as the comparison does.
void Memcmp(benchmark::State& state) {
    const auto white = ScreenshotService::CreateBitmap(Width, Height, Colors::White).PixelBuffer;
    const auto current = white;
    for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(white.data(), current.data(), white.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * white.size());
}
BENCHMARK(Memcmp)->Unit(benchmark::kMicrosecond);

void ScreenshotReply(benchmark::State& state) {
    const auto frame = OrderingPage();
    std::size_t jpegSize = 0;
    for (auto _ : state) {
        // A new reply per iteration keeps the allocations for the image and the text in the
        // measured time.
        Parvel::Contracts::Service::Messages::ReturnScreenshotMessage reply;
        reply.ImageBytes = EncodeJpeg(frame);
        jpegSize = reply.ImageBytes->size();
        auto text = Parvel::Contracts::Json::Write(reply);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(jpegSize);
    // The rate counts raw pixels going in, not JPEG bytes coming out, so it compares directly with
    // the bare variant below.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame.PixelBuffer.size());
}
BENCHMARK(ScreenshotReply)->Unit(benchmark::kMillisecond);

void BareTurboJpegAndBase64(benchmark::State& state) {
    const auto frame = OrderingPage();
    // One compressor serves all iterations, so its setup is not timed.
    tjhandle compressor = tjInitCompress();
    for (auto _ : state) {
        // A null pointer tells TurboJPEG to allocate the output itself; that is why each iteration
        // ends with tjFree.
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // A pitch of 0 means tightly packed rows, and the BGRA format matches the byte order that
        // Fill writes.
        tjCompress2(compressor, frame.PixelBuffer.data(), Width, 0, Height, TJPF_BGRA, &jpeg, &size,
                    TJSAMP_420, 90, 0);
        // Base64 turns each started group of 3 bytes into 4 characters, so 10 bytes need 16. The
        // string must have that room before encode writes into it; the resize then sets the length
        // that encode reports.
        std::string base64(boost::beast::detail::base64::encoded_size(size), '\0');
        base64.resize(boost::beast::detail::base64::encode(base64.data(), jpeg, size));
        benchmark::DoNotOptimize(base64.data());
        tjFree(jpeg);
    }
    tjDestroy(compressor);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame.PixelBuffer.size());
}
BENCHMARK(BareTurboJpegAndBase64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
