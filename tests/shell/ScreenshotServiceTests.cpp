/*
 * Checks the screenshot helpers: the likeness of two pixel buffers, the creation and copying of
 * bitmaps, and the JPEG encoding. The likeness tests compare the service with hand-worked cases
 * and with a plain byte-by-byte reference. The bitmap tests drive the coroutines on a local
 * io_context with a view that returns a preset frame, and the JPEG tests decode the result with
 * TurboJPEG and look at the colours. Pixels are four bytes throughout, in the order blue, green,
 * red, alpha.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "Quelby.Kiosk.Shell/shell/ScreenshotService.h"

namespace Quelby::Kiosk::Shell {
namespace {

namespace asio = boost::asio;
using Platform::WriteableBitmap;

// The byte rule as stated: every index but the alpha ones, one at a time.
double ReferenceLikeness(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return 0;
    std::size_t compared = 0;
    std::size_t equal = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Skips indexes 3, 7, 11 and so on, the alpha byte of each pixel.
        if ((i + 1) % 4 == 0) continue;
        ++compared;
        if (a[i] == b[i]) ++equal;
    }
    // Two empty buffers would give 0.0 / 0.0, which is NaN; the service is held to the same result
    // in FollowsTheByteRule.
    return static_cast<double>(equal) * 100.0 / static_cast<double>(compared);
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

TEST(ScreenshotLikeness, FollowsTheByteRule) {
    struct Case {
        std::vector<std::uint8_t> White;
        std::vector<std::uint8_t> Current;
        double Expected;
        const char* Shows;
    };
    // In the third case indexes 3 and 7 are alpha, leaving six compared bytes of which two differ,
    // so 4 of 6 or about 66.7 percent. In the fourth only index 3 is skipped: of the five others
    // the last differs, which gives 80 percent.
    const Case cases[] = {
        {Bytes({255, 255, 255, 255}), Bytes({255, 255, 255, 255}), 100.0, "white on white"},
        {Bytes({255, 255, 255, 255, 255, 255, 255, 255}), Bytes({255, 255, 255, 0, 255, 255, 255, 7}), 100.0,
         "alpha bytes never count"},
        {Bytes({255, 255, 255, 255, 255, 255, 255, 255}), Bytes({0, 255, 255, 255, 255, 255, 0, 255}),
         4 * 100.0 / 6, "one differing colour byte in each of two pixels"},
        {Bytes({255, 255, 255, 255, 255, 255}), Bytes({255, 255, 255, 0, 255, 0}), 4 * 100.0 / 5,
         "a tail that is not a whole pixel: bytes 4 and 5 count"},
        {Bytes({255, 255}), Bytes({255, 255, 255}), 0.0, "different lengths"},
        {Bytes({}), Bytes({255}), 0.0, "empty and not empty"},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ScreenshotService::GetLikenessInPercent(c.White, c.Current), c.Expected) << c.Shows;
    }
    EXPECT_TRUE(std::isnan(ScreenshotService::GetLikenessInPercent({}, {}))) << "two empty arrays";
}

TEST(ScreenshotLikeness, IsExactAtTheDefaultThreshold) {
    // 10000 pixels give 30000 compared bytes: 3 differing bytes are exactly 99.99 percent, which
    // the detection must not take for white; 2 are just above it.
    const std::vector<std::uint8_t> white(40000, 255);
    auto current = white;
    // The three indexes leave remainders 0, 1 and 2 modulo 4, so they hit one blue, one green and
    // one red byte and no alpha byte that would go uncounted.
    current[0] = current[17] = current[39998] = 0;
    // Exact equality is meant: 29997 * 100 / 30000 rounds once, in the division, and so gives the
    // same double as the literal. Dividing before multiplying could miss it by a last digit.
    EXPECT_EQ(ScreenshotService::GetLikenessInPercent(white, current), 99.99);
    // Back to two differing bytes: 29998 of 30000 is about 99.993 percent.
    current[39998] = 255;
    EXPECT_GT(ScreenshotService::GetLikenessInPercent(white, current), 99.99);
}

TEST(ScreenshotLikeness, MatchesTheByteRuleOverBlocksAndTails) {
    // The fixed seed gives the same buffers on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // Lengths around the vector blocks and whole frames, in every remainder modulo 4.
    for (std::size_t length : {1u, 3u, 4u, 5u, 991u, 992u, 993u, 995u, 1984u, 4000u, 65537u}) {
        std::vector<std::uint8_t> white(length, 255);
        std::vector<std::uint8_t> current(length);
        // Mostly equal with differing runs, so that no count can hide behind another.
        for (std::size_t i = 0; i < length; ++i)
            current[i] = (random() % 5 == 0) ? static_cast<std::uint8_t>(random()) : 255;
        // About one byte in five is redrawn, and that draw may be 255 again, so the expected value
        // is counted by the reference. At length 5 the compared indexes are 0, 1, 2 and 4.
        EXPECT_EQ(ScreenshotService::GetLikenessInPercent(white, current), ReferenceLikeness(white, current))
            << length;
        // Every colour byte different: the per-block counters are at their fullest.
        std::vector<std::uint8_t> black(length, 0);
        EXPECT_EQ(ScreenshotService::GetLikenessInPercent(white, black), ReferenceLikeness(white, black))
            << length;
    }
}

TEST(ScreenshotBitmaps, CreateBitmapFillsEveryPixel) {
    const auto white = ScreenshotService::CreateBitmap(3, 2, Colors::White);
    EXPECT_EQ(white.PixelWidth, 3);
    EXPECT_EQ(white.PixelHeight, 2);
    EXPECT_EQ(white.PixelBuffer, std::vector<std::uint8_t>(24, 255));

    // Blue, green, red, alpha; colour premultiplied by alpha as the platform's bitmaps hold it.
    const auto halfRed = ScreenshotService::CreateBitmap(1, 1, Color{128, 255, 0, 0});
    // The colour is given alpha first: alpha 128, red 255. Premultiplied, red becomes 255 * 128 /
    // 255 = 128, and it lands in the third byte, before the alpha.
    EXPECT_EQ(halfRed.PixelBuffer, Bytes({0, 0, 128, 128}));

    // Zero is a valid size and gives an empty buffer, while negative, fractional and NaN sizes are
    // refused.
    EXPECT_TRUE(ScreenshotService::CreateBitmap(0, 0, Colors::White).PixelBuffer.empty());
    EXPECT_THROW(ScreenshotService::CreateBitmap(-1, 2, Colors::White), std::invalid_argument);
    EXPECT_THROW(ScreenshotService::CreateBitmap(2.5, 2, Colors::White), std::invalid_argument);
    EXPECT_THROW(ScreenshotService::CreateBitmap(NAN, 2, Colors::White), std::invalid_argument);
}

// A view that renders a fixed bitmap, or fails to.
class RenderingView final : public Platform::IWebView {
public:
    // The dispatcher keeps a reference to the context, so the context must outlive the view.
    explicit RenderingView(asio::io_context& io) : _dispatcher(io) {}
    std::optional<WriteableBitmap> Frame;

    std::optional<std::string> Source() const override { return std::nullopt; }
    void SetSource(const std::string&) override {}
    void Navigate(const std::string&) override {}
    asio::awaitable<std::string> InvokeScriptAsync(std::string, std::vector<std::string>) override {
        co_return "";
    }
    asio::awaitable<void> ClearTemporaryWebDataAsync() override { co_return; }
    asio::awaitable<WriteableBitmap> RenderAsync() override {
        // Thrown inside the coroutine, so the caller meets it on awaiting, as with a view that
        // fails while rendering.
        if (!Frame) throw std::runtime_error("The view cannot be rendered.");
        co_return *Frame;
    }
    Platform::ICoreDispatcher& Dispatcher() override { return _dispatcher; }

private:
    class UiDispatcher final : public Platform::ICoreDispatcher {
    public:
        explicit UiDispatcher(asio::io_context& io) : _io(io) {}
        asio::any_io_executor GetExecutor() const override { return _io.get_executor(); }
        bool HasThreadAccess() const override { return _io.get_executor().running_in_this_thread(); }

    private:
        asio::io_context& _io;
    };
    UiDispatcher _dispatcher;
};

// Runs one coroutine to its end on the calling thread and returns its result or rethrows its
// exception. The work is spawned before run, which would otherwise find nothing to do and return.
template <typename T>
T RunToEnd(asio::io_context& io, asio::awaitable<T> work) {
    auto result = asio::co_spawn(io, std::move(work), asio::use_future);
    // A run that has used up its work leaves the context stopped. Without the restart, a second
    // call on the same context would return from run at once and then wait on the future for ever.
    io.restart();
    io.run();
    return result.get();
}

TEST(ScreenshotBitmaps, TheScreenshotIsTheRenderedFrameAndItsBytesACopy) {
    asio::io_context io;
    RenderingView view(io);
    view.Frame = WriteableBitmap{2, 1, Bytes({1, 2, 3, 4, 5, 6, 7, 8})};

    const auto shot = RunToEnd(io, ScreenshotService::GetScreenshot(view));
    EXPECT_EQ(shot.PixelWidth, 2);
    EXPECT_EQ(shot.PixelHeight, 1);
    const auto bytes = RunToEnd(io, ScreenshotService::ConvertWriteableBitmapToByteArray(shot));
    EXPECT_EQ(bytes, view.Frame->PixelBuffer);

    // With no frame left the view throws, and the exception must come through GetScreenshot
    // unchanged in kind.
    view.Frame.reset();
    EXPECT_THROW(RunToEnd(io, ScreenshotService::GetScreenshot(view)), std::runtime_error);
}

// A frame of four opaque colour quadrants, BGRA.
WriteableBitmap Quadrants(int width, int height) {
    WriteableBitmap bitmap{width, height, std::vector<std::uint8_t>(4 * width * height)};
    const std::uint8_t colours[4][4] = {
        {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The row half adds 2 and the column half adds 1. In a 96 by 64 frame the pixel x 72,
            // y 16 gets 0 + 1, green; the quadrants are red and green above, blue and white below.
            const auto& colour = colours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
            std::copy(colour, colour + 4, bitmap.PixelBuffer.begin() + 4 * (y * width + x));
        }
    }
    return bitmap;
}

TEST(ScreenshotJpeg, DecodesToTheFramesSizeAndColours) {
    const int width = 96;
    const int height = 64;
    const auto frame = Quadrants(width, height);
    const auto jpeg = EncodeJpeg(frame);
    ASSERT_GT(jpeg.size(), 2u);
    // FF D8 is the marker that opens every JPEG stream.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);

    tjhandle decompressor = tjInitDecompress();
    int decodedWidth = 0;
    int decodedHeight = 0;
    int subsampling = -1;
    int colourspace = -1;
    ASSERT_EQ(tjDecompressHeader3(decompressor, jpeg.data(), jpeg.size(), &decodedWidth, &decodedHeight,
                                  &subsampling, &colourspace),
              0);
    EXPECT_EQ(decodedWidth, width);
    EXPECT_EQ(decodedHeight, height);
    // With 4:2:0 each 2 by 2 group of pixels shares one pair of colour samples, so colours blur
    // where quadrants meet.
    EXPECT_EQ(subsampling, TJSAMP_420);
    std::vector<std::uint8_t> decoded(4 * width * height);
    // A pitch of 0 means rows without padding, and TJPF_BGRA is the byte order of the frame, so
    // one index addresses the same byte in both buffers.
    ASSERT_EQ(
        tjDecompress2(decompressor, jpeg.data(), jpeg.size(), decoded.data(), width, 0, height, TJPF_BGRA, 0),
        0);
    tjDestroy(decompressor);

    // The middle of each quadrant, away from the blocks that straddle two colours.
    for (const auto& [x, y] :
         {std::pair{width / 4, height / 4}, std::pair{3 * width / 4, height / 4},
          std::pair{width / 4, 3 * height / 4}, std::pair{3 * width / 4, 3 * height / 4}}) {
        // Stops before the alpha byte, which JPEG does not store.
        for (int channel = 0; channel < 3; ++channel) {
            // For x 72, y 16 and channel 1 this is 4 * (16 * 96 + 72) + 1 = 6433, the green byte,
            // 255 in the frame. The encoding is lossy, so the decoded value may be up to 8 away.
            const auto index = 4 * (y * width + x) + channel;
            EXPECT_NEAR(decoded[index], frame.PixelBuffer[index], 8)
                << "x " << x << " y " << y << " channel " << channel;
        }
    }
}

TEST(ScreenshotJpeg, RefusesABufferThatDoesNotMatchTheSize) {
    // A 4 by 4 frame needs 64 bytes; 60 is one pixel short, and encoding it would read past the
    // end of the buffer.
    EXPECT_THROW(EncodeJpeg(WriteableBitmap{4, 4, std::vector<std::uint8_t>(60)}), std::invalid_argument);
    EXPECT_THROW(EncodeJpeg(WriteableBitmap{}), std::invalid_argument);
}

}  // namespace
}  // namespace Quelby::Kiosk::Shell
