#pragma once

// Where the web engine's adapter reports what it refused or recovered from. The shell hands in its
// logger; the platform layer keeps no logger of its own.

#include <functional>
#include <string>

#include "Quelby.Kiosk.Shell/logging/LogLevel.h"

namespace Quelby::Kiosk::Shell::Platform {

using EngineLog = std::function<void(Logging::LogLevel level, const std::string& text)>;

}  // namespace Quelby::Kiosk::Shell::Platform
