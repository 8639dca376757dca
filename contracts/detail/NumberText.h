#pragma once

// The parts of a number's text, read in one pass, so that what a reader does with the exponent
// costs the same whatever the exponent's value. Internal to the contracts library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Parvel::Contracts::detail {
struct NumberText {
    // Exponents are held saturated at this size. No text has anywhere near so many digits, so a
    // larger exponent changes nothing: the value is zero or already beyond every type's range.
    static constexpr std::int64_t ExponentLimit = 1'000'000'000'000'000;

    bool Negative = false;
    std::string_view Integer;   // the digits before the point, at least one
    std::string_view Fraction;  // the digits after the point, none without a point
    std::int64_t Exponent = 0;  // within +-ExponentLimit

    // -?digits(.digits)?([eE][+-]?digits)? (the JSON grammar, leading zeros allowed); nullopt for
    // anything else.
    static std::optional<NumberText> Read(std::string_view text);

    // The integer and fraction digits as one run: the value is that run times 10^RunPower().
    std::size_t DigitCount() const { return Integer.size() + Fraction.size(); }
    char Digit(std::size_t i) const { return i < Integer.size() ? Integer[i] : Fraction[i - Integer.size()]; }
    std::int64_t RunPower() const { return Exponent - static_cast<std::int64_t>(Fraction.size()); }

    // The index of the first non-zero digit of the run, or DigitCount() when the value is zero.
    std::size_t FirstSignificant() const;
    // The power of ten of the first non-zero digit (1.5e3 -> 3, 0.01 -> -2); only for a non-zero value.
    std::int64_t LeadingPower() const {
        return RunPower() + static_cast<std::int64_t>(DigitCount() - 1 - FirstSignificant());
    }
};
}  // namespace Parvel::Contracts::detail
