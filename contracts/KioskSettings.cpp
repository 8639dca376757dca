/*
 * Filters the kiosk's list of receipt types each time it is asked for, and compares two settings
 * records. SupportedReceiptTypes cuts the stored text at its commas and keeps the pieces that
 * MatchesAnchoredAlternatives finds in the record's expression; the stored text itself is left as
 * it was.
 */
#include "contracts/KioskSettings.h"

namespace Parvel::Contracts {
namespace {
// Whether piece matches the expression, an alternation of anchored literals ("^a$|^b$"),
// with the usual end anchor that also matches before one final line feed.
bool MatchesAnchoredAlternatives(std::string_view expression, std::string_view piece) {
    // Each turn takes the alternative up to the next bar and strips its anchors; the rest is
    // compared as plain text, so other regular-expression signs have no special meaning. Without a
    // further bar substr gets npos and takes all that is left.
    while (true) {
        const std::size_t bar = expression.find('|');
        std::string_view alternative = expression.substr(0, bar);
        if (alternative.starts_with('^')) alternative.remove_prefix(1);
        if (alternative.ends_with('$')) alternative.remove_suffix(1);
        std::string_view candidate = piece;
        if (candidate == alternative ||
            (candidate.ends_with('\n') && candidate.substr(0, candidate.size() - 1) == alternative))
            return true;
        if (bar == std::string_view::npos) return false;
        expression.remove_prefix(bar + 1);
    }
}
}  // namespace

std::optional<std::string> DesiredKioskSettings::SupportedReceiptTypes() const {
    if (!_supportedReceiptTypes) return std::nullopt;
    std::string_view rest = *_supportedReceiptTypes;
    // For cashreceipt,giftcard,orderconfirmation the result is cashreceipt,orderconfirmation.
    // Pieces are not trimmed and case counts, so a piece with a leading space is dropped. If no
    // piece matches, the result is an empty text, not null.
    std::string result;
    bool any = false;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        if (MatchesAnchoredAlternatives(_supportedReceiptTypesRegularExpression, piece)) {
            if (any) result += ',';
            result.append(piece);
            any = true;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return result;
}

// Written out because the nested blocks are shared_ptr members, whose own == would compare
// addresses; they go through SameValue. A new member must be added here by hand, or records that
// differ in it count as equal.
bool DesiredKioskSettings::operator==(const DesiredKioskSettings& other) const {
    return SameValue(Scanner, other.Scanner) && QuelbyServicesToken == other.QuelbyServicesToken &&
           QuelbyServicesUrl == other.QuelbyServicesUrl && PrintingRegion == other.PrintingRegion &&
           IsDemoKiosk == other.IsDemoKiosk && KioskId == other.KioskId && SettingsId == other.SettingsId &&
           CultureCode == other.CultureCode && CountryCode == other.CountryCode && StoreId == other.StoreId &&
           Vendor == other.Vendor && Status == other.Status && BaseUrl == other.BaseUrl &&
           Currency == other.Currency && IsKioskUrl == other.IsKioskUrl &&
           SetUseSocketFlag == other.SetUseSocketFlag &&
           ReloadUIAfterTransaction == other.ReloadUIAfterTransaction && PinpadName == other.PinpadName &&
           PrinterName == other.PrinterName && SameValue(KioskPrinterSettings, other.KioskPrinterSettings) &&
           RestaurantPrinterName == other.RestaurantPrinterName &&
           SameValue(RestaurantPrinterSettings, other.RestaurantPrinterSettings) &&
           ProofCookieValue == other.ProofCookieValue && InstrumentationKey == other.InstrumentationKey &&
           AppInsightsLogLevel == other.AppInsightsLogLevel && DetectBlankScreen == other.DetectBlankScreen &&
           DetectBlankScreenIntervalSeconds == other.DetectBlankScreenIntervalSeconds &&
           DetectBlankScreenPercentage == other.DetectBlankScreenPercentage &&
           DetectBlankScreenRestartKioskAfterMinutes == other.DetectBlankScreenRestartKioskAfterMinutes &&
           SameValue(ReceiptSettings, other.ReceiptSettings) &&
           _supportedReceiptTypes == other._supportedReceiptTypes && MonitorsJson == other.MonitorsJson &&
           DetectBlankScreenRestartKiosk == other.DetectBlankScreenRestartKiosk &&
           TelemetryInterval == other.TelemetryInterval &&
           IntrusionDetectorName == other.IntrusionDetectorName;
}
}  // namespace Parvel::Contracts
