#pragma once

// The prices of order receipts: whole numbers of the currency's smallest unit, with their VAT split
// by VAT type, and the operators that add, subtract and scale them. Plain records: not thread-safe.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/JsonMembers.h"
#include "contracts/ValueTypes.h"

namespace Quelby::Services::Core::Order::Receipts {
namespace Json = Parvel::Contracts::Json;
using Parvel::Contracts::Decimal;

enum class OrderReceiptOrderLineDisplayType : std::int32_t {
    Default = 0,
    Singleselect = 1,
    Multiselect = 2,
    MultiselectNegated = 3,
};

// One VAT amount of one VAT type; a value, copied wherever it is stored or returned.
struct OrderReceiptVat {
    std::optional<std::string> VatType;
    std::int64_t Amount = 0;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("VatType", &OrderReceiptVat::VatType),
                             Json::Field("Amount", &OrderReceiptVat::Amount));
    }

    bool operator==(const OrderReceiptVat&) const = default;
};

class OrderReceiptOrderLinePrice {
public:
    std::int64_t Gross = 0;
    std::int64_t Net = 0;
    OrderReceiptVat Vat;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Gross", &OrderReceiptOrderLinePrice::Gross),
                             Json::Field("Net", &OrderReceiptOrderLinePrice::Net),
                             Json::Field("Vat", &OrderReceiptOrderLinePrice::Vat));
    }
};

class OrderReceiptMultipleOrderLinePrice;
using MultiplePrice = std::shared_ptr<OrderReceiptMultipleOrderLinePrice>;
using LinePrice = std::shared_ptr<OrderReceiptOrderLinePrice>;

// A price of several lines. Prices are held by shared pointer, as the operators may hand back an
// operand itself; an empty pointer is a missing price. The sums and differences wrap around at
// 64 bits; the multiplication by a percentage rounds half to even and fails when it overflows.
class OrderReceiptMultipleOrderLinePrice {
public:
    std::int64_t Gross = 0;
    std::int64_t Net = 0;
    std::optional<std::vector<OrderReceiptVat>> Vat;

    // One price, created on first use, shared by every user: changing it changes it for all.
    static const MultiplePrice& EmptyPrice();

    // price1 itself when price2 is missing; else the sums, VAT merged by VAT type.
    static MultiplePrice Add(const MultiplePrice& price1, const MultiplePrice& price2);
    static MultiplePrice Add(const MultiplePrice& price1, const LinePrice& price2);
    // price1 itself when price2 is missing; else the differences, and one VAT entry: the first of
    // price1 less the first of price2. std::invalid_argument when either has no VAT entry.
    static MultiplePrice Subtract(const MultiplePrice& price1, const MultiplePrice& price2);
    // price itself when multiplier is absent; else price x multiplier / 100, each amount rounded
    // to a whole number half to even, with the first VAT entry only. std::invalid_argument when the
    // price has no VAT entry, std::overflow_error when a result does not fit 64 bits.
    static MultiplePrice Multiply(const MultiplePrice& price, const std::optional<Decimal>& multiplier);

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Gross", &OrderReceiptMultipleOrderLinePrice::Gross),
                             Json::Field("Net", &OrderReceiptMultipleOrderLinePrice::Net),
                             Json::Field("Vat", &OrderReceiptMultipleOrderLinePrice::Vat));
    }

private:
    static std::vector<OrderReceiptVat> CombineVat(const std::optional<std::vector<OrderReceiptVat>>& vat1,
                                                   const OrderReceiptVat& vat2);
    static std::vector<OrderReceiptVat> CombineVat(const std::optional<std::vector<OrderReceiptVat>>& vat1,
                                                   const std::optional<std::vector<OrderReceiptVat>>& vat2);
};

inline MultiplePrice operator+(const MultiplePrice& price1, const MultiplePrice& price2) {
    return OrderReceiptMultipleOrderLinePrice::Add(price1, price2);
}
inline MultiplePrice operator+(const MultiplePrice& price1, const LinePrice& price2) {
    return OrderReceiptMultipleOrderLinePrice::Add(price1, price2);
}
inline MultiplePrice operator-(const MultiplePrice& price1, const MultiplePrice& price2) {
    return OrderReceiptMultipleOrderLinePrice::Subtract(price1, price2);
}
inline MultiplePrice operator*(const MultiplePrice& price, const std::optional<Decimal>& multiplier) {
    return OrderReceiptMultipleOrderLinePrice::Multiply(price, multiplier);
}

// Product references of a line: text keys (compared exactly) to text values.
class ReceiptProductRefDictionary : public std::map<std::string, std::optional<std::string>> {
public:
    ReceiptProductRefDictionary() = default;
    explicit ReceiptProductRefDictionary(const std::map<std::string, std::optional<std::string>>& entries)
        : map(entries) {}
};

class OrderReceiptOrderLine {
public:
    std::optional<std::string> Title;
    std::optional<std::vector<std::shared_ptr<OrderReceiptOrderLine>>> OrderLines;
    std::shared_ptr<OrderReceiptOrderLinePrice> LinePrice;
    MultiplePrice TotalPrice;
    std::optional<std::int32_t> Quantity;
    std::optional<ReceiptProductRefDictionary> ReceiptProductRefs;
    OrderReceiptOrderLineDisplayType DisplayType = OrderReceiptOrderLineDisplayType::Default;

    static constexpr auto JsonMembers() {
        using S = OrderReceiptOrderLine;
        return Json::Members(Json::Field("Title", &S::Title), Json::Field("OrderLines", &S::OrderLines),
                             Json::Field("LinePrice", &S::LinePrice),
                             Json::Field("TotalPrice", &S::TotalPrice), Json::Field("Quantity", &S::Quantity),
                             Json::Field("ReceiptProductRefs", &S::ReceiptProductRefs),
                             Json::Field("DisplayType", &S::DisplayType));
    }
};

class OrderReceiptData {
public:
    MultiplePrice TotalPrice;
    std::optional<std::vector<std::shared_ptr<OrderReceiptOrderLine>>> OrderLines;
    std::optional<std::string> CurrencyIsoCode;
    std::int32_t CurrencyDecimalDigits = 0;

    static constexpr auto JsonMembers() {
        using S = OrderReceiptData;
        return Json::Members(Json::Field("TotalPrice", &S::TotalPrice),
                             Json::Field("OrderLines", &S::OrderLines),
                             Json::Field("CurrencyIsoCode", &S::CurrencyIsoCode),
                             Json::Field("CurrencyDecimalDigits", &S::CurrencyDecimalDigits));
    }
};
}  // namespace Quelby::Services::Core::Order::Receipts

namespace Parvel::Contracts::Json {
template <>
struct EnumNames<Quelby::Services::Core::Order::Receipts::OrderReceiptOrderLineDisplayType> {
    using E = Quelby::Services::Core::Order::Receipts::OrderReceiptOrderLineDisplayType;
    static constexpr bool Everywhere = true;
    static constexpr std::array<std::pair<E, std::string_view>, 4> Values{{
        {E::Default, "Default"},
        {E::Singleselect, "Singleselect"},
        {E::Multiselect, "Multiselect"},
        {E::MultiselectNegated, "MultiselectNegated"},
    }};
};
}  // namespace Parvel::Contracts::Json
