#pragma once

// Figures of this process for the soaks: resident memory and open file descriptors.

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace Quelby::Kiosk::Tests {

inline std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

inline std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Sizes of the soaks times KIOSK_SOAK_SCALE (1 when unset).
inline std::size_t SoakScaled(std::size_t base) {
    const char* scale = std::getenv("KIOSK_SOAK_SCALE");
    const long factor = scale ? std::atol(scale) : 1;
    return base * static_cast<std::size_t>(factor > 0 ? factor : 1);
}

}  // namespace Quelby::Kiosk::Tests
