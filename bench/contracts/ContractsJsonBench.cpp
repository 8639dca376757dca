// The JSON engine beside Boost.JSON on the two hot texts: reading a settings message (every member
// set, about 2 KB) and writing a screenshot message with a 400 KB image.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include "contracts/Json.h"
#include "contracts/ServiceMessages.h"

namespace {
using namespace Parvel::Contracts;
using namespace Parvel::Contracts::Service::Messages;

std::shared_ptr<DesiredKioskSettings::PrinterSettings> Printer(const char* queue) {
    auto printer = std::make_shared<DesiredKioskSettings::PrinterSettings>();
    printer->PrinterQueueName = queue;
    printer->Encoding = "IBM865";
    printer->PrinterControlCode = "\\x1b\\x40";
    printer->TimeoutPrinting = 20000;
    printer->MonitorInterval = 30000;
    printer->MonitorStartupDelay = 45000.5;
    printer->PaperCutOverride = "Partial";
    return printer;
}

std::string SettingsText() {
    DesiredKioskSettingsMessage message;
    message.ConnectionOk = true;
    auto& s = *(message.Settings = std::make_shared<DesiredKioskSettings>());
    s.Scanner = std::make_shared<ScannerSettings>();
    s.Scanner->Name = "Honeywell 3320g";
    s.Scanner->Port = "/dev/ttyACM0";
    s.Scanner->EnabledCodeTypes = std::vector<std::optional<std::string>>{"QR", "EAN13", "EAN8", "Code128"};
    s.Scanner->DeviceType = "SerialScanner";
    s.QuelbyServicesToken =
        "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJraW9zay03IiwiaWF0IjoxNjAwMDAwMDAwfQ.c2lnbmF0dXJl";
    s.QuelbyServicesUrl = "https://services.example.com/api/v2";
    s.PrintingRegion = "Nordic";
    s.KioskId = "4f1c2a6e-3b7d-4e59-9a1f-8c2d7e6b5a40";
    s.SettingsId = "settings-2024-05-17T10:22:31Z-0042";
    s.CultureCode = "sv-SE";
    s.CountryCode = "se";
    s.StoreId = 1042;
    s.Vendor = "quelby";
    s.Status = "Open";
    s.BaseUrl = "https://order.example.com";
    s.ReloadUIAfterTransaction = true;
    s.KioskPrinterSettings = Printer("Kiosk receipt printer");
    s.RestaurantPrinterName = "ZMT";
    s.RestaurantPrinterSettings = Printer("Kitchen printer");
    s.ProofCookieValue = "8d5e0f3a9b7c4d21a6e3f0b8c9d7e5a4";
    s.InstrumentationKey = "00000000-1111-2222-3333-444444444444";
    s.AppInsightsLogLevel = "Warning";
    s.DetectBlankScreen = true;
    s.DetectBlankScreenIntervalSeconds = 30;
    s.DetectBlankScreenPercentage = 99.5;
    s.DetectBlankScreenRestartKiosk = true;
    s.ReceiptSettings = std::make_shared<ReceiptSettings>();
    s.ReceiptSettings->Header = "Welcome to Example Burgers\\nStorgatan 1, 111 22 Stockholm";
    s.ReceiptSettings->Footer = "Thank you for your visit!";
    s.ReceiptSettings->EndNotes = "Org.nr 556000-0000. VAT included where applicable.";
    s.ReceiptSettings->CustomerInfo = "Keep your receipt: it is your proof of purchase.";
    s.SetSupportedReceiptTypes("cashreceipt,orderconfirmation");
    s.MonitorsJson =
        R"([{"name":"printer","interval":60},{"name":"pinpad","interval":120},{"name":"scanner","interval":300}])";
    s.TelemetryInterval = 600000;
    s.IntrusionDetectorName = "BoxSwitch";
    return Json::Write(message);
}

void ReadSettingsWithEngine(benchmark::State& state) {
    const std::string text = SettingsText();
    for (auto _ : state) benchmark::DoNotOptimize(Json::Read<DesiredKioskSettingsMessage>(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

void ReadSettingsWithBoostParse(benchmark::State& state) {
    const std::string text = SettingsText();
    for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

ReturnScreenshotMessage Screenshot() {
    ReturnScreenshotMessage message;
    message.ImageBytes.emplace(400 * 1024);
    std::uint32_t seed = 12345;
    for (auto& byte : *message.ImageBytes)
        byte = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    return message;
}

void WriteScreenshotWithEngine(benchmark::State& state) {
    const ReturnScreenshotMessage message = Screenshot();
    for (auto _ : state) benchmark::DoNotOptimize(Json::Write(message));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.ImageBytes->size()));
}

// The same document as a boost::json::value holding the Base64 text: only the serialisation is
// timed.
void WriteScreenshotWithBoostSerialize(benchmark::State& state) {
    const ReturnScreenshotMessage message = Screenshot();
    const boost::json::value document = boost::json::parse(Json::Write(message));
    for (auto _ : state) benchmark::DoNotOptimize(boost::json::serialize(document));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.ImageBytes->size()));
}
}  // namespace

BENCHMARK(ReadSettingsWithEngine);
BENCHMARK(ReadSettingsWithBoostParse);
BENCHMARK(WriteScreenshotWithEngine);
BENCHMARK(WriteScreenshotWithBoostSerialize);

BENCHMARK_MAIN();
