#pragma once

// The X server as a window manager and an operator see it; kept apart because Xlib's macros clash
// with ordinary names.

#include <cstddef>
#include <string>

namespace Quelby::Kiosk::Tests {

// Sends what a window manager sends when its close key or button is used on the window.
void RequestCloseAsAWindowManager(const std::string& display, unsigned long window);

// The top-level windows of the display that are mapped and viewable.
std::size_t CountViewableTopLevelWindows(const std::string& display);

}  // namespace Quelby::Kiosk::Tests
