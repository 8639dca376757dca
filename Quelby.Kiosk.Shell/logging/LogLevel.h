#pragma once

#include <cstdint>

namespace Quelby::Kiosk::Shell::Logging {

// The shell's levels, compared by their values. Values outside the four members can be set as a
// minimum level (see ApplicationInsightsLogger::SetLogLevel).
enum class LogLevel : std::int32_t {
    Debug = 0,
    Info = 1,
    Warning = 2,
    Error = 3,
};

}  // namespace Quelby::Kiosk::Shell::Logging
