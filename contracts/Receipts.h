/*
 * Builds a receipt as a tree of plain records with IntermediateReceipt at the root: text areas
 * around one OrderInfo and one PaymentInfo. An OrderInfo holds the items, each with its sub-items,
 * and the tax lines. Most printed values are small records that pair a label with a value and hang
 * on shared pointers, where an empty pointer means that the value is left out. Nothing here
 * computes or cross-checks figures, so whoever fills the tree must keep totals, taxes and items
 * consistent. The payment is the one polymorphic part, and the specialization at the end tells the
 * JSON code which kinds exist.
 */
#pragma once

// The printable receipt: labelled values, text areas, order lines and one payment, ready to be laid
// out for a kiosk printer, a restaurant printer or a web browser. Plain records: not thread-safe.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/JsonMembers.h"
#include "contracts/ValueTypes.h"

namespace Parvel::Contracts::Receipts {
// The numbers are written out so that reordering the names cannot change them. From 1 on, odd
// numbers are the take-away kinds and even numbers the eat-in kinds.
enum class OrderType : std::int32_t {
    NotSet = 0,
    TakeAway = 1,
    EatIn = 2,
    OnlineTakeAway = 3,
    OnlineEatIn = 4,
    KioskTakeAway = 5,
    KioskEatIn = 6,
};

// Zero is a real target here, with no counterpart to OrderType's NotSet, so a zero-initialized
// value means KioskPrinter.
enum class ReceiptTarget : std::int32_t {
    KioskPrinter = 0,
    RestaurantPrinter = 1,
    WebBrowser = 2,
};

// As with ReceiptTarget, zero is a real kind: OrderConfirmation.
enum class ReceiptType : std::int32_t {
    OrderConfirmation = 0,
    CashReceipt = 1,
    Fiscal = 2,
};

using Text = std::optional<std::string>;
using TextList = std::optional<std::vector<Text>>;

// A labelled value: a label Name and a Value of the record's value type.
template <class T>
concept INamedValue = requires(T named) {
    { named.Name } -> std::convertible_to<Text>;
    // Only the presence of Value is required, not its type, which lets texts, numbers and dates
    // all satisfy the concept.
    named.Value;
};

class NamedString {
public:
    Text Name;
    // May be absent while the label is present, which the numeric records below cannot express.
    Text Value;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Name", &NamedString::Name),
                             Json::Field("Value", &NamedString::Value));
    }
};

class NamedInt {
public:
    Text Name;
    // A value never set reads as 0. To leave a number out, leave the pointer to the whole record
    // empty.
    std::int32_t Value = 0;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Name", &NamedInt::Name), Json::Field("Value", &NamedInt::Value));
    }
};

class NamedDouble {
public:
    Text Name;
    double Value = 0;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Name", &NamedDouble::Name),
                             Json::Field("Value", &NamedDouble::Value));
    }
};

class NamedDateTime {
public:
    Text Name;
    DateTime Value;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Name", &NamedDateTime::Name),
                             Json::Field("Value", &NamedDateTime::Value));
    }
};

// Stops the build if one of these records loses its Name or Value or gets a Name that does not
// convert to Text.
static_assert(INamedValue<NamedString> && INamedValue<NamedInt> && INamedValue<NamedDouble> &&
              INamedValue<NamedDateTime>);

// The inherited text Value and the Type are set independently; changing one does not update the
// other.
class NamedOrderType : public NamedString {
public:
    OrderType Type = OrderType::NotSet;

    static constexpr auto JsonMembers() {
        // This JsonMembers hides the one of NamedString, so the base's list has to be passed on,
        // or Name and Value would drop out of the JSON form.
        return Json::Inherit(NamedString::JsonMembers(), Json::Field("Type", &NamedOrderType::Type));
    }
};

class TextArea {
public:
    TextArea() = default;
    // Explicit, so that a list does not turn into a text area unnoticed. Passing std::nullopt
    // makes the rows absent, replacing the empty list below.
    explicit TextArea(TextList textRows) : TextRows(std::move(textRows)) {}

    // Starts as an empty list, not an absent one, so rows can be appended to a new area at once. A
    // single row may still be absent.
    TextList TextRows = std::vector<Text>{};

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("TextRows", &TextArea::TextRows));
    }
};

class TaxItem {
public:
    std::shared_ptr<NamedDouble> TaxRate;
    std::shared_ptr<NamedDouble> TaxAmount;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("TaxRate", &TaxItem::TaxRate),
                             Json::Field("TaxAmount", &TaxItem::TaxAmount));
    }
};

// Quantity and amount are optional here but plain numbers in OrderItem, so a sub-item can have a
// name alone.
class OrderSubItem {
public:
    std::optional<std::int32_t> Quantity;
    Text Name;
    // The JSON name is ItemValue, whereas OrderItem calls its amount Value; code that handles both
    // levels must use each one's own name.
    std::optional<double> ItemValue;
    std::shared_ptr<NamedDouble> TaxRate;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Quantity", &OrderSubItem::Quantity),
                             Json::Field("Name", &OrderSubItem::Name),
                             Json::Field("ItemValue", &OrderSubItem::ItemValue),
                             Json::Field("TaxRate", &OrderSubItem::TaxRate));
    }
};

class OrderItem {
public:
    std::int32_t Quantity = 0;
    Text Name;
    double Value = 0;
    std::shared_ptr<NamedDouble> TaxRate;
    // The nesting ends here, as a sub-item has no list of its own. The list may be absent or
    // empty, and an entry may be an empty pointer, so check each before use.
    std::optional<std::vector<std::shared_ptr<OrderSubItem>>> SubItems;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Quantity", &OrderItem::Quantity),
                             Json::Field("Name", &OrderItem::Name), Json::Field("Value", &OrderItem::Value),
                             Json::Field("TaxRate", &OrderItem::TaxRate),
                             Json::Field("SubItems", &OrderItem::SubItems));
    }
};

class OrderInfo {
public:
    std::shared_ptr<NamedInt> OrderNumber;
    std::shared_ptr<NamedString> Employee;
    std::shared_ptr<NamedOrderType> DiningPreference;
    std::shared_ptr<NamedDouble> OrderValue;
    std::shared_ptr<NamedDouble> TaxRate;
    std::shared_ptr<NamedDouble> TaxAmount;
    std::shared_ptr<NamedDouble> NetAmount;
    // Tax lines that stand beside the single TaxRate and TaxAmount above; neither form is derived
    // from the other.
    std::optional<std::vector<std::shared_ptr<TaxItem>>> TaxItems;
    // Held directly and without a label, unlike PaymentCompleted of the payment, so it cannot be
    // left out by an empty pointer.
    DateTime OrderCompleted;
    std::optional<std::vector<std::shared_ptr<OrderItem>>> OrderItems;

    static constexpr auto JsonMembers() {
        using S = OrderInfo;
        return Json::Members(
            Json::Field("OrderNumber", &S::OrderNumber), Json::Field("Employee", &S::Employee),
            Json::Field("DiningPreference", &S::DiningPreference), Json::Field("OrderValue", &S::OrderValue),
            Json::Field("TaxRate", &S::TaxRate), Json::Field("TaxAmount", &S::TaxAmount),
            Json::Field("NetAmount", &S::NetAmount), Json::Field("TaxItems", &S::TaxItems),
            Json::Field("OrderCompleted", &S::OrderCompleted), Json::Field("OrderItems", &S::OrderItems));
    }
};

// A payment of one of the kinds below. The JSON form carries no marker of the kind, so a payment
// is written as the kind it is and an object for it cannot be read back.
class PaymentInfo {
public:
    // Pure virtual to keep the base from being created alone, and virtual so that a payment may be
    // deleted through a pointer to the base.
    virtual ~PaymentInfo() = 0;

    std::shared_ptr<NamedDouble> ChargedAmount;
    std::shared_ptr<NamedDateTime> PaymentCompleted;
    std::shared_ptr<NamedString> RefNumber;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("ChargedAmount", &PaymentInfo::ChargedAmount),
                             Json::Field("PaymentCompleted", &PaymentInfo::PaymentCompleted),
                             Json::Field("RefNumber", &PaymentInfo::RefNumber));
    }

protected:
    PaymentInfo() = default;
    // Copying is protected so that code outside the hierarchy cannot copy just the base part of a
    // card payment and lose the rest.
    PaymentInfo(const PaymentInfo&) = default;
    PaymentInfo& operator=(const PaymentInfo&) = default;
};

// Even a pure virtual destructor needs a body, because the destructors of the derived kinds call
// it. It is inline so that several source files may include the header.
inline PaymentInfo::~PaymentInfo() = default;

class CardPaymentInfo : public PaymentInfo {
public:
    std::shared_ptr<NamedString> TerminalId;
    std::shared_ptr<NamedString> SiteId;
    // A labelled text, not the number that PlaceOrderBlob uses for its StoreId.
    std::shared_ptr<NamedString> StoreId;
    std::shared_ptr<NamedString> CardIssuerName;
    std::shared_ptr<NamedString> CardNumber;
    std::shared_ptr<NamedString> VerificationMethod;
    std::shared_ptr<NamedString> Aid;
    std::shared_ptr<NamedString> Tvr;
    std::shared_ptr<NamedString> Tsi;
    std::shared_ptr<NamedString> Tcc;
    std::shared_ptr<NamedString> ResponseCode;

    static constexpr auto JsonMembers() {
        using S = CardPaymentInfo;
        return Json::Inherit(
            PaymentInfo::JsonMembers(), Json::Field("TerminalId", &S::TerminalId),
            Json::Field("SiteId", &S::SiteId), Json::Field("StoreId", &S::StoreId),
            Json::Field("CardIssuerName", &S::CardIssuerName), Json::Field("CardNumber", &S::CardNumber),
            Json::Field("VerificationMethod", &S::VerificationMethod), Json::Field("Aid", &S::Aid),
            Json::Field("Tvr", &S::Tvr), Json::Field("Tsi", &S::Tsi), Json::Field("Tcc", &S::Tcc),
            Json::Field("ResponseCode", &S::ResponseCode));
    }
};

class PaypalPaymentInfo : public PaymentInfo {
public:
    // Adds no members, so its JSON object has only the three names of the base; the difference
    // from the base lies in the C++ type.
    static constexpr auto JsonMembers() { return PaymentInfo::JsonMembers(); }
};

class IntermediateReceipt {
public:
    Text Culture;
    Text Heading;
    std::shared_ptr<TextArea> Greeting;
    std::shared_ptr<TextArea> Header;
    std::shared_ptr<TextArea> CustomerInfo;
    // Qualified because the member has the same name as its type, which inside the class would
    // otherwise change meaning after this declaration.
    std::shared_ptr<Receipts::OrderInfo> OrderInfo;
    // Points to the base, so the object behind it is one of the derived kinds, or there is no
    // payment.
    std::shared_ptr<Receipts::PaymentInfo> PaymentInfo;
    std::shared_ptr<TextArea> Footer;
    std::shared_ptr<TextArea> EndNotes;

    static constexpr auto JsonMembers() {
        using S = IntermediateReceipt;
        return Json::Members(Json::Field("Culture", &S::Culture), Json::Field("Heading", &S::Heading),
                             Json::Field("Greeting", &S::Greeting), Json::Field("Header", &S::Header),
                             Json::Field("CustomerInfo", &S::CustomerInfo),
                             Json::Field("OrderInfo", &S::OrderInfo),
                             Json::Field("PaymentInfo", &S::PaymentInfo), Json::Field("Footer", &S::Footer),
                             Json::Field("EndNotes", &S::EndNotes));
    }
};
}  // namespace Parvel::Contracts::Receipts

namespace Parvel::Contracts::Json {
// A new class derived from PaymentInfo also has to be entered in Written, as the JSON code learns
// of the kinds from this list.
template <>
struct DerivedKinds<Receipts::PaymentInfo> {
    using Written = KindList<Receipts::CardPaymentInfo, Receipts::PaypalPaymentInfo>;
    static constexpr bool Readable = false;
};
}  // namespace Parvel::Contracts::Json
