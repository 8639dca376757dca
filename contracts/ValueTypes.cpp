#include "contracts/ValueTypes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "contracts/detail/NumberText.h"

namespace Parvel::Contracts {
namespace {
// A compiler extension, marked so that pedantic builds accept it. A 96-bit magnitude times ten
// still fits, which the overflow tests below rely on: they multiply first and compare afterwards.
__extension__ typedef unsigned __int128 UInt128;

constexpr UInt128 MaxMagnitude = (UInt128{1} << 96) - 1;
constexpr std::int64_t TicksPerMinute = 60 * DateTime::TicksPerSecond;
constexpr std::int64_t TicksPerDay = 24 * 60 * TicksPerMinute;
// 1970-01-01 in ticks since 0001-01-01.
constexpr std::int64_t UnixEpochTicks = 621'355'968'000'000'000;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void SetFailure(ParseFailure* failure, ParseFailure why) {
    if (failure) *failure = why;
}

// ---- calendar (proleptic Gregorian) ----

std::int64_t DaysFromCivil(int year, int month, int day) {
    // Years are counted from March, which puts the leap day last and lets one formula give the
    // days before a month: (153 * m + 2) / 5 is 0, 31, 61, 92 for March to June. An era is 400
    // years, or 146097 days. For 0001-01-01 the year becomes 0 and doy 306, so the result is 0.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Days since 0001-01-01 (day 0 of the ticks), from days since 0000-03-01.
    return std::int64_t{era} * 146097 + doe - 306;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
    // The inverse of DaysFromCivil, with the same March-based year. Day 0 gives doe 306, mp 10 and
    // so 1 January of year 1.
    const std::int64_t z = days + 306;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The divisions take out the leap days before dividing by 365. The last term matters on the
    // final day of an era: doe 146096 gives 145999 / 365 = 399, where without it 146000 / 365
    // would already be year 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int DaysInMonth(int year, int month) {
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12, since it indexes the table; ReadClock tests it before calling. 1900
    // is no leap year, 2000 is one.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : Days[month - 1];
}

// Offset of the local zone, in minutes, at an instant given in UTC ticks.
int LocalOffsetAtUtc(std::int64_t utcTicks) {
    const std::time_t seconds =
        static_cast<std::time_t>((utcTicks - UnixEpochTicks) / DateTime::TicksPerSecond);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return 0;
    // tm_gmtoff is in seconds east of UTC, so zones west of it give negative minutes.
    return static_cast<int>(local.tm_gmtoff / 60);
}

// Offset of the local zone, in minutes, for a local clock time.
int LocalOffsetAtLocal(std::int64_t localTicks) {
    // The offset at the instant that this clock time would be in UTC, corrected once.
    const int guess = LocalOffsetAtUtc(localTicks);
    // The second look-up matters near a clock change. If a zone goes from +60 to +120 minutes at
    // 01:00 UTC, the local time 01:30 is first guessed as +120; that points to 23:30 UTC the day
    // before, where the offset is the right +60.
    return LocalOffsetAtUtc(localTicks - guess * TicksPerMinute);
}

// value must be from 0 to 99, or the characters are not digits; ClockText therefore writes a year
// as two pairs.
void AppendTwo(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

void AppendOffset(std::string& out, int minutes) {
    out += minutes < 0 ? '-' : '+';
    // The sign is taken off before dividing, as the quotient and remainder of a negative number
    // would be negative too. -90 becomes -01:30, and zero is written +00:00.
    const int magnitude = minutes < 0 ? -minutes : minutes;
    AppendTwo(out, magnitude / 60);
    out += ':';
    AppendTwo(out, magnitude % 60);
}

std::string ClockText(std::int64_t ticks) {
    int year = 0;
    int month = 0;
    int day = 0;
    // ticks must not be negative: division and remainder round toward zero, which would split a
    // time before year 1 wrongly.
    CivilFromDays(ticks / TicksPerDay, year, month, day);
    const std::int64_t timeOfDay = ticks % TicksPerDay;
    const int seconds = static_cast<int>(timeOfDay / DateTime::TicksPerSecond);
    std::string text;
    AppendTwo(text, year / 100);
    AppendTwo(text, year % 100);
    text += '-';
    AppendTwo(text, month);
    text += '-';
    AppendTwo(text, day);
    text += 'T';
    AppendTwo(text, seconds / 3600);
    text += ':';
    AppendTwo(text, seconds / 60 % 60);
    text += ':';
    AppendTwo(text, seconds % 60);
    if (std::int64_t fraction = timeOfDay % DateTime::TicksPerSecond) {
        char digits[7];
        // Filled from the right so that leading zeros stay: 1200 ticks become 0001200 and then
        // .00012. Trimming always stops at some digit, because a fraction of zero never gets here.
        for (int i = 6; i >= 0; --i, fraction /= 10) digits[i] = static_cast<char>('0' + fraction % 10);
        std::string_view kept(digits, 7);
        while (kept.back() == '0') kept.remove_suffix(1);
        text += '.';
        text.append(kept);
    }
    return text;
}

// Reads exactly `count` digits at text[pos].
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    // Leaves pos alone on failure, though value may hold a partial number by then. The counts used
    // are 2 and 4, so an int cannot overflow.
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!IsDigit(text[pos + i])) return false;
        value = value * 10 + (text[pos + i] - '0');
    }
    pos += count;
    return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// A point and one to seven digits, as ticks.
bool ReadFraction(std::string_view text, std::size_t& pos, std::int64_t& ticks) {
    // Starts at the first digit, the callers having stepped over the point.
    std::size_t digits = 0;
    ticks = 0;
    while (pos < text.size() && IsDigit(text[pos]) && digits < 7) {
        ticks = ticks * 10 + (text[pos++] - '0');
        ++digits;
    }
    // Refuses an eighth digit instead of rounding it away.
    if (digits == 0 || (pos < text.size() && IsDigit(text[pos]))) return false;
    // Scales to a full seven places, one unit being a tick: "25" becomes 2500000.
    for (; digits < 7; ++digits) ticks *= 10;
    return true;
}

// yyyy-MM-ddTHH:mm:ss[.f{1,7}] as clock ticks; pos is left after it.
bool ReadClock(std::string_view text, std::size_t& pos, std::int64_t& ticks) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, month) ||
        !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, day) || !Expect(text, pos, 'T') ||
        !ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, minute) ||
        !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, second))
        return false;
    // FromParts does no checking, so a day such as 30 February has to be stopped here or it would
    // run on into March. The order counts as well, since DaysInMonth needs a valid month. A leap
    // second, written as 60, is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    std::int64_t fraction = 0;
    if (pos < text.size() && text[pos] == '.' && !ReadFraction(text, ++pos, fraction)) return false;
    ticks = DateTime::FromParts(year, month, day, hour, minute, second, fraction).Ticks;
    return true;
}

// Z or ±hh:mm; false when neither is at pos.
bool ReadOffset(std::string_view text, std::size_t& pos, int& minutes) {
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
        minutes = 0;
        return true;
    }
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return false;
    // The sign is kept apart from the hours because in -00:30 the hours are zero and could not
    // carry it; the result is -30. Offsets up to 14:00 either way are accepted.
    const bool negative = text[pos++] == '-';
    int hours = 0;
    int mins = 0;
    if (!ReadDigits(text, pos, 2, hours) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, mins) ||
        mins > 59 || hours * 60 + mins > 14 * 60)
        return false;
    minutes = (negative ? -1 : 1) * (hours * 60 + mins);
    return true;
}
}  // namespace

// ---- Decimal ----

std::string Decimal::ToString() const {
    UInt128 magnitude = (UInt128{High} << 64) | Low;
    std::string digits;
    // Runs at least once, so that zero yields the digit 0.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    // Pads until one digit stands before the point: magnitude 5 with Scale 2 becomes 005 and then
    // 0.05.
    if (digits.size() <= static_cast<std::size_t>(Scale))
        digits.insert(0, static_cast<std::size_t>(Scale) + 1 - digits.size(), '0');
    std::string text = Negative ? "-" : "";
    // A whole number is still written with a point, 1500 as 1500.0. TryParse drops that extra zero
    // again when the magnitude has no room for it.
    if (Scale == 0) return text + digits + ".0";
    const std::size_t point = digits.size() - static_cast<std::size_t>(Scale);
    return text + digits.substr(0, point) + "." + digits.substr(point);
}

namespace {
UInt128 Magnitude(const Decimal& value) {
    return (UInt128{value.High} << 64) | value.Low;
}

// magnitude must not exceed MaxMagnitude, because the cast to 32 bits would silently lose anything
// higher; callers check or reduce it first.
Decimal MakeDecimal(bool negative, UInt128 magnitude, int scale) {
    Decimal value;
    value.Negative = negative && magnitude != 0;
    value.High = static_cast<std::uint32_t>(magnitude >> 64);
    value.Low = static_cast<std::uint64_t>(magnitude);
    value.Scale = scale;
    return value;
}

// An unsigned number of up to 192 bits in 32-bit limbs, least significant first: wide enough for
// the product of two 96-bit magnitudes.
struct Wide {
    std::uint32_t Limbs[6] = {};

    bool FitsMagnitude() const { return Limbs[3] == 0 && Limbs[4] == 0 && Limbs[5] == 0; }
    // Ignores the upper three limbs, so it gives the whole number only when FitsMagnitude is true.
    UInt128 Low96() const { return (UInt128{Limbs[2]} << 64) | (UInt128{Limbs[1]} << 32) | Limbs[0]; }
    // Divides by 10 in place; returns the remainder.
    unsigned DivideBy10() {
        // Long division from the top limb down. The remainder carried over is below 10, so each
        // quotient fits its 32-bit limb.
        std::uint64_t remainder = 0;
        for (int i = 5; i >= 0; --i) {
            const std::uint64_t current = (remainder << 32) | Limbs[i];
            Limbs[i] = static_cast<std::uint32_t>(current / 10);
            remainder = current % 10;
        }
        return static_cast<unsigned>(remainder);
    }
};

Wide Multiply(UInt128 left, UInt128 right) {
    const std::uint32_t a[3] = {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(left >> 32),
                                static_cast<std::uint32_t>(left >> 64)};
    const std::uint32_t b[3] = {static_cast<std::uint32_t>(right), static_cast<std::uint32_t>(right >> 32),
                                static_cast<std::uint32_t>(right >> 64)};
    Wide product;
    for (int i = 0; i < 3; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < 3; ++j) {
            // Cannot overflow: the largest product of two limbs plus two further limb-sized terms
            // is exactly 2^64 - 1.
            const std::uint64_t current = std::uint64_t{a[i]} * b[j] + product.Limbs[i + j] + carry;
            product.Limbs[i + j] = static_cast<std::uint32_t>(current);
            carry = current >> 32;
        }
        // No earlier row has reached this limb, so the carry is assigned and not added.
        product.Limbs[i + 3] = static_cast<std::uint32_t>(carry);
    }
    return product;
}

// Tracks the places dropped from a number so that it can be rounded half to even at the end.
struct DroppedPlaces {
    unsigned Last = 0;    // the most significant dropped digit
    bool Sticky = false;  // any non-zero digit after it

    void Drop(unsigned digit) {
        // Digits arrive from the least significant upward, so the former Last must go into Sticky
        // before it is replaced. Dropping 50 from 1250 leaves a plain tie and keeps the even 12;
        // dropping 51 from 1251 sets Sticky and rounds up to 13.
        Sticky = Sticky || Last != 0;
        Last = digit;
    }
    bool RoundsUp(UInt128 kept) const { return Last > 5 || (Last == 5 && (Sticky || (kept & 1) != 0)); }
};

[[noreturn]] void ThrowOverflow() {
    throw std::overflow_error("Value was either too large or too small for a Decimal.");
}

constexpr UInt128 PowerOfTen(int exponent) {
    UInt128 power = 1;
    for (int i = 0; i < exponent; ++i) power *= 10;
    return power;
}

// Computed at compile time and indexed by exponent. 10^38 is the last power of ten that fits in
// 128 bits, hence 39 entries.
constexpr auto PowersOfTen = [] {
    std::array<UInt128, 39> powers{};
    for (int i = 0; i < 39; ++i) powers[static_cast<std::size_t>(i)] = PowerOfTen(i);
    return powers;
}();

// Divides by 10^places (at most 38), the quotient rounded half to even. One division, in 64 bits
// when both fit, as the prices' amounts do.
UInt128 DivideRounded(UInt128 magnitude, int places) {
    const UInt128 divisor = PowersOfTen[static_cast<std::size_t>(places)];
    UInt128 quotient;
    UInt128 remainder;
    if (magnitude >> 64 == 0 && divisor >> 64 == 0) {
        const auto m = static_cast<std::uint64_t>(magnitude);
        const auto d = static_cast<std::uint64_t>(divisor);
        quotient = m / d;
        remainder = m % d;
    } else {
        quotient = magnitude / divisor;
        remainder = magnitude % divisor;
    }
    // The remainder is below 10^38, so doubling it still fits in 128 bits. With one place dropped,
    // 25 is a tie at quotient 2, which is even and stays; 35 is a tie at 3 and becomes 4.
    const UInt128 twice = remainder * 2;
    if (twice > divisor || (twice == divisor && (quotient & 1) != 0)) ++quotient;
    return quotient;
}

// Drops places from magnitude (scale >= places) with half-to-even rounding; the result may need
// one more place dropped when the rounding carries past 96 bits.
Decimal DropPlaces(bool negative, UInt128 magnitude, int scale, int places) {
    // A 96-bit magnitude is below 10^29: dropping more places leaves zero.
    UInt128 kept = places > 38 ? 0 : DivideRounded(magnitude, places);
    // This leaves 28 places, the maximum, for DivideByPowerOfTen and none for RoundToInteger.
    scale -= places;
    if (kept > MaxMagnitude) {
        if (scale == 0) ThrowOverflow();
        return MakeDecimal(negative, kept / 10 + (kept % 10 >= 5 ? 1 : 0), scale - 1);
    }
    return MakeDecimal(negative, kept, scale);
}
}  // namespace

std::optional<Decimal> Decimal::TryParse(std::string_view text) {
    const auto number = detail::NumberText::Read(text);
    if (!number) return std::nullopt;
    // The value is the run of digits times 10^power; the places the text gives itself are kept.
    const std::int64_t power = number->RunPower();
    const std::int64_t ownScale = power < 0 ? -power : 0;
    const std::size_t first = number->FirstSignificant();
    if (first == number->DigitCount())
        return MakeDecimal(false, 0, static_cast<int>(std::min<std::int64_t>(ownScale, MaxScale)));
    std::size_t last = number->DigitCount() - 1;
    while (number->Digit(last) == '0') --last;
    // 30 significant digits are 10^29 or more, beyond 96 bits whatever the scale.
    if (last - first + 1 > 29) return std::nullopt;
    UInt128 significant = 0;
    for (std::size_t i = first; i <= last; ++i)
        significant = significant * 10 + static_cast<unsigned>(number->Digit(i) - '0');
    // magnitude = significant * 10^zeros at scale; every term stays within +-3 * ExponentLimit.
    std::int64_t zeros = power + static_cast<std::int64_t>(number->DigitCount() - 1 - last) + ownScale;
    std::int64_t scale = ownScale;
    if (scale > MaxScale) {
        // Places beyond 28 are dropped only when they are zeros.
        const std::int64_t excess = scale - MaxScale;
        if (zeros < excess) return std::nullopt;
        zeros -= excess;
        scale = MaxScale;
    }
    // Zero places of the fraction go, as few as needed, when the magnitude does not fit 96 bits.
    const std::int64_t dropFirst = std::min(scale, std::max<std::int64_t>(zeros - MaxScale, 0));
    zeros -= dropFirst;
    scale -= dropFirst;
    if (zeros > MaxScale) return std::nullopt;
    const auto fits = [&] {
        return significant <= MaxMagnitude / PowersOfTen[static_cast<std::size_t>(zeros)];
    };
    while (!fits() && zeros > 0 && scale > 0) {
        --zeros;
        --scale;
    }
    if (!fits()) return std::nullopt;
    return MakeDecimal(number->Negative, significant * PowersOfTen[static_cast<std::size_t>(zeros)],
                       static_cast<int>(scale));
}

Decimal Decimal::FromInt64(std::int64_t value) {
    const bool negative = value < 0;
    // Negated as an unsigned number because the smallest Int64, -2^63, has no positive counterpart
    // in the signed type.
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return MakeDecimal(negative, magnitude, 0);
}

Decimal operator*(const Decimal& left, const Decimal& right) {
    const bool negative = left.Negative != right.Negative;
    // Places add up and trailing zeros are kept: 19.99 times 0.15 is 1999 * 15 = 29985 with 4
    // places, or 2.9985, and 2.50 times 2.0 is 5.000.
    int scale = left.Scale + right.Scale;
    if (left.High == 0 && right.High == 0 && scale <= Decimal::MaxScale) {
        // The common case, amounts times percentages: one 64 x 64-bit product.
        const UInt128 narrow = UInt128{left.Low} * right.Low;
        if (narrow <= MaxMagnitude) return MakeDecimal(negative, narrow, scale);
    }
    Wide product = Multiply(Magnitude(left), Magnitude(right));
    if (product.FitsMagnitude() && scale <= Decimal::MaxScale)
        return MakeDecimal(negative, product.Low96(), scale);
    // Too wide or too many places: drop the last places, rounding once at the end.
    DroppedPlaces dropped;
    while (!product.FitsMagnitude() || scale > Decimal::MaxScale) {
        // With no decimal places left, dropping a digit would change the size of the number, so
        // the product is too large.
        if (scale == 0) ThrowOverflow();
        dropped.Drop(product.DivideBy10());
        --scale;
    }
    UInt128 magnitude = product.Low96();
    // Rounding at every step instead could round twice: 3.46 would go to 3.5 and then 4, while the
    // digits taken together give 3.
    if (dropped.RoundsUp(magnitude)) ++magnitude;
    if (magnitude > MaxMagnitude) {
        // 2^96 - 1 rounded up: one more place goes (its digit is 6, so it rounds up again).
        if (scale == 0) ThrowOverflow();
        return MakeDecimal(negative, magnitude / 10 + 1, scale - 1);
    }
    return MakeDecimal(negative, magnitude, scale);
}

Decimal Decimal::DivideByPowerOfTen(int places) const {
    // While there is room only the scale grows and the result is exact: 12.5 divided by 10^2 keeps
    // magnitude 125 and goes from 1 to 3 places, giving 0.125. Beyond that, the excess places are
    // rounded off half to even.
    if (Scale + places <= MaxScale) return MakeDecimal(Negative, Magnitude(*this), Scale + places);
    const int excess = Scale + places - MaxScale;
    return DropPlaces(Negative, Magnitude(*this), Scale + places, excess);
}

Decimal Decimal::RoundToInteger() const {
    // 2.5 gives 2, 3.5 gives 4, and -0.4 gives a zero without a sign.
    return DropPlaces(Negative, Magnitude(*this), Scale, Scale);
}

std::int64_t Decimal::ToInt64() const {
    // Cuts the fraction off toward zero, 2.9 to 2 and -2.9 to -2; call RoundToInteger first where
    // rounding is wanted.
    const UInt128 magnitude =
        Scale == 0 ? Magnitude(*this) : Magnitude(*this) / PowersOfTen[static_cast<std::size_t>(Scale)];
    // The negative range reaches one further: a magnitude of exactly 2^63 is allowed with a minus
    // and refused without.
    constexpr UInt128 Limit = UInt128{1} << 63;
    if (Negative ? magnitude > Limit : magnitude >= Limit)
        throw std::overflow_error("Value was either too large or too small for an Int64.");
    return Negative ? static_cast<std::int64_t>(UInt128{0} - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

DateTimeOffset DateTimeOffset::UtcNow() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    // One tick is 100 nanoseconds, hence the division; the offset of zero makes the clock ticks
    // UTC.
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
    return {UnixEpochTicks + ticks, 0};
}

// ---- DateTime ----

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second,
                             std::int64_t fractionTicks, DateTimeKind kind) {
    // Adds the parts without checking them, so the caller must pass a real date and time.
    const std::int64_t ticks = DaysFromCivil(year, month, day) * TicksPerDay +
                               ((hour * 60 + minute) * std::int64_t{60} + second) * TicksPerSecond +
                               fractionTicks;
    return {ticks, kind};
}

std::string DateTime::ToString() const {
    // The suffix tells the kind: Z for UTC, an offset for local, none for unspecified. The local
    // offset is looked up while printing, so the text depends on the zone of the running process.
    std::string text = ClockText(Ticks);
    if (Kind == DateTimeKind::Utc)
        text += 'Z';
    else if (Kind == DateTimeKind::Local)
        AppendOffset(text, LocalOffsetAtLocal(Ticks));
    return text;
}

std::optional<DateTime> DateTime::TryParse(std::string_view text, ParseFailure* failure) {
    SetFailure(failure, ParseFailure::NotTheForm);
    std::size_t pos = 0;
    std::int64_t ticks = 0;
    if (!ReadClock(text, pos, ticks)) return std::nullopt;
    if (pos == text.size()) return DateTime{ticks, DateTimeKind::Unspecified};
    int offset = 0;
    const bool utc = text[pos] == 'Z';
    if (!ReadOffset(text, pos, offset) || pos != text.size()) return std::nullopt;
    if (utc) return DateTime{ticks, DateTimeKind::Utc};
    // A time with an offset names an instant: it is held as the local time of that instant.
    const std::int64_t utcTicks = ticks - offset * TicksPerMinute;
    const std::int64_t local = utcTicks + LocalOffsetAtUtc(utcTicks) * TicksPerMinute;
    if (local < 0 || local > MaxTicks) return SetFailure(failure, ParseFailure::OutOfRange), std::nullopt;
    return DateTime{local, DateTimeKind::Local};
}

// ---- DateTimeOffset ----

std::string DateTimeOffset::ToString() const {
    // Ticks holds the clock time as seen at the offset, not UTC, so it is printed without
    // adjustment.
    std::string text = ClockText(Ticks);
    AppendOffset(text, OffsetMinutes);
    return text;
}

std::optional<DateTimeOffset> DateTimeOffset::TryParse(std::string_view text, ParseFailure* failure) {
    SetFailure(failure, ParseFailure::NotTheForm);
    std::size_t pos = 0;
    std::int64_t ticks = 0;
    if (!ReadClock(text, pos, ticks)) return std::nullopt;
    int offset = 0;
    if (pos == text.size())
        offset = LocalOffsetAtLocal(ticks);
    else if (!ReadOffset(text, pos, offset) || pos != text.size())
        return std::nullopt;
    // The instant itself must be a date-time too: 0001-01-01T00:00:00+01:00 is before the first one.
    const std::int64_t utcTicks = ticks - offset * TicksPerMinute;
    if (utcTicks < 0 || utcTicks > DateTime::MaxTicks)
        return SetFailure(failure, ParseFailure::OutOfRange), std::nullopt;
    return DateTimeOffset{ticks, static_cast<std::int16_t>(offset)};
}

// ---- TimeSpan ----

std::string TimeSpan::ToString() const {
    std::string text;
    // Worked out unsigned so that the most negative tick count can be negated without overflow.
    std::uint64_t magnitude = static_cast<std::uint64_t>(Ticks);
    if (Ticks < 0) {
        text += '-';
        magnitude = ~magnitude + 1;
    }
    const std::uint64_t days = magnitude / TicksPerDay;
    const std::uint64_t rest = magnitude % TicksPerDay;
    if (days != 0) {
        text += std::to_string(days);
        text += '.';
    }
    const int seconds = static_cast<int>(rest / DateTime::TicksPerSecond);
    AppendTwo(text, seconds / 3600);
    text += ':';
    AppendTwo(text, seconds / 60 % 60);
    text += ':';
    AppendTwo(text, seconds % 60);
    // Unlike ClockText this writes all seven places: 15000000 ticks give 00:00:01.5000000.
    if (const std::uint64_t fraction = rest % DateTime::TicksPerSecond) {
        char digits[8] = {'.'};
        std::uint64_t rest = fraction;
        for (int i = 7; i >= 1; --i, rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
        text.append(digits, 8);
    }
    return text;
}

std::optional<TimeSpan> TimeSpan::TryParse(std::string_view text, ParseFailure* failure) {
    SetFailure(failure, ParseFailure::NotTheForm);
    std::size_t pos = 0;
    const bool negative = pos < text.size() && text[pos] == '-';
    if (negative) ++pos;
    // Digits only, so that no second sign slips in; a value beyond max is held as max + 1.
    const auto readPart = [&](std::uint64_t& value, std::uint64_t max) {
        const std::size_t start = pos;
        value = 0;
        for (; pos < text.size() && IsDigit(text[pos]); ++pos)
            value = std::min(value * 10 + static_cast<unsigned>(text[pos] - '0'), max + 1);
        return pos != start;
    };
    const auto readNumber = [&](std::uint64_t& value, std::uint64_t max) {
        return readPart(value, max) && value <= max;
    };
    // More days than the ticks can hold are held as one more, which the range check below refuses.
    constexpr std::uint64_t MaxDays = 10'675'199;
    std::uint64_t first = 0;
    if (!readPart(first, MaxDays)) return std::nullopt;
    std::uint64_t days = 0;
    std::uint64_t hours = 0;
    std::uint64_t minutes = 0;
    std::uint64_t seconds = 0;
    std::int64_t fraction = 0;
    if (pos == text.size()) {
        days = first;
    } else {
        if (text[pos] == '.') {
            days = first;
            ++pos;
            if (!readNumber(hours, 23)) return std::nullopt;
        } else if (first <= 23)
            hours = first;
        else
            return std::nullopt;
        if (!Expect(text, pos, ':') || !readNumber(minutes, 59)) return std::nullopt;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            if (!readNumber(seconds, 59)) return std::nullopt;
            if (pos < text.size() && text[pos] == '.' && !ReadFraction(text, ++pos, fraction))
                return std::nullopt;
        }
        if (pos != text.size()) return std::nullopt;
    }
    // Unsigned, one day more than the most with a full day on top stays below 2^64; the ticks
    // must then fit the signed range, which holds one tick more below zero than above it.
    constexpr std::uint64_t UnsignedTicksPerDay = TicksPerDay;
    constexpr std::uint64_t UnsignedTicksPerSecond = DateTime::TicksPerSecond;
    const std::uint64_t magnitude = days * UnsignedTicksPerDay +
                                    ((hours * 60 + minutes) * 60 + seconds) * UnsignedTicksPerSecond +
                                    static_cast<std::uint64_t>(fraction);
    constexpr auto Largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > Largest + (negative ? 1 : 0))
        return SetFailure(failure, ParseFailure::OutOfRange), std::nullopt;
    return TimeSpan{static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude)};
}
}  // namespace Parvel::Contracts
