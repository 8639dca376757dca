/*
 * Carries an order's data between its stages without any logic of its own: each type is a set of
 * public members and a JsonMembers list that gives every member its JSON name. A PlaceOrderCommand
 * refers to the stored order by name instead of containing it, and the outcome goes out as one of
 * two payloads. OrderNumber recurs in the command and the success payload, OrderReference in the
 * stored order and the failure payload; nothing here checks that they agree.
 */
#pragma once

// The placement of an order: the stored order with its payment details, the command that points to
// it, and the payloads of the two device methods that report the placement to the kiosk. Plain
// records: not thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/JsonMembers.h"
#include "contracts/OrderReceipts.h"
#include "contracts/ValueTypes.h"

namespace Parvel::Contracts::Orders {
class PlaceOrderBlob {
public:
    // Amount is a Decimal, whereas the amounts in OrderReceiptData are 64-bit counts of the
    // currency's smallest unit, so moving a value between the two needs a conversion.
    class PaymentDetailsBlob {
    public:
        Decimal Amount;
        std::optional<std::string> MaskedCardNumber;
        std::optional<std::string> CardIssuer;
        std::optional<std::string> ExpiryDate;
        // Held as text, like ExpiryDate: no format is checked here, unlike CreatedDate of the
        // order, which has a date type.
        std::optional<std::string> PaymentAuthDateTime;
        std::optional<std::string> Currency;
        std::optional<std::string> TransactionReference;

        static constexpr auto JsonMembers() {
            using S = PaymentDetailsBlob;
            return Json::Members(
                Json::Field("Amount", &S::Amount), Json::Field("MaskedCardNumber", &S::MaskedCardNumber),
                Json::Field("CardIssuer", &S::CardIssuer), Json::Field("ExpiryDate", &S::ExpiryDate),
                Json::Field("PaymentAuthDateTime", &S::PaymentAuthDateTime),
                Json::Field("Currency", &S::Currency),
                Json::Field("TransactionReference", &S::TransactionReference));
        }
    };

    // Empty when the order has no payment details. Copying the order copies only the pointer, so a
    // change made through one copy shows in the other.
    std::shared_ptr<PaymentDetailsBlob> PaymentDetails;
    std::optional<std::string> Class;
    // Carried as one string; the record neither parses nor checks it.
    std::optional<std::string> ProductsJson;
    std::optional<std::string> KioskDeviceId;
    // A plain number, so a store that was not set cannot be told from store 0.
    std::int32_t StoreId = 0;
    DateTimeOffset CreatedDate;
    std::optional<std::string> OrderReference;
    std::optional<std::string> UICultureCode;
    std::optional<std::string> MenuCultureCode;

    static constexpr auto JsonMembers() {
        using S = PlaceOrderBlob;
        return Json::Members(Json::Field("PaymentDetails", &S::PaymentDetails),
                             Json::Field("Class", &S::Class), Json::Field("ProductsJson", &S::ProductsJson),
                             Json::Field("KioskDeviceId", &S::KioskDeviceId),
                             Json::Field("StoreId", &S::StoreId), Json::Field("CreatedDate", &S::CreatedDate),
                             Json::Field("OrderReference", &S::OrderReference),
                             Json::Field("UICultureCode", &S::UICultureCode),
                             Json::Field("MenuCultureCode", &S::MenuCultureCode));
    }
};
}  // namespace Parvel::Contracts::Orders

namespace Parvel::Contracts::Messages {
class PlaceOrderCommand {
public:
    std::optional<std::string> BlobName;
    std::optional<std::string> OrderNumber;
    std::optional<std::string> SentByDeviceId;

    // A member added to the class takes part in the JSON form only once it is listed here too; the
    // quoted name is the one in the text, so renaming the C++ member alone leaves the format
    // unchanged.
    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("BlobName", &PlaceOrderCommand::BlobName),
                             Json::Field("OrderNumber", &PlaceOrderCommand::OrderNumber),
                             Json::Field("SentByDeviceId", &PlaceOrderCommand::SentByDeviceId));
    }
};
}  // namespace Parvel::Contracts::Messages

namespace Parvel::Contracts::Functions {
// Payload of the kiosk device method that reports a placed order.
class OrderPlacedOptions {
public:
    // Names the method to call and is no part of the payload: JsonMembers does not list it.
    static constexpr std::string_view OrderPlacedDeviceMethodName = "OrderPlaced";

    std::optional<std::string> OrderNumber;
    std::optional<std::string> CheckNumber;
    // May be empty; the receipt is shared with whoever else holds the pointer, not copied into the
    // payload.
    std::shared_ptr<Quelby::Services::Core::Order::Receipts::OrderReceiptData> OrderReceipt;
    // Starts as false, so a payload whose sender forgets the flag does not report success.
    bool WasOrderPlacementSuccessful = false;

    static constexpr auto JsonMembers() {
        using S = OrderPlacedOptions;
        return Json::Members(Json::Field("OrderNumber", &S::OrderNumber),
                             Json::Field("CheckNumber", &S::CheckNumber),
                             Json::Field("OrderReceipt", &S::OrderReceipt),
                             Json::Field("WasOrderPlacementSuccessful", &S::WasOrderPlacementSuccessful));
    }
};

// Payload of the kiosk device method that reports an order that could not be placed.
class OrderPlacementFailedOptions {
public:
    static constexpr std::string_view OrderPlacementFailedDeviceMethodName = "OrderPlacementFailed";

    // Both texts are optional, so a reader must cope with a failure that gives no reference or no
    // reason.
    std::optional<std::string> OrderReference;
    std::optional<std::string> FailureReason;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("OrderReference", &OrderPlacementFailedOptions::OrderReference),
                             Json::Field("FailureReason", &OrderPlacementFailedOptions::FailureReason));
    }
};
}  // namespace Parvel::Contracts::Functions
