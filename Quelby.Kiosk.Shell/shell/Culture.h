#pragma once

// The current culture: the process's locale from the environment (LC_ALL, LC_CTYPE/LC_NUMERIC,
// LANG), through ICU. Lower-casing, case-insensitive comparison and number formatting follow its
// rules, not the invariant ones (a Turkish locale lower-cases "I" to a dotless i). Thread-safe.
//
// Text is UTF-8 whatever encoding the locale name gives. "C" and "POSIX" (also with an encoding)
// stand for the invariant culture: root case rules, "." for decimals, "," between groups of three.

#include <memory>
#include <string>
#include <string_view>

namespace Quelby::Kiosk::Shell {

class CultureInfo {
public:
    // The culture of a POSIX locale name ("tr_TR.UTF-8", "de_DE", "C"); an unknown language gets
    // the root rules. Case rules come from the first name, number rules from the second.
    explicit CultureInfo(std::string_view localeName);
    CultureInfo(std::string_view textLocaleName, std::string_view numberLocaleName);
    ~CultureInfo();
    CultureInfo(CultureInfo&&) noexcept;
    CultureInfo& operator=(CultureInfo&&) noexcept;

    // The culture that the environment names now: case rules from LC_ALL, LC_CTYPE or LANG,
    // number rules from LC_ALL, LC_NUMERIC or LANG (the first one set and not empty), else "C".
    static CultureInfo FromEnvironment();
    // The process's culture: FromEnvironment() on first use.
    static const CultureInfo& Current();

    std::string ToLower(std::string_view text) const;
    // Whole-text equality of the two texts lower-cased under this culture.
    bool EqualsIgnoreCase(std::string_view left, std::string_view right) const;
    bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) const;

    std::string Format(int value) const;
    // The general format: the shortest text that reads back as the same double (99.99, 1E-05, 1E+15).
    std::string Format(double value) const;
    std::string Format(bool value) const;
    // "{0:N<decimals>}": grouped digits, the culture's separators, exactly `decimals` decimals,
    // rounded half away from zero on the double's exact value.
    std::string FormatNumber(double value, int decimals) const;

private:
    struct Data;
    std::unique_ptr<const Data> _data;
};

namespace Culture {

// The same operations under CultureInfo::Current().
std::string ToLower(std::string_view text);
bool EqualsIgnoreCase(std::string_view left, std::string_view right);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// "{0}" of a 32-bit integer, a double in the general format (99.99) and a bool (True or False).
std::string Format(int value);
std::string Format(double value);
std::string Format(bool value);
// "{0:N<decimals>}": grouped digits, the culture's separators, exactly `decimals` decimals.
std::string FormatNumber(double value, int decimals);

}  // namespace Culture

}  // namespace Quelby::Kiosk::Shell
