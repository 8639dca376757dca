#pragma once

#include <string_view>

namespace Quelby::Kiosk::Shell::ServiceConnectors {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view bytes) noexcept;

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
