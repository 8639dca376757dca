// The exact decimal against an independent oracle (Python's decimal module, 28 digits, half to
// even): seeded random products, percentages of 64-bit amounts and roundings, with the 64-bit
// boundaries, all checked in one run of the oracle.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "contracts/OrderReceipts.h"
#include "contracts/ValueTypes.h"

namespace {
using Parvel::Contracts::Decimal;
namespace Order = Quelby::Services::Core::Order::Receipts;

// Lets the tables below write decimals as plain text. A text that TryParse refuses ends the test
// with an exception naming that text, instead of dereferencing an empty optional.
Decimal D(const std::string& text) {
    auto value = Decimal::TryParse(text);
    if (!value) throw std::invalid_argument("not a decimal: " + text);
    return *value;
}

// A number of `digits` significant digits (the first not zero) with `places` of them after the
// point, and a random sign.
std::string RandomNumber(std::mt19937_64& random, int digits, int places) {
    // The first digit is drawn from 1 to 9, so the text has exactly `digits` digits before any
    // padding and the number is never zero.
    std::string text = std::to_string(1 + random() % 9);
    for (int i = 1; i < digits; ++i) text += static_cast<char>('0' + random() % 10);
    if (places > 0) {
        // There must be at least one digit before the point, so short texts are padded with zeros
        // first. With text "7" and places 3, three zeros give "0007" and the point then goes in at
        // index 1: "0.007". The condition also keeps the unsigned subtraction from going below
        // one.
        if (static_cast<int>(text.size()) <= places) text.insert(0, places + 1 - text.size(), '0');
        text.insert(text.size() - places, ".");
    }
    return (random() % 2 ? "-" : "") + text;
}

// The amount in 64 bits: up to 19 digits.
std::string RandomAmount(std::mt19937_64& random) {
    // From 1 to 19 digits. Up to 18 digits any value fits 64 bits, so only the 19-digit texts need
    // the check below.
    const int digits = 1 + static_cast<int>(random() % 19);
    std::string text = RandomNumber(random, digits, 0);
    // Both texts have 19 digits once a minus sign is skipped, so comparing them as text orders
    // them like numbers. Larger magnitudes are replaced by the limit of their sign, which keeps
    // std::stoll from throwing and makes the limits themselves turn up among the random amounts.
    if (digits == 19 && text.compare(text[0] == '-' ? 1 : 0, std::string::npos, "9223372036854775807") > 0)
        text = text[0] == '-' ? "-9223372036854775808" : "9223372036854775807";
    return text;
}

// Rounds to a whole number before converting, because ToInt64 alone cuts the fraction off. Only an
// overflow becomes a word that can be compared with the oracle's answer; any other exception still
// ends the test.
std::string WholeOrOverflow(const Decimal& value) {
    try {
        // RoundToInteger goes first so that a value such as 9223372036854775807.5 is judged by its
        // rounded neighbour, which is one beyond the range.
        return std::to_string(value.RoundToInteger().ToInt64());
    } catch (const std::overflow_error&) {
        return "overflow";
    }
}

// Our fixed-notation text in the oracle's form: no ".0" on a whole number.
std::string Fixed(const Decimal& value) {
    std::string text = value.ToString();
    // At scale 0 the text always ends in ".0", so two characters are cut: "5.0" becomes "5". Texts
    // with places, trailing zeros included, are left whole, so the comparison also covers the
    // scale.
    if (value.Scale == 0) text.resize(text.size() - 2);
    return text;
}

// Writes one case per line, runs the oracle once over all of them and returns its output lines in
// order. Answers are tied to cases by position alone, so the oracle has to print exactly one line
// for each case.
std::vector<std::string> RunOracle(const std::vector<std::string>& cases) {
    const std::string input = ::testing::TempDir() + "decimal_oracle_in.txt";
    const std::string output = ::testing::TempDir() + "decimal_oracle_out.txt";
    {
        // The inner block closes the file at its end. Without that, the last lines could still sit
        // in the stream's buffer when the command reads the file.
        std::ofstream file(input);
        for (const auto& line : cases) file << line << '\n';
    }
    // The first macro is wrapped in a std::string so that the plus signs join texts; two string
    // literals could not be added. The shell does the redirection of both files.
    const std::string command =
        std::string(KIOSK_PYTHON) + " " + KIOSK_DECIMAL_ORACLE + " < " + input + " > " + output;
    // A failed run throws here, with the whole command in the message, rather than letting partial
    // output be compared.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the oracle failed: " + command);
    std::vector<std::string> answers;
    std::ifstream file(output);
    for (std::string line; std::getline(file, line);) answers.push_back(line);
    return answers;
}

// Fills two lists in step: `cases` holds the questions for the oracle and `ours` the answers of
// Decimal. Each push to one needs a push to the other at the same place, since the comparison at
// the end goes by index.
TEST(DecimalTest, AgreesWithTheOracleOnSeededProductsPercentagesAndRoundings) {
    // A fixed seed makes each run ask the same questions. The generator's sequence is set by the
    // C++ standard, and the code takes remainders instead of using the library's distributions,
    // whose results may differ between implementations. Adding or moving a draw changes all the
    // random cases after it.
    constexpr std::uint64_t Seed = 20261222;
    std::mt19937_64 random(Seed);
    std::vector<std::string> cases;
    std::vector<std::string> ours;

    // Percentages of amounts, the prices' multiplication: up to nine significant digits with up
    // to four places, so the product is exact in 28 digits.
    for (int i = 0; i < 4000; ++i) {
        const std::string amount = RandomAmount(random);
        // An amount has at most 19 digits and the multiplier at most 9, and a product has no more
        // digits than its factors together, hence the limit of 28.
        const int digits = 1 + static_cast<int>(random() % 9);
        const std::string multiplier = RandomNumber(random, digits, static_cast<int>(random() % 5));
        cases.push_back("pct " + amount + " " + multiplier);
        const auto value = Decimal::FromInt64(std::stoll(amount)) * D(multiplier);
        // Dividing by a power of ten happens before the only rounding, so a percentage is rounded
        // once. For 1000 at 12.5 percent the product is 12500.0, then 125, and the answer is
        // "125".
        ours.push_back(WholeOrOverflow(value.DivideByPowerOfTen(2)));
    }
    // Products of two decimals of up to 28 digits together, any places up to 28.
    for (int i = 0; i < 3000; ++i) {
        const int leftDigits = 1 + static_cast<int>(random() % 27);
        // The right side takes what the left leaves of 28 digits. With 27 on the left the
        // remainder is taken by 1, so the right side gets one digit and the divisor is never zero.
        const int rightDigits = 1 + static_cast<int>(random() % (28 - leftDigits));
        // Places run from 0 to the number of digits; with as many places as digits the number is a
        // pure fraction such as "0.123". Together the two sides have at most 28 places.
        const int leftPlaces = static_cast<int>(random() % (leftDigits + 1));
        const int rightPlaces = static_cast<int>(random() % (rightDigits + 1));
        const std::string left = RandomNumber(random, leftDigits, leftPlaces);
        const std::string right = RandomNumber(random, rightDigits, rightPlaces);
        cases.push_back("mul " + left + " " + right);
        const Decimal product = D(left) * D(right);
        // One answer line holds two results, the exact product and its rounding to 64 bits, so
        // both are checked by a single comparison.
        ours.push_back(Fixed(product) + " " + WholeOrOverflow(product));
    }
    // Roundings, ties made often: an integer part, then ".5" and zeros, or random places.
    for (int i = 0; i < 2000; ++i) {
        std::string number = RandomAmount(random);
        // Half of the numbers end in .5 followed by up to five zeros. The zeros do not change the
        // value, so "7.5" and "7.5000" must both be seen as ties.
        if (random() % 2)
            number += ".5" + std::string(random() % 6, '0');
        else
            number += "." + RandomNumber(random, 1 + static_cast<int>(random() % 8), 0).substr(0, 8);
        // The random places come from RandomNumber and may bring a minus sign of their own, as in
        // "12.-345", which becomes "12.345". The search starts at index 1 so that the sign of the
        // whole number stays.
        if (number.find('-', 1) != std::string::npos) number.erase(number.find('-', 1), 1);
        cases.push_back("round " + number);
        ours.push_back(WholeOrOverflow(D(number)));
    }
    // The 64-bit boundaries, where a tie to the even neighbour leaves or keeps the range.
    for (const std::string number :
         {"9223372036854775807.4", "9223372036854775807.5", "9223372036854775806.5", "-9223372036854775808.5",
          "-9223372036854775809.5", "-9223372036854775808.4999", "9223372036854775808", "-0.5", "0.5", "1.5",
          "-2.5"}) {
        // Ties decide here: 9223372036854775807.5 goes to the even 9223372036854775808 and
        // overflows, while 9223372036854775806.5 goes down and fits. Below zero,
        // -9223372036854775808.5 stays in range and -9223372036854775809.5 does not. The answer
        // for -0.5 is "0", since an integer has no negative zero.
        cases.push_back("round " + number);
        ours.push_back(WholeOrOverflow(D(number)));
    }
    for (const auto& [amount, multiplier] :
         std::vector<std::pair<std::string, std::string>>{{"9223372036854775807", "100"},
                                                          {"9223372036854775807", "100.00001"},
                                                          {"-9223372036854775808", "100"},
                                                          {"-9223372036854775808", "100.0001"},
                                                          {"-9223372036854775808", "-100"},
                                                          {"4611686018427387904", "200"},
                                                          {"4611686018427387903", "200"}}) {
        // The pairs sit on both sides of the limit. 4611686018427387904 at 200 percent is
        // 9223372036854775808, one too many, and 4611686018427387903 gives 9223372036854775806,
        // which fits. The smallest amount at -100 percent overflows because its positive
        // counterpart does not exist in 64 bits.
        cases.push_back("pct " + amount + " " + multiplier);
        ours.push_back(
            WholeOrOverflow((Decimal::FromInt64(std::stoll(amount)) * D(multiplier)).DivideByPowerOfTen(2)));
    }

    const auto answers = RunOracle(cases);
    // Fatal on purpose: with fewer answers than cases the loop below would read past the end of
    // `answers`.
    ASSERT_EQ(answers.size(), cases.size()) << "seed " << Seed;
    int mismatches = 0;
    // Stops after ten mismatches, so one broken rule does not flood the log with thousands of
    // failures.
    for (std::size_t i = 0; i < cases.size() && mismatches < 10; ++i)
        if (answers[i] != ours[i]) {
            ++mismatches;
            ADD_FAILURE() << "seed " << Seed << ", " << cases[i] << ": oracle " << answers[i] << ", ours "
                          << ours[i];
        }
}

TEST(DecimalTest, OverflowsAreErrors) {
    // This is 2 to the power of 96 minus 1, the largest decimal; one more is refused when reading
    // JSON too.
    const Decimal largest = D("79228162514264337593543950335");
    EXPECT_EQ((largest * D("1")).ToString(), "79228162514264337593543950335.0");
    EXPECT_THROW(largest * D("2"), std::overflow_error);
    // The product's whole part is itself larger than the largest decimal, so rounding places away
    // cannot make it fit.
    EXPECT_THROW(largest * D("1.1"), std::overflow_error);
    // Places beyond what fits are rounded off, half to even, keeping the whole part.
    EXPECT_EQ((largest * D("0.1")).ToString(), "7922816251426433759354395033.5");
    // The exact product is half a unit in the 28th place. The tie goes to the even 0, and the
    // result keeps all 28 places in its text. The next check has one and a half units, which go to
    // the even 2.
    EXPECT_EQ((D("0.0000000000000000000000000001") * D("0.5")).ToString(), "0.0000000000000000000000000000");
    EXPECT_EQ((D("0.0000000000000000000000000003") * D("0.5")).ToString(), "0.0000000000000000000000000002");
    // The smallest value has the magnitude 9223372036854775808, which no positive 64-bit integer
    // holds, so both directions have to manage without negating it in 64 bits.
    EXPECT_EQ(Decimal::FromInt64(std::numeric_limits<std::int64_t>::min()).ToInt64(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(D("9223372036854775808").ToInt64(), std::overflow_error);
    // ToInt64 drops the fraction before it judges the range: the .9 is cut and the smallest value
    // remains.
    EXPECT_EQ(D("-9223372036854775808.9").ToInt64(), std::numeric_limits<std::int64_t>::min());
}

// ---- the prices ----

using Vats = std::vector<Order::OrderReceiptVat>;

// The optional list keeps two states apart: std::nullopt is a price whose list is missing, Vats{}
// one whose list is there but empty. Each call makes a new object.
Order::MultiplePrice Price(std::int64_t gross, std::int64_t net, std::optional<Vats> vat) {
    auto price = std::make_shared<Order::OrderReceiptMultipleOrderLinePrice>();
    price->Gross = gross;
    price->Net = net;
    price->Vat = std::move(vat);
    return price;
}

// A line carries a single entry where a multiple price carries a list, which is why adding a line
// and adding a list follow different rules below.
Order::LinePrice Line(std::int64_t gross, std::int64_t net, Order::OrderReceiptVat vat) {
    auto price = std::make_shared<Order::OrderReceiptOrderLinePrice>();
    price->Gross = gross;
    price->Net = net;
    price->Vat = std::move(vat);
    return price;
}

// A null pointer makes an entry without a type, which is not the same as one with an empty type
// text.
Order::OrderReceiptVat Vat(const char* type, std::int64_t amount) {
    return {type ? std::optional<std::string>(type) : std::nullopt, amount};
}

// The operator takes an optional multiplier, as the test with an empty one shows, so the value is
// wrapped here.
std::optional<Decimal> Percent(const char* text) {
    return D(text);
}

// Each row builds its operands inside Compute and lists the expected totals and entries, in order.
// The calculation runs only in the loop at the end, where the row's name is already attached to
// any failure.
TEST(OrderReceiptPriceTest, OperatorsFollowTheirRules) {
    // Both limits are constexpr, so lambdas that capture nothing can still pass them by value.
    // They serve the wrapping rows: the largest value plus 1 is the smallest, and the smallest
    // minus 1 is the largest.
    constexpr auto Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto Min = std::numeric_limits<std::int64_t>::min();
    const auto ab = Price(1000, 800, Vats{Vat("A", 10), Vat("B", 5)});
    const struct {
        const char* What;
        std::function<Order::MultiplePrice()> Compute;
        std::int64_t Gross, Net;
        Vats Vat;
    } cases[]{
        {"empty price plus a line",
         [] { return Order::OrderReceiptMultipleOrderLinePrice::EmptyPrice() + Line(100, 80, Vat("A", 20)); },
         100,
         80,
         {Vat("A", 20)}},
        {"lists merged by type",
         [&] {
             // A is only on the left and stays at 10, B becomes 5 + 1 = 6, and C is new and goes
             // to the end.
             return ab + Price(1, 1, Vats{Vat("B", 1), Vat("C", 2)});
         },
         1001,
         801,
         {Vat("A", 10), Vat("B", 6), Vat("C", 2)}},
        {"empty list plus a list",
         [] { return Price(0, 0, Vats{}) + Price(0, 0, Vats{Vat("B", 1)}); },
         0,
         0,
         {Vat("B", 1)}},
        {"list plus an empty list",
         [] { return Price(0, 0, Vats{Vat("A", 1)}) + Price(0, 0, Vats{}); },
         0,
         0,
         {Vat("A", 1)}},
        {"missing lists", [] { return Price(0, 0, std::nullopt) + Price(0, 0, std::nullopt); }, 0, 0, {}},
        {"a line's entry adds to every entry of its type",
         [] {
             // The line's 10 is added to both entries: 1 + 10 = 11 and 2 + 10 = 12. The next row
             // adds the same 10 from a list and changes just the first.
             return Price(0, 0, Vats{Vat("A", 1), Vat("A", 2)}) + Line(0, 0, Vat("A", 10));
         },
         0,
         0,
         {Vat("A", 11), Vat("A", 12)}},
        {"a list's entry adds to the first of its type only",
         [] {
             return Price(0, 0, Vats{Vat("A", 1), Vat("A", 2)}) + Price(0, 0, Vats{Vat("A", 10)});
         },
         0,
         0,
         {Vat("A", 11), Vat("A", 2)}},
        {"an appended entry is found again",
         [] {
             // B is not on the left, so its first entry is appended with 1. The second B then
             // finds that appended entry and makes it 3 instead of adding another.
             return Price(0, 0, Vats{Vat("A", 5)}) + Price(0, 0, Vats{Vat("B", 1), Vat("B", 2)});
         },
         0,
         0,
         {Vat("A", 5), Vat("B", 3)}},
        {"types compare exactly; missing types are equal",
         [] {
             return Price(0, 0, Vats{Vat("a", 1), Vat(nullptr, 1)}) + Line(0, 0, Vat(nullptr, 2));
         },
         0,
         0,
         {Vat("a", 1), Vat(nullptr, 3)}},
        {"sums wrap around",
         [] { return Price(Max, Min, Vats{Vat("A", Max)}) + Line(1, -1, Vat("A", 1)); },
         Min,
         Max,
         {Vat("A", Min)}},
        {"difference keeps the first entries only",
         [] {
             // A becomes 100 - 30 = 70. The left side's B is not carried over, so a difference has
             // one entry however many the operands had.
             return Price(100, 80, Vats{Vat("A", 100), Vat("B", 50)}) - Price(30, 20, Vats{Vat("A", 30)});
         },
         70,
         60,
         {Vat("A", 70)}},
        {"difference ignores the second type and keeps its sign",
         [] { return Price(0, 0, Vats{Vat("A", 10)}) - Price(0, 0, Vats{Vat("B", 30)}); },
         0,
         0,
         {Vat("A", -20)}},
        {"differences wrap around",
         [] { return Price(Min, 0, Vats{Vat("A", 0)}) - Price(1, 0, Vats{Vat("A", 0)}); },
         Max,
         0,
         {Vat("A", 0)}},
        {"12.5 percent",
         [] { return Price(1000, 1000, Vats{Vat("A", 1000)}) * Percent("12.5"); },
         125,
         125,
         {Vat("A", 125)}},
        {"ties to the even neighbour",
         [] {
             // Half of 5 is 2.5 and goes to 2, half of 15 is 7.5 and goes to 8, and half of -5 is
             // -2.5 and goes to -2. As in a difference, only the first entry is kept.
             return Price(5, 15, Vats{Vat("A", -5), Vat("B", 9)}) * Percent("50");
         },
         2,
         8,
         {Vat("A", -2)}},
        {"times zero keeps one entry of the first type",
         [] {
             return Price(123, 45, Vats{Vat("A", 6), Vat("B", 7)}) * Percent("0");
         },
         0,
         0,
         {Vat("A", 0)}},
        {"a whole 64-bit amount at 100 percent",
         [] { return Price(Max, Min, Vats{Vat("A", Max)}) * Percent("100"); },
         Max,
         Min,
         {Vat("A", Max)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const auto result = c.Compute();
        // Fatal, since the lines below dereference the result.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->Gross, c.Gross);
        EXPECT_EQ(result->Net, c.Net);
        // A missing list counts as an empty one here, so the table cannot tell the two apart. The
        // order of the entries does matter.
        EXPECT_EQ(result->Vat.value_or(Vats{}), c.Vat);
    }
}

TEST(OrderReceiptPriceTest, MissingOperandsAndMissingVatEntries) {
    const auto price = Price(1, 1, Vats{Vat("A", 1)});
    // These are shared pointers, so equality means that the very same price comes back, not a copy
    // with equal values.
    EXPECT_EQ(price + Order::MultiplePrice(), price);
    EXPECT_EQ(price + Order::LinePrice(), price);
    EXPECT_EQ(price - Order::MultiplePrice(), price);
    EXPECT_EQ(price * std::optional<Decimal>(), price);

    // Compute returns nothing in this table, because each row is expected to throw before there is
    // a result to look at.
    const struct {
        const char* What;
        std::function<void()> Compute;
    } failures[]{
        {"multiplying without entries", [] { (void)(Price(1, 1, Vats{}) * Percent("10")); }},
        {"multiplying a missing list", [] { (void)(Price(1, 1, std::nullopt) * Percent("10")); }},
        {"subtracting from a price without entries", [&] { (void)(Price(1, 1, Vats{}) - price); }},
        {"subtracting a price without entries", [&] { (void)(price - Price(1, 1, std::nullopt)); }},
        {"a missing left operand", [&] { (void)(Order::MultiplePrice() + price); }},
    };
    for (const auto& failure : failures)
        EXPECT_THROW(failure.Compute(), std::invalid_argument) << failure.What;
    // Multiplying is checked where adding and subtracting wrap around: the largest amount at
    // 100.01 percent no longer fits and throws.
    EXPECT_THROW(
        (void)(Price(std::numeric_limits<std::int64_t>::max(), 0, Vats{Vat("A", 0)}) * Percent("100.01")),
        std::overflow_error);
    // A change of the result leaves the operands' entries as they were.
    const auto sum = price + Line(1, 1, Vat("A", 1));
    (*sum->Vat)[0].Amount = 99;
    // The sum's entry was set to 99 while the operand still holds 1, so the sum owns its own list.
    EXPECT_EQ((*price->Vat)[0].Amount, 1);
    // Both calls must give the same shared object. A change made through one pointer would
    // therefore be seen by everyone who holds the empty price.
    EXPECT_EQ(Order::OrderReceiptMultipleOrderLinePrice::EmptyPrice(),
              Order::OrderReceiptMultipleOrderLinePrice::EmptyPrice());
}
}  // namespace
