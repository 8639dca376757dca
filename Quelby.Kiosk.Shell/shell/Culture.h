#pragma once

// The current culture: the process's locale from the environment (LC_ALL, LC_CTYPE/LC_NUMERIC,
// LANG), through ICU. Lower-casing, case-insensitive comparison and number formatting follow its
// rules, not the invariant ones (a Turkish locale lower-cases "I" to a dotless i). Thread-safe.

#include <string>
#include <string_view>

namespace Quelby::Kiosk::Shell::Culture {

std::string ToLower(std::string_view text);
// Whole-text equality after case folding under the current culture.
bool EqualsIgnoreCase(std::string_view left, std::string_view right);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// "{0}" of a 32-bit integer, a double in the general format (99.99) and a bool (True or False).
std::string Format(int value);
std::string Format(double value);
std::string Format(bool value);
// "{0:N<decimals>}": grouped digits, the culture's separators, exactly `decimals` decimals.
std::string FormatNumber(double value, int decimals);

}  // namespace Quelby::Kiosk::Shell::Culture
