// Reading one number with a 10-digit exponent beside reading an ordinary one, into a decimal and a
// double member: the exponent's value must cost nothing (goal: within 10x of the ordinary text).
// The non-zero decimal with such an exponent is beyond the decimal's range, so its figure includes
// the reading's error.

#include <benchmark/benchmark.h>

#include <string>

#include "contracts/Json.h"

namespace {
using namespace Parvel::Contracts;

struct Amounts {
    Decimal Amount;
    double Ratio = 0;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Amount", &Amounts::Amount), Json::Field("Ratio", &Amounts::Ratio));
    }
};

void ReadNumber(benchmark::State& state, const char* text) {
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(Json::Read<Amounts>(text));
        } catch (const Json::JsonReadError& error) {
            benchmark::DoNotOptimize(error.what());
        }
    }
}
}  // namespace

BENCHMARK_CAPTURE(ReadNumber, DecimalOrdinary, R"({"Amount":1234.50})");
BENCHMARK_CAPTURE(ReadNumber, DecimalZeroTenDigitExponent, R"({"Amount":0e2147483647})");
BENCHMARK_CAPTURE(ReadNumber, DecimalZeroTenDigitNegativeExponent, R"({"Amount":0e-2147483647})");
BENCHMARK_CAPTURE(ReadNumber, DecimalBeyondRangeTenDigitExponent, R"({"Amount":1e2147483647})");
BENCHMARK_CAPTURE(ReadNumber, DecimalOrdinaryFailing, R"({"Amount":79228162514264337593543950336})");
BENCHMARK_CAPTURE(ReadNumber, DoubleOrdinary, R"({"Ratio":99.99})");
BENCHMARK_CAPTURE(ReadNumber, DoubleZeroTenDigitExponent, R"({"Ratio":0e2147483647})");
BENCHMARK_CAPTURE(ReadNumber, DoubleBelowRangeTenDigitExponent, R"({"Ratio":1e-2147483647})");
BENCHMARK_CAPTURE(ReadNumber, DoubleBeyondRangeTenDigitExponent, R"({"Ratio":1e2147483647})");

BENCHMARK_MAIN();
