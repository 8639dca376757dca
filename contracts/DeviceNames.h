#pragma once

// The names of the kinds of payment terminals, printers and intrusion detectors that the kiosk
// settings choose from.

#include <string_view>

namespace Parvel::Contracts {
class PinpadNames {
public:
    static constexpr std::string_view ChipDNA = "ChipDNA";
    static constexpr std::string_view ZMT = "ZMT";
    static constexpr std::string_view Fake = "Fake";
    static constexpr std::string_view Adyen = "Adyen";
    static constexpr std::string_view Planet = "Planet";
    static constexpr std::string_view WestPay = "WestPay";
    static constexpr std::string_view Nets = "Nets";
};

class PrinterNames {
public:
    static constexpr std::string_view CustomTG2460_H = "CUSTOM TG2460-H";
    static constexpr std::string_view ZMT = "ZMT";
    static constexpr std::string_view WindowsPrintSpooler = "WindowsPrintSpooler";
    static constexpr std::string_view SNBC_Printer_S80 = "SNBC Printer S80";
    static constexpr std::string_view SNBC_Printer_R180II = "SNBC Printer R180II";
    static constexpr std::string_view Epson_TM_T88IV = "Epson TM-T88IV";
    static constexpr std::string_view SANEI_SK1_311 = "SANEI SK1-311";
    static constexpr std::string_view SANEI_SK1 = "SANEI SK1";
    static constexpr std::string_view STAR_SK1 = "STAR SK1";
    static constexpr std::string_view STAR_SK1_311 = "STAR SK1-311";
    static constexpr std::string_view Custom_VKP80III = "Custom VKP80III";
    static constexpr std::string_view Star_TSP700II = "Star TSP700II";
    static constexpr std::string_view Fake = "Fake";
    // The printers driven through the print spooler, joined without a separator (a substring test
    // finds a name in it).
    static constexpr std::string_view AllWindowsSpoolerPrinters =
        "SNBC Printer S80SNBC Printer R180IIEpson TM-T88IVSANEI SK1SANEI SK1-311STAR SK1STAR SK1-311Star "
        "TSP700IICustom VKP80III";
};

class IntrusionDetectionNames {
public:
    static constexpr std::string_view BoxSwitch = "BoxSwitch";
};
}  // namespace Parvel::Contracts
