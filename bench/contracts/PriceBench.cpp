// A percentage of a 64-bit amount, as the price multiplication computes it, through the exact
// decimal beside the same computation in __int128 (a 10^places mantissa, half-to-even rounding and
// a range check by hand); and the whole price operator, which does it three times and allocates.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "contracts/OrderReceipts.h"
#include "contracts/ValueTypes.h"

namespace {
using Parvel::Contracts::Decimal;
namespace Order = Quelby::Services::Core::Order::Receipts;
__extension__ typedef __int128 Int128;

struct Case {
    std::int64_t Amount;
    Decimal Multiplier;
    std::int64_t Mantissa;  // the multiplier is Mantissa / 10^Places
    int Places;
};

std::vector<Case> Cases() {
    std::mt19937_64 random(7);
    std::vector<Case> cases;
    for (int i = 0; i < 1024; ++i) {
        const std::int64_t amount = static_cast<std::int64_t>(random() % 100'000'000) - 50'000'000;
        const int places = static_cast<int>(random() % 3);
        const std::int64_t mantissa = static_cast<std::int64_t>(random() % 20'000);
        Decimal multiplier;
        multiplier.Low = static_cast<std::uint64_t>(mantissa);
        multiplier.Scale = places;
        cases.push_back({amount, multiplier, mantissa, places});
    }
    return cases;
}

std::int64_t PercentageInt128(std::int64_t amount, std::int64_t mantissa, int places) {
    static constexpr std::int64_t Powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    const Int128 divisor = Int128{100} * Powers[places];
    const Int128 product = Int128{amount} * mantissa;
    Int128 quotient = product / divisor;
    const Int128 remainder = product % divisor;
    const Int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
    if (twice > divisor || (twice == divisor && (quotient & 1) != 0)) quotient += product < 0 ? -1 : 1;
    if (quotient > std::numeric_limits<std::int64_t>::max() ||
        quotient < std::numeric_limits<std::int64_t>::min())
        throw std::overflow_error("overflow");
    return static_cast<std::int64_t>(quotient);
}

void PercentageThroughDecimal(benchmark::State& state) {
    const auto cases = Cases();
    std::size_t i = 0;
    for (auto _ : state) {
        const Case& c = cases[i++ & 1023];
        benchmark::DoNotOptimize(
            (Decimal::FromInt64(c.Amount) * c.Multiplier).DivideByPowerOfTen(2).RoundToInteger().ToInt64());
    }
}
BENCHMARK(PercentageThroughDecimal);

void PercentageThroughInt128(benchmark::State& state) {
    const auto cases = Cases();
    std::size_t i = 0;
    for (auto _ : state) {
        const Case& c = cases[i++ & 1023];
        benchmark::DoNotOptimize(PercentageInt128(c.Amount, c.Mantissa, c.Places));
    }
}
BENCHMARK(PercentageThroughInt128);

void PriceTimesPercentage(benchmark::State& state) {
    const auto cases = Cases();
    auto price = std::make_shared<Order::OrderReceiptMultipleOrderLinePrice>();
    price->Vat = std::vector<Order::OrderReceiptVat>{{"25", 0}};
    std::size_t i = 0;
    for (auto _ : state) {
        const Case& c = cases[i++ & 1023];
        price->Gross = c.Amount;
        price->Net = c.Amount / 5 * 4;
        (*price->Vat)[0].Amount = c.Amount / 5;
        benchmark::DoNotOptimize(price * std::optional<Decimal>(c.Multiplier));
    }
}
BENCHMARK(PriceTimesPercentage);
}  // namespace

BENCHMARK_MAIN();
