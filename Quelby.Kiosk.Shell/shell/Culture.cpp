/*
 * Lower-cases and compares UTF-8 text and formats numbers by the rules of a locale. A locale name
 * is split into its parts, from which the constructor builds a Boost.Locale object for case
 * conversion and reads the number symbols and group sizes from ICU. The formatters then take plain
 * digits from std::to_chars and lay them out themselves with those symbols, so ICU is not called
 * per number. The free functions at the end forward to one process-wide culture, built from the
 * environment on first use.
 */
#include "Quelby.Kiosk.Shell/shell/Culture.h"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include <algorithm>
#include <array>
#include <boost/locale/conversion.hpp>
#include <boost/locale/generator.hpp>
#include <boost/locale/localization_backend.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <memory>
#include <vector>

namespace Quelby::Kiosk::Shell {

namespace {

// The parts of a POSIX-style locale name. For "tr_TR.ISO-8859-9@x", Icu() gives "tr_TR" and
// Boost() gives "tr_TR.UTF-8@x": the modifier reaches Boost.Locale only, and the named encoding is
// dropped.
struct LocaleName {
    std::string Language;  // lower case; empty for C and POSIX
    std::string Country;
    std::string Modifier;
    bool Invariant() const { return Language.empty(); }
    std::string Icu() const { return Language + (Country.empty() ? "" : "_" + Country); }
    // Always UTF-8: the shell's texts are UTF-8 whatever the environment's encoding.
    std::string Boost() const {
        return Invariant() ? "C.UTF-8" : Icu() + ".UTF-8" + (Modifier.empty() ? "" : "@" + Modifier);
    }
};

// Unlike std::tolower, this does not depend on the global C locale, and it leaves bytes outside A
// to Z alone, including those of UTF-8 sequences.
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Cuts from the right: "de-AT.UTF-8@euro" loses "@euro" to Modifier, then ".UTF-8", and leaves
// "de" and "AT". Either "_" or "-" may separate the country, whose case is kept as given.
LocaleName ParseLocaleName(std::string_view name) {
    LocaleName parsed;
    const auto modifierAt = name.find('@');
    if (modifierAt != std::string_view::npos) {
        parsed.Modifier = std::string(name.substr(modifierAt + 1));
        name = name.substr(0, modifierAt);
    }
    name = name.substr(0, name.find('.'));
    // Tested after the encoding is cut off, so "C.UTF-8" is invariant too; the fresh value also
    // discards a modifier parsed above.
    if (name.empty() || name == "C" || name == "POSIX") return LocaleName{};
    const auto countryAt = name.find_first_of("_-");
    for (char c : name.substr(0, countryAt)) parsed.Language.push_back(AsciiLower(c));
    if (countryAt != std::string_view::npos) parsed.Country = std::string(name.substr(countryAt + 1));
    return parsed;
}

// The first of the variables that is set and not empty, else "C" (as setlocale(LC_x, "") does).
std::string LocaleFromEnvironment(const char* category) {
    for (const char* variable : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

std::string ToUtf8(const icu::UnicodeString& text) {
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

bool IsAscii(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// The defaults are the invariant culture and stay in force for C and POSIX, or where ICU cannot
// supply a value. A GroupSize of 0 means no grouping.
struct CultureInfo::Data {
    std::locale Text;
    // Turkish and Azeri lower-case "I" to a dotless i, so ASCII text needs the full rules there.
    bool DotlessI = false;

    std::string DecimalSeparator = ".";
    std::string GroupSeparator = ",";
    std::string NegativeSign = "-";
    std::string NaN = "NaN";
    std::string PositiveInfinity = "Infinity";
    std::string NegativeInfinity = "-Infinity";
    int GroupSize = 3;
    int SecondaryGroupSize = 3;
};

CultureInfo::CultureInfo(std::string_view localeName) : CultureInfo(localeName, localeName) {}

// Text and numbers may follow different locales. The data is filled in a local object and handed
// to _data last.
CultureInfo::CultureInfo(std::string_view textLocaleName, std::string_view numberLocaleName) {
    auto data = std::make_unique<Data>();

    const auto text = ParseLocaleName(textLocaleName);
    // A copy of the global manager, so selecting ICU here does not change the backend for other
    // users of Boost.Locale.
    auto backends = boost::locale::localization_backend_manager::global();
    backends.select("icu");
    boost::locale::generator generator(backends);
    // Only case conversion is used from this locale, so the other categories are not generated.
    generator.categories(boost::locale::category_t::convert);
    data->Text = generator(text.Boost());
    data->DotlessI = text.Language == "tr" || text.Language == "az";

    const auto number = ParseLocaleName(numberLocaleName);
    if (!number.Invariant()) {
        const icu::Locale locale(number.Icu().c_str());
        UErrorCode status = U_ZERO_ERROR;
        const icu::DecimalFormatSymbols symbols(locale, status);
        if (U_SUCCESS(status)) {
            using Symbol = icu::DecimalFormatSymbols;
            data->DecimalSeparator = ToUtf8(symbols.getConstSymbol(Symbol::kDecimalSeparatorSymbol));
            data->GroupSeparator = ToUtf8(symbols.getConstSymbol(Symbol::kGroupingSeparatorSymbol));
            data->NegativeSign = ToUtf8(symbols.getConstSymbol(Symbol::kMinusSignSymbol));
            data->NaN = ToUtf8(symbols.getConstSymbol(Symbol::kNaNSymbol));
            data->PositiveInfinity = ToUtf8(symbols.getConstSymbol(Symbol::kInfinitySymbol));
            // Composed from the two symbols read above, so it must come after them.
            data->NegativeInfinity = data->NegativeSign + data->PositiveInfinity;
        }
        // ICU functions do nothing when handed a failed status, so an error from the symbols must
        // be cleared before the next call.
        status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(locale, status));
        if (auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
            U_SUCCESS(status) && decimal != nullptr) {
            const int primary = decimal->getGroupingSize();
            const int secondary = decimal->getSecondaryGroupingSize();
            data->GroupSize = primary > 0 ? primary : 0;
            // Some locales group differently after the first group: sizes 3 and 2 give 12,34,567.
            // Without a secondary size the primary one repeats.
            data->SecondaryGroupSize = secondary > 0 ? secondary : data->GroupSize;
        }
    }
    _data = std::move(data);
}

// Defaulted here, where Data is complete and can be destroyed. A moved-from culture has lost its
// data and may only be destroyed or assigned to.
CultureInfo::~CultureInfo() = default;
CultureInfo::CultureInfo(CultureInfo&&) noexcept = default;
CultureInfo& CultureInfo::operator=(CultureInfo&&) noexcept = default;

CultureInfo CultureInfo::FromEnvironment() {
    // With LANG=de_DE and LC_NUMERIC=C, text follows German rules while numbers keep the invariant
    // symbols.
    return CultureInfo(LocaleFromEnvironment("LC_CTYPE"), LocaleFromEnvironment("LC_NUMERIC"));
}

const CultureInfo& CultureInfo::Current() {
    // Initialised once, even when several threads arrive together; later changes to the
    // environment have no effect.
    static const CultureInfo current = FromEnvironment();
    return current;
}

std::string CultureInfo::ToLower(std::string_view text) const {
    // The short path skips Boost.Locale for plain ASCII. Turkish and Azeri must not take it, since
    // "I" becomes a two-byte character there.
    if (!_data->DotlessI && IsAscii(text)) {
        std::string lowered(text);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), AsciiLower);
        return lowered;
    }
    return boost::locale::to_lower(text.data(), text.data() + text.size(), _data->Text);
}

// Compares the lowered forms, not case-folded ones: "ß" and "SS" differ, and in a Turkish culture
// so do "TITLE" and "title".
bool CultureInfo::EqualsIgnoreCase(std::string_view left, std::string_view right) const {
    return ToLower(left) == ToLower(right);
}

// The match is on the bytes of the lowered forms; an empty prefix matches any text.
bool CultureInfo::StartsWithIgnoreCase(std::string_view text, std::string_view prefix) const {
    return ToLower(text).starts_with(ToLower(prefix));
}

std::string CultureInfo::Format(int value) const {
    std::array<char, 16> digits{};
    // Widened first because the magnitude of the smallest int, 2147483648, does not fit an int.
    const long long magnitude = std::llabs(static_cast<long long>(value));
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude).ptr;
    return (value < 0 ? _data->NegativeSign : std::string()) + std::string(digits.data(), end);
}

std::string CultureInfo::Format(bool value) const {
    return value ? "True" : "False";
}

// For 1234.5 the scientific text is "1.2345e+03": digits "12345" and exponent 3, hence four
// integer digits and "1234.5" with a point as separator.
std::string CultureInfo::Format(double value) const {
    if (std::isnan(value)) return _data->NaN;
    if (std::isinf(value)) return value > 0 ? _data->PositiveInfinity : _data->NegativeInfinity;

    // Shortest round-trip digits as d.ddde±x, laid out in the general format: positional while the
    // exponent is in [-4, 15), otherwise "d.dddE+xx".
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                   std::chars_format::scientific)
                         .ptr;
    const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const auto e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    const auto exponentText = scientific.substr(e + 1);
    // std::from_chars accepts a leading minus but not a plus, so the plus is skipped.
    std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                    exponentText.data() + exponentText.size(), exponent);

    // signbit also sees the sign of negative zero, which comes out as "-0".
    std::string result = std::signbit(value) ? _data->NegativeSign : std::string();
    if (exponent >= 15 || exponent < -4) {
        result += digits.substr(0, 1);
        if (digits.size() > 1) result += _data->DecimalSeparator + digits.substr(1);
        const int magnitude = std::abs(exponent);
        result += exponent < 0 ? "E-" : "E+";
        // The exponent has at least two digits: 0.00001 becomes "1E-05", and 1e15 becomes "1E+15".
        if (magnitude < 10) result += '0';
        result += std::to_string(magnitude);
    } else if (exponent < 0) {
        // For 0.0012 the exponent is -3, so two zeros go between the separator and "12".
        result += "0" + _data->DecimalSeparator + std::string(static_cast<std::size_t>(-exponent - 1), '0') +
                  digits;
    } else {
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            // Trailing zeros are missing from the shortest digits: 1200 arrives as "12" with
            // exponent 3 and gets two back.
            result += digits + std::string(integerDigits - digits.size(), '0');
        } else {
            result +=
                digits.substr(0, integerDigits) + _data->DecimalSeparator + digits.substr(integerDigits);
        }
    }
    return result;
}

std::string CultureInfo::FormatNumber(double value, int decimals) const {
    if (std::isnan(value)) return _data->NaN;
    if (std::isinf(value)) return value > 0 ? _data->PositiveInfinity : _data->NegativeInfinity;
    // The upper limit also keeps the rounding digit read below within the 1074 decimals produced.
    const auto places = static_cast<std::size_t>(std::clamp(decimals, 0, 99));

    // Every double has a finite decimal expansion of at most 1074 decimals: with all of them the
    // rounding below decides on the exact value, a true tie included.
    constexpr int exactDecimals = 1074;
    std::array<char, 310 + 1 + exactDecimals> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                   std::chars_format::fixed, exactDecimals)
                         .ptr;
    const std::string_view exact(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const auto point = exact.find('.');
    std::string integer(exact.substr(0, point));
    std::string fraction(exact.substr(point + 1, places));

    // One digit decides, because the expansion is exact: 5 or more means at least half, rounded
    // away from zero. So 0.125 to two places gives 0.13, but 1.005, stored slightly below that,
    // gives 1.00.
    if (exact[point + 1 + places] >= '5') {
        // Adds one to the last digit and returns true when the carry runs off the front. An empty
        // text returns true at once, so with no decimals the carry goes straight to the integer
        // part: 2.5 becomes 3.
        auto carry = [](std::string& text) {
            for (auto digit = text.rbegin(); digit != text.rend(); ++digit) {
                if (*digit != '9') {
                    ++*digit;
                    return false;
                }
                *digit = '0';
            }
            return true;
        };
        // For 9.996 to two places, "99" turns to "00", "9" to "0", and the inserted 1 makes 10.00.
        if (carry(fraction) && carry(integer)) integer.insert(integer.begin(), '1');
    }

    std::string grouped;
    // Without grouping the whole number counts as one group, so the loop below does not run.
    const auto size = _data->GroupSize > 0 ? static_cast<std::size_t>(_data->GroupSize) : integer.size();
    const auto secondary =
        _data->SecondaryGroupSize > 0 ? static_cast<std::size_t>(_data->SecondaryGroupSize) : size;
    std::size_t remaining = integer.size();
    std::size_t group = size;
    std::vector<std::string_view> groups;
    // Groups are cut from the right and joined in reverse. The strict comparison leaves at least
    // one digit for the leading group, so 123 gets no separator. The views point into integer,
    // which must not change until they are joined.
    while (remaining > group) {
        groups.push_back(std::string_view(integer).substr(remaining - group, group));
        remaining -= group;
        group = secondary;
    }
    groups.push_back(std::string_view(integer).substr(0, remaining));
    for (auto part = groups.rbegin(); part != groups.rend(); ++part) {
        if (!grouped.empty()) grouped += _data->GroupSeparator;
        grouped += *part;
    }

    // The sign comes from the value before rounding, so -0.001 to two places gives "-0.00".
    std::string result = std::signbit(value) ? _data->NegativeSign : std::string();
    result += grouped;
    if (places > 0) result += _data->DecimalSeparator + fraction;
    return result;
}

namespace Culture {

// Whichever of these functions is called first builds the current culture, so a failure to build
// it surfaces in that call, and the next call tries again.
std::string ToLower(std::string_view text) {
    return CultureInfo::Current().ToLower(text);
}
bool EqualsIgnoreCase(std::string_view left, std::string_view right) {
    return CultureInfo::Current().EqualsIgnoreCase(left, right);
}
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return CultureInfo::Current().StartsWithIgnoreCase(text, prefix);
}
std::string Format(int value) {
    return CultureInfo::Current().Format(value);
}
std::string Format(double value) {
    return CultureInfo::Current().Format(value);
}
std::string Format(bool value) {
    return CultureInfo::Current().Format(value);
}
std::string FormatNumber(double value, int decimals) {
    return CultureInfo::Current().FormatNumber(value, decimals);
}

}  // namespace Culture

}  // namespace Quelby::Kiosk::Shell
