#pragma once

// A bitmap in the platform's pixel layout: 4 bytes per pixel in the order blue, green, red, alpha,
// colour premultiplied by alpha, rows top to bottom without padding (stride = 4 * PixelWidth).

#include <cstdint>
#include <vector>

namespace Quelby::Kiosk::Shell::Platform {

struct WriteableBitmap {
    int PixelWidth = 0;
    int PixelHeight = 0;
    std::vector<std::uint8_t> PixelBuffer;  // 4 * PixelWidth * PixelHeight bytes
};

}  // namespace Quelby::Kiosk::Shell::Platform
