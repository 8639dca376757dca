#include "contracts/detail/NumberText.h"

namespace Parvel::Contracts::detail {
namespace {
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view ReadRun(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    return text.substr(start, pos - start);
}
}  // namespace

std::optional<NumberText> NumberText::Read(std::string_view text) {
    NumberText number;
    std::size_t pos = 0;
    if (pos < text.size() && text[pos] == '-') {
        number.Negative = true;
        ++pos;
    }
    number.Integer = ReadRun(text, pos);
    if (number.Integer.empty()) return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {
        number.Fraction = ReadRun(text, ++pos);
        if (number.Fraction.empty()) return std::nullopt;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        const bool negative = pos < text.size() && text[pos] == '-';
        if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
        const std::string_view digits = ReadRun(text, pos);
        if (digits.empty()) return std::nullopt;
        std::int64_t exponent = 0;
        for (const char c : digits)
            if (exponent < ExponentLimit) exponent = exponent * 10 + (c - '0');
        if (exponent > ExponentLimit) exponent = ExponentLimit;
        number.Exponent = negative ? -exponent : exponent;
    }
    if (pos != text.size()) return std::nullopt;
    return number;
}

std::size_t NumberText::FirstSignificant() const {
    std::size_t i = 0;
    while (i < DigitCount() && Digit(i) == '0') ++i;
    return i;
}
}  // namespace Parvel::Contracts::detail
