#pragma once

// Where the web engine's adapter reports what it refused or recovered from. The shell hands in its
// logger; the platform layer keeps no logger of its own.

#include <functional>
#include <string>

#include "Quelby.Kiosk.Shell/logging/LogLevel.h"

namespace Quelby::Kiosk::Shell::Platform {

using EngineLog = std::function<void(Logging::LogLevel level, const std::string& text)>;

// Writes the line when a log is set. A line that cannot be written never breaks the engine's
// callback that reports it.
inline void Report(const EngineLog& log, Logging::LogLevel level, const std::string& text) noexcept {
    if (!log) return;
    try {
        log(level, text);
    } catch (...) {
    }
}

}  // namespace Quelby::Kiosk::Shell::Platform
