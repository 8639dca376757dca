/*
 * Merges receipt prices without changing an operand: each sum, difference or product is built in a
 * new object, while a missing second operand or multiplier hands back the first operand's own
 * pointer. The amount helpers at the top do the arithmetic, and the two CombineVat overloads merge
 * the VAT lists for the two Add methods. Subtract and Multiply read the first VAT entry instead,
 * so they need one on each price they compute with.
 */
#include "contracts/OrderReceipts.h"

#include <algorithm>
#include <stdexcept>

namespace Quelby::Services::Core::Order::Receipts {
namespace {
using VatList = std::vector<OrderReceiptVat>;

// Sums and differences wrap around, as the amounts' own arithmetic does; unsigned arithmetic
// makes that defined.
std::int64_t WrappingAdd(std::int64_t left, std::int64_t right) {
    // The largest value plus 1 gives the smallest; the cast back to signed keeps the bit pattern.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(left) + static_cast<std::uint64_t>(right));
}

std::int64_t WrappingSubtract(std::int64_t left, std::int64_t right) {
    // 3 less 5 is 2^64 - 2 as an unsigned number and reads back as -2.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(left) - static_cast<std::uint64_t>(right));
}

// Needs a non-null price, so callers check the pointer first. The reference points into the
// price's own list and holds only while that list is unchanged.
const OrderReceiptVat& FirstVat(const MultiplePrice& price, const char* operand) {
    if (!price->Vat || price->Vat->empty())
        throw std::invalid_argument(std::string("The price ") + operand + " has no VAT entry.");
    return price->Vat->front();
}

void RequirePrice(const void* price, const char* operand) {
    if (price == nullptr) throw std::invalid_argument(std::string("The price ") + operand + " is missing.");
}

// The multiplier is a percentage: 250 at 25 gives 6250, then 62.5, which rounds to 62; 150 at 25
// gives 37.5, which rounds to 38.
std::int64_t Percentage(std::int64_t amount, const Decimal& multiplier) {
    return (Decimal::FromInt64(amount) * multiplier).DivideByPowerOfTen(2).RoundToInteger().ToInt64();
}
}  // namespace

const MultiplePrice& OrderReceiptMultipleOrderLinePrice::EmptyPrice() {
    static const MultiplePrice empty = [] {
        auto price = std::make_shared<OrderReceiptMultipleOrderLinePrice>();
        // An empty list, not an absent one: adding to this price works, but subtracting a price
        // from it or scaling it throws.
        price->Vat = VatList{};
        return price;
    }();
    return empty;
}

VatList OrderReceiptMultipleOrderLinePrice::CombineVat(const std::optional<VatList>& vat1,
                                                       const OrderReceiptVat& vat2) {
    if (!vat1 || vat1->empty()) return {vat2};
    VatList result = *vat1;
    bool found = false;
    for (auto& entry : result)
        if (entry.VatType == vat2.VatType) {
            entry.Amount = WrappingAdd(entry.Amount, vat2.Amount);
            found = true;
        }
    // A type not yet listed goes to the end: {A 10, B 5} with C 2 becomes {A 10, B 5, C 2}. Two
    // absent types count as the same type.
    if (!found) result.push_back(vat2);
    return result;
}

VatList OrderReceiptMultipleOrderLinePrice::CombineVat(const std::optional<VatList>& vat1,
                                                       const std::optional<VatList>& vat2) {
    // Two absent lists give an empty one, so a computed sum has a VAT list even when neither
    // operand had.
    if (!vat1 || vat1->empty()) return vat2 ? *vat2 : VatList{};
    if (!vat2 || vat2->empty()) return *vat1;
    VatList result = *vat1;
    // {A 10} with {B 5, B 2} appends B 5, then adds 2 to it, giving {A 10, B 7}. The search runs
    // anew for each entry because push_back may move the storage.
    for (const auto& entry : *vat2) {
        // The first entry of the type, among those appended so far too.
        auto same = std::find_if(result.begin(), result.end(), [&](const OrderReceiptVat& candidate) {
            return candidate.VatType == entry.VatType;
        });
        if (same != result.end())
            same->Amount = WrappingAdd(same->Amount, entry.Amount);
        else
            result.push_back(entry);
    }
    return result;
}

MultiplePrice OrderReceiptMultipleOrderLinePrice::Add(const MultiplePrice& price1,
                                                      const MultiplePrice& price2) {
    RequirePrice(price1.get(), "to add to");
    if (!price2) return price1;
    auto sum = std::make_shared<OrderReceiptMultipleOrderLinePrice>();
    sum->Gross = WrappingAdd(price1->Gross, price2->Gross);
    sum->Net = WrappingAdd(price1->Net, price2->Net);
    sum->Vat = CombineVat(price1->Vat, price2->Vat);
    return sum;
}

MultiplePrice OrderReceiptMultipleOrderLinePrice::Add(const MultiplePrice& price1, const LinePrice& price2) {
    RequirePrice(price1.get(), "to add to");
    if (!price2) return price1;
    auto sum = std::make_shared<OrderReceiptMultipleOrderLinePrice>();
    sum->Gross = WrappingAdd(price1->Gross, price2->Gross);
    sum->Net = WrappingAdd(price1->Net, price2->Net);
    sum->Vat = CombineVat(price1->Vat, price2->Vat);
    return sum;
}

MultiplePrice OrderReceiptMultipleOrderLinePrice::Subtract(const MultiplePrice& price1,
                                                           const MultiplePrice& price2) {
    RequirePrice(price1.get(), "to subtract from");
    // Tested before the VAT entries, so a price1 without VAT passes through when there is nothing
    // to subtract.
    if (!price2) return price1;
    const OrderReceiptVat& vat1 = FirstVat(price1, "to subtract from");
    const OrderReceiptVat& vat2 = FirstVat(price2, "to subtract");
    auto difference = std::make_shared<OrderReceiptMultipleOrderLinePrice>();
    difference->Gross = WrappingSubtract(price1->Gross, price2->Gross);
    difference->Net = WrappingSubtract(price1->Net, price2->Net);
    difference->Vat = VatList{{vat1.VatType, WrappingSubtract(vat1.Amount, vat2.Amount)}};
    return difference;
}

MultiplePrice OrderReceiptMultipleOrderLinePrice::Multiply(const MultiplePrice& price,
                                                           const std::optional<Decimal>& multiplier) {
    RequirePrice(price.get(), "to multiply");
    if (!multiplier) return price;
    const OrderReceiptVat& vat = FirstVat(price, "to multiply");
    auto product = std::make_shared<OrderReceiptMultipleOrderLinePrice>();
    // Each amount is rounded for itself, so the parts need not add up: gross 5, net 3 and VAT 2 at
    // 50 give 2, 2 and 1.
    product->Gross = Percentage(price->Gross, *multiplier);
    product->Net = Percentage(price->Net, *multiplier);
    product->Vat = VatList{{vat.VatType, Percentage(vat.Amount, *multiplier)}};
    return product;
}
}  // namespace Quelby::Services::Core::Order::Receipts
