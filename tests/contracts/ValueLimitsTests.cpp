// The readers of numbers, time spans and dates at the limits of their types: each text either reads
// as its exact value, written back as itself, or fails with an error naming the member and the
// problem. The huge exponents also show that an exponent costs no time in proportion to its value.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "contracts/Json.h"

namespace {
using namespace Parvel::Contracts;

struct Limits {
    std::int32_t Small = 0;
    std::int64_t Large = 0;
    double Ratio = 0;
    Decimal Price;
    TimeSpan Span;
    DateTime When;
    DateTimeOffset At;
    std::optional<std::vector<std::int64_t>> Counts;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Small", &Limits::Small), Json::Field("Large", &Limits::Large),
                             Json::Field("Ratio", &Limits::Ratio), Json::Field("Price", &Limits::Price),
                             Json::Field("Span", &Limits::Span), Json::Field("When", &Limits::When),
                             Json::Field("At", &Limits::At), Json::Field("Counts", &Limits::Counts));
    }
};

// The written value of one scalar member; these values hold no ',' or '}'.
std::string WrittenMember(const std::string& text, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const std::size_t start = text.find(key) + key.size();
    return text.substr(start, text.find_first_of(",}", start) - start);
}

struct LimitCase {
    const char* member;
    const char* value;   // the member's JSON value as the text carries it
    const char* readAs;  // its written form when it reads, else nullptr
    const char* error;   // the reading's error when it does not
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.member << ":" << c.value;
}

class ValueLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(ValueLimits, ReadExactlyOrFailNamingTheMember) {
    const LimitCase& c = GetParam();
    const std::string text = std::string("{\"") + c.member + "\":" + c.value + "}";
    try {
        const std::string written = Json::Write(Json::Read<Limits>(text));
        ASSERT_NE(c.readAs, nullptr) << text << " was read: " << written;
        EXPECT_EQ(WrittenMember(written, c.member), c.readAs);
        EXPECT_EQ(Json::Write(Json::Read<Limits>(written)), written);
    } catch (const Json::JsonReadError& error) {
        ASSERT_NE(c.error, nullptr) << text << ": " << error.what();
        EXPECT_STREQ(error.what(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Integers, ValueLimits,
    testing::Values(
        LimitCase{"Small", "2147483647", "2147483647", nullptr},
        LimitCase{"Small", "-2147483648", "-2147483648", nullptr},
        LimitCase{"Small", "2147483648", nullptr,
                  "Small: the number 2147483648 does not fit a 32-bit integer"},
        LimitCase{"Small", "-2147483649", nullptr,
                  "Small: the number -2147483649 does not fit a 32-bit integer"},
        LimitCase{"Small", "0e2147483647", nullptr,
                  "Small: a number with a fraction or an exponent where a 32-bit integer is expected"},
        LimitCase{"Large", "9223372036854775807", "9223372036854775807", nullptr},
        LimitCase{"Large", "-9223372036854775808", "-9223372036854775808", nullptr},
        LimitCase{"Large", "9223372036854775808", nullptr,
                  "Large: the number 9223372036854775808 does not fit a 64-bit integer"},
        // Beyond 64 bits the parser hands the number over as a double; it still does not fit.
        LimitCase{"Large", "-9223372036854775809", nullptr,
                  "Large: the number -9223372036854775809 does not fit a 64-bit integer"},
        LimitCase{"Large", "18446744073709551616", nullptr,
                  "Large: the number 18446744073709551616 does not fit a 64-bit integer"},
        LimitCase{"Large", "1e2147483647", nullptr,
                  "Large: a number with a fraction or an exponent where a 64-bit integer is expected"},
        LimitCase{"Counts", "[1,0e2147483648]", nullptr,
                  "Counts[1]: a number's exponent goes beyond +-2147483647 at offset 24"}));

INSTANTIATE_TEST_SUITE_P(
    Doubles, ValueLimits,
    testing::Values(
        LimitCase{"Ratio", "1.7976931348623157e308", "1.7976931348623157e+308", nullptr},
        LimitCase{"Ratio", "-1.7976931348623157e308", "-1.7976931348623157e+308", nullptr},
        LimitCase{"Ratio", "5e-324", "5e-324", nullptr},
        LimitCase{"Ratio", "1.8e308", nullptr, "Ratio: the number 1.8e308 is out of the range of a double"},
        LimitCase{"Ratio", "-1.8e308", nullptr, "Ratio: the number -1.8e308 is out of the range of a double"},
        // Below the smallest double the closest one is zero, with the sign.
        LimitCase{"Ratio", "2e-324", "0.0", nullptr}, LimitCase{"Ratio", "-1e-2147483647", "-0.0", nullptr},
        LimitCase{"Ratio", "0e2147483647", "0.0", nullptr},
        LimitCase{"Ratio", "1e2147483647", nullptr,
                  "Ratio: the number 1e2147483647 is out of the range of a double"},
        LimitCase{"Ratio", "-0.0001e-2147483000", "-0.0", nullptr}));

INSTANTIATE_TEST_SUITE_P(
    Decimals, ValueLimits,
    testing::Values(
        LimitCase{"Price", "79228162514264337593543950335", "79228162514264337593543950335.0", nullptr},
        LimitCase{"Price", "-79228162514264337593543950335", "-79228162514264337593543950335.0", nullptr},
        LimitCase{"Price", "79228162514264337593543950336", nullptr,
                  "Price: the number 79228162514264337593543950336 does not fit a decimal"},
        LimitCase{"Price", "-79228162514264337593543950336", nullptr,
                  "Price: the number -79228162514264337593543950336 does not fit a decimal"},
        LimitCase{"Price", "7.9228162514264337593543950335e28", "79228162514264337593543950335.0", nullptr},
        LimitCase{"Price", "1e-28", "0.0000000000000000000000000001", nullptr},
        LimitCase{"Price", "-1e-29", nullptr, "Price: the number -1e-29 does not fit a decimal"},
        LimitCase{"Price", "1.0e-28", "0.0000000000000000000000000001", nullptr},
        // Digits beyond 96 bits that the exponent brings back into range.
        LimitCase{"Price", "1000000000000000000000000000000e-2", "10000000000000000000000000000.0", nullptr},
        // Zero is zero whatever its exponent; its places stop at 28.
        LimitCase{"Price", "0e2147483647", "0.0", nullptr},
        LimitCase{"Price", "-0.0e2147483647", "0.0", nullptr},
        LimitCase{"Price", "0e-2147483647", "0.0000000000000000000000000000", nullptr},
        LimitCase{"Price", "0.000e2", "0.0", nullptr},
        LimitCase{"Price", "1e2147483647", nullptr, "Price: the number 1e2147483647 does not fit a decimal"},
        LimitCase{"Price", "-1e-2147483647", nullptr,
                  "Price: the number -1e-2147483647 does not fit a decimal"},
        // The parser keeps exponents in 32 bits; beyond, the text fails naming the member.
        LimitCase{"Price", "0e2147483648", nullptr,
                  "Price: a number's exponent goes beyond +-2147483647 at offset 20"}));

INSTANTIATE_TEST_SUITE_P(
    TimeSpans, ValueLimits,
    testing::Values(
        LimitCase{"Span", R"("10675199.02:48:05.4775807")", R"("10675199.02:48:05.4775807")", nullptr},
        LimitCase{"Span", R"("-10675199.02:48:05.4775808")", R"("-10675199.02:48:05.4775808")", nullptr},
        LimitCase{"Span", R"("10675199.02:48:05.4775808")", nullptr,
                  "Span: '10675199.02:48:05.4775808' is beyond the range of a time span"},
        LimitCase{"Span", R"("-10675199.02:48:05.4775809")", nullptr,
                  "Span: '-10675199.02:48:05.4775809' is beyond the range of a time span"},
        LimitCase{"Span", R"("10675199.23:59:59")", nullptr,
                  "Span: '10675199.23:59:59' is beyond the range of a time span"},
        LimitCase{"Span", R"("-10675199.23:59:59.9999999")", nullptr,
                  "Span: '-10675199.23:59:59.9999999' is beyond the range of a time span"},
        LimitCase{"Span", R"("10675199")", R"("10675199.00:00:00")", nullptr},
        LimitCase{"Span", R"("10675200")", nullptr, "Span: '10675200' is beyond the range of a time span"},
        LimitCase{"Span", R"("99999999999999999999999.00:00")", nullptr,
                  "Span: '99999999999999999999999.00:00' is beyond the range of a time span"},
        LimitCase{"Span", R"("1.-5:00:00")", nullptr, "Span: '1.-5:00:00' is not a time span text"}));

INSTANTIATE_TEST_SUITE_P(
    Dates, ValueLimits,
    testing::Values(
        LimitCase{"When", R"("9999-12-31T23:59:59.9999999Z")", R"("9999-12-31T23:59:59.9999999Z")", nullptr},
        LimitCase{"When", R"("0001-01-01T00:00:00")", R"("0001-01-01T00:00:00")", nullptr},
        LimitCase{"When", R"("10000-01-01T00:00:00")", nullptr,
                  "When: '10000-01-01T00:00:00' is not a date-time text"},
        // An instant after the last one, whatever the local zone.
        LimitCase{"When", R"("9999-12-31T23:59:59.9999999-14:00")", nullptr,
                  "When: '9999-12-31T23:59:59.9999999-14:00' is beyond the range of a date-time"},
        LimitCase{"At", R"("9999-12-31T23:59:59.9999999+00:00")", R"("9999-12-31T23:59:59.9999999+00:00")",
                  nullptr},
        LimitCase{"At", R"("0001-01-01T14:00:00+14:00")", R"("0001-01-01T14:00:00+14:00")", nullptr},
        LimitCase{"At", R"("0001-01-01T00:00:00+00:01")", nullptr,
                  "At: '0001-01-01T00:00:00+00:01' is beyond the range of a date-time with offset"},
        LimitCase{"At", R"("9999-12-31T23:59:59.9999999-00:01")", nullptr,
                  "At: '9999-12-31T23:59:59.9999999-00:01' is beyond the range of a date-time with offset"}));
}  // namespace
