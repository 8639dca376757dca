#pragma once

// Small exact value types of the records' JSON form: a decimal that keeps its own decimal places,
// with exact arithmetic, date-times with their kind, date-times with an offset, time spans, and an untyped
// JSON value. Each has exactly one text form (ToString) and a parser of that form (TryParse).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Parvel::Contracts {
// Why a text was not read: it is not the type's form, or it is but names a value beyond the
// type's range.
enum class ParseFailure : std::uint8_t {
    NotTheForm,
    OutOfRange,
};

// A decimal number: sign, 96-bit magnitude and a scale of 0 to 28 decimal places, so 12.50 and
// 12.5 are equal in value but keep their own text. About 28.9 significant digits, as the prices
// need: a 19-digit amount times a percentage of up to nine digits stays exact.
struct Decimal {
    static constexpr int MaxScale = 28;

    bool Negative = false;
    std::uint32_t High = 0;  // magnitude = High * 2^64 + Low, below 2^96
    std::uint64_t Low = 0;
    int Scale = 0;

    // Parses a JSON number text ("12.50", "-3", "1.5e3"); nullopt when it is not a number or does
    // not fit 28 decimal places and 96 bits. Zero with any exponent is zero; the time taken does
    // not depend on the exponent's value.
    static std::optional<Decimal> TryParse(std::string_view text);
    // Digits with the own places kept; ".0" appended when there are none (5 -> "5.0").
    std::string ToString() const;

    static Decimal FromInt64(std::int64_t value);

    // The exact product; when it does not fit 96 bits and 28 places, its last places are rounded
    // off, half to even. std::overflow_error when its whole part does not fit 96 bits.
    friend Decimal operator*(const Decimal& left, const Decimal& right);
    // The value divided by 10^places, exact unless it needs more than 28 places, then rounded half
    // to even at the 28th.
    Decimal DivideByPowerOfTen(int places) const;
    // The nearest whole number, a tie to the even neighbour.
    Decimal RoundToInteger() const;
    // The whole part (fraction dropped); std::overflow_error when it does not fit 64 bits.
    std::int64_t ToInt64() const;

    // Same digits and same places (12.50 != 12.5 here, unlike a numeric comparison).
    bool operator==(const Decimal&) const = default;
};

enum class DateTimeKind : std::uint8_t {
    Unspecified = 0,
    Utc = 1,
    Local = 2,
};

// A date and time of day in ticks of 100 ns since 0001-01-01T00:00:00, with its kind. The zero
// value (0001-01-01T00:00:00, unspecified) is the empty value of a record's date-time member.
struct DateTime {
    static constexpr std::int64_t TicksPerSecond = 10'000'000;
    static constexpr std::int64_t MaxTicks = 3'155'378'975'999'999'999;  // 9999-12-31T23:59:59.9999999

    std::int64_t Ticks = 0;
    DateTimeKind Kind = DateTimeKind::Unspecified;

    static DateTime FromParts(int year, int month, int day, int hour, int minute, int second,
                              std::int64_t fractionTicks = 0, DateTimeKind kind = DateTimeKind::Unspecified);

    // yyyy-MM-ddTHH:mm:ss[.fffffff, trailing zeros dropped] then "Z" (UTC), the local offset
    // (local) or nothing (unspecified).
    std::string ToString() const;
    // Reads that form; a text with an offset gives the local time of that instant (kind local),
    // nullopt when that local time is outside the range.
    static std::optional<DateTime> TryParse(std::string_view text, ParseFailure* failure = nullptr);

    bool operator==(const DateTime&) const = default;
};

// A date and time of day on a clock that is OffsetMinutes ahead of UTC.
struct DateTimeOffset {
    std::int64_t Ticks = 0;  // of the clock time, as DateTime::Ticks
    std::int16_t OffsetMinutes = 0;

    // The current time in UTC, offset zero.
    static DateTimeOffset UtcNow();

    // The date-time text followed always by the offset, "+00:00" for zero (never "Z").
    std::string ToString() const;
    // Reads the date-time text with "Z", an offset or none (the local offset then); nullopt when
    // the instant, the offset applied, is outside the date-time range.
    static std::optional<DateTimeOffset> TryParse(std::string_view text, ParseFailure* failure = nullptr);

    bool operator==(const DateTimeOffset&) const = default;
};

// A signed duration in ticks of 100 ns.
struct TimeSpan {
    std::int64_t Ticks = 0;

    static constexpr TimeSpan FromSeconds(std::int64_t seconds) {
        return {seconds * DateTime::TicksPerSecond};
    }

    // [-][d.]hh:mm:ss[.fffffff]: days only when there are whole days, seven fraction digits only
    // when the fraction is not zero.
    std::string ToString() const;
    // Reads [-][d.]hh:mm[:ss[.f{1,7}]] and a bare count of days; nullopt beyond the range of the
    // ticks, whose bounds are -10675199.02:48:05.4775808 and 10675199.02:48:05.4775807.
    static std::optional<TimeSpan> TryParse(std::string_view text, ParseFailure* failure = nullptr);

    auto operator<=>(const TimeSpan&) const = default;
};

// Any JSON value, kept as its compact JSON text so that it is written back as it came, number
// texts exactly. Empty text stands for null.
struct UntypedValue {
    std::string JsonText;

    bool IsNull() const { return JsonText.empty() || JsonText == "null"; }
    bool operator==(const UntypedValue& other) const {
        return JsonText == other.JsonText || (IsNull() && other.IsNull());
    }
};
}  // namespace Parvel::Contracts
