// The device, monitor, receipt and order records: their defaults, their JSON form, and the kinds
// of monitor details and payments.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "contracts/DeviceNames.h"
#include "contracts/DeviceSettings.h"
#include "contracts/Json.h"
#include "contracts/Monitors.h"
#include "contracts/OrderReceipts.h"
#include "contracts/Orders.h"
#include "contracts/Receipts.h"

namespace {
using namespace Parvel::Contracts;
using Parvel::Contracts::Monitors::ModuleMonitorEvent;
using Parvel::Contracts::Monitors::MonitorEvent;
namespace Order = Quelby::Services::Core::Order::Receipts;

// Written, read back and written again: the same text, so every member survived.
template <class T>
std::string Rewritten(const std::string& written) {
    // Comparing texts means the records need no equality operator, but it can reveal a lost member
    // only where that member held something other than its default.
    return Json::Write(Json::Read<T>(written));
}

// One row of the table test with the record type hidden behind functions, so that unrelated
// records fit in one vector. Family fills in a row from a sample record.
struct FamilyCase {
    const char* What;
    std::string Written;  // a new record's text
    std::function<std::string(const std::string&)> Rewrite;
    std::function<std::string()> ReadFromEmptyObject;  // what {} reads as, written
    std::string Expected;  // the text of the new record; "" where the table does not pin it
};

template <class T>
FamilyCase Family(const char* what, const T& record, std::string expected = {}) {
    // The text is taken at once, and the two functions depend on the type alone, so the sample
    // record need not outlive this call. The values follow the member order of FamilyCase.
    return {what, Json::Write(record), &Rewritten<T>, [] { return Json::Write(Json::Read<T>("{}")); },
            std::move(expected)};
}

// Samples are built first, then listed as rows, then checked in one loop. A new record type needs
// just a further row, plus a filled sample if its defaults leave nested members or lists untested.
TEST(RecordFamiliesTest, OneOfEachFamilyRoundTripsAndReadsItsDefaultsFromAnEmptyObject) {
    DesiredAdyenSettings adyen;
    // The null after the real mapping checks that a null element keeps its place in the list
    // instead of being dropped. The port list below does the same with a null text.
    adyen.CardIssuerMapping = {{std::make_shared<Mapping>("VISA", "Visa"), nullptr}};
    DesiredBoxSwitchSettings box;
    box.ExcludePorts = {{"COM1", std::nullopt}};
    // Nested records are filled several levels deep while others stay null, so that both an object
    // and a null pass through the same kind of member.
    KioskData twin;
    twin.DesiredProperties = std::make_shared<DesiredKioskProperties>();
    twin.DesiredProperties->ChipDnaSettings = std::make_shared<ChipDnaSettings>();
    twin.DesiredProperties->DesiredZmtSettings = std::make_shared<DesiredZmtSettings>();
    twin.DesiredProperties->DesiredZmtSettings->Monitor = std::make_shared<MainMonitor>();
    twin.ReportedProperties = std::make_shared<ReportedKioskProperties>();

    Orders::PlaceOrderBlob blob;
    blob.PaymentDetails = std::make_shared<Orders::PlaceOrderBlob::PaymentDetailsBlob>();
    // The amount has 21 digits, more than a double can hold, and ends in a zero that a numeric
    // conversion would drop. Both must survive. The result of TryParse is dereferenced unchecked,
    // so the literal has to be one it accepts.
    blob.PaymentDetails->Amount = *Decimal::TryParse("1234567890123456789.50");
    // 03:04:05.5 at +02:00 is the same instant as 01:04:05.5 UTC, but the text must come back with
    // its own offset and not converted.
    blob.CreatedDate = *DateTimeOffset::TryParse("2020-01-02T03:04:05.5+02:00");

    Functions::OrderPlacedOptions placed;
    placed.OrderReceipt = std::make_shared<Order::OrderReceiptData>();
    auto line = std::make_shared<Order::OrderReceiptOrderLine>();
    // One reference has a text and one is null, so a key with a null value must be kept as well.
    line->ReceiptProductRefs = Order::ReceiptProductRefDictionary({{"plu", "42"}, {"none", std::nullopt}});
    line->LinePrice = std::make_shared<Order::OrderReceiptOrderLinePrice>();
    // An order line can contain order lines of the same type, so this sample checks that writing
    // and reading recurse.
    line->OrderLines = {{std::make_shared<Order::OrderReceiptOrderLine>()}};
    line->Quantity = 2;
    placed.OrderReceipt->OrderLines = {{line}};
    placed.OrderReceipt->TotalPrice = Order::OrderReceiptMultipleOrderLinePrice::EmptyPrice();

    Receipts::IntermediateReceipt receipt;
    // The second row contains a letter outside ASCII, which must come back unchanged whichever way
    // the writer represents it.
    receipt.Greeting =
        std::make_shared<Receipts::TextArea>(std::vector<std::optional<std::string>>{"Hej", "då"});
    receipt.OrderInfo = std::make_shared<Receipts::OrderInfo>();
    receipt.OrderInfo->OrderItems = {{std::make_shared<Receipts::OrderItem>()}};
    (*receipt.OrderInfo->OrderItems)[0]->SubItems = {{std::make_shared<Receipts::OrderSubItem>()}};

    Monitors::ModuleMonitorEvent::Module module;
    module.statuses = {{std::make_shared<ModuleMonitorEvent::Module::status>()}};
    // A module inside a module, again to check the recursion. The inner one keeps its defaults.
    module.submodules = {{std::make_shared<ModuleMonitorEvent::Module>()}};

    // Rows with an expected text hold new records; rows without one hold the samples filled in
    // above. The spooler row needs the raw string delimiter x, because the printer name ends in a
    // parenthesis directly followed by a quote, which would close a plain raw string early.
    const std::vector<FamilyCase> cases{
        Family(
            "chip and pin: a tree of four records, not nulls", ChipDnaSettings(),
            R"({"SettingsId":null,"ApplicationIdentifier":null,"Terminal":{"TerminalId":null,"TransactionKey":null,)"
            R"("PaymentDevice":{"Model":null,"Id":null,"Protocol":null,"BaudRate":null,"Port":null,)"
            R"("StandbyMessage":null}},"TmsServer":{"Url":null,"Timeout":0}})"),
        Family("payment terminal with a mapping list", adyen),
        Family(
            "loopback endpoint default", DesiredPlanetSettings(),
            R"({"TerminalLocalEndpoint":"http://localhost:1236","TerminalId":null,"TerminalMonitorInterval":60000,)"
            R"("TerminalTimeoutInterval":130000,"RequesterLocationId":null,"TerminalModel":null,"CardIssuerMapping":null})"),
        Family(
            "time span default", DesiredWestPaySettings(),
            R"({"TerminalMonitorInterval":60000,"TerminalAddress":null,"OverrideTransactionTimestamp":false,)"
            R"("Ppl":null,"Spdh":null,"Tid":null,"CardIssuerMapping":null,"TerminalMonitorTimeout":"00:00:10"})"),
        Family(
            "nets", DesiredNetsSettings(),
            R"({"TerminalMonitorInterval":60000,"TerminalMonitorTimeout":"00:00:10","CardIssuerMapping":null})"),
        Family("spooler defaults", DesiredWindowsPrintSpoolerSettings(),
               R"x({"PrinterQueueName":"BTP-S80(180)(E)","Encoding":"IBM437","PrinterControlCode":"SNBC",)x"
               R"("TimeoutPrinting":15000,"MonitorInterval":60000})"),
        Family("box switch: required flag still false", box),
        Family("device service port is a number", DesiredZmtSettings(),
               R"({"ServerAddress":"localhost","ServerPort":8733,"Monitor":null})"),
        Family("versions", DesiredVersionSettings(), R"({"Version":null,"PackageUri":null})"),
        Family("device twin snapshot", twin),
        Family("reported monitors: no constant written", ReportedMonitors(),
               R"({"zmtOk":false,"kioskPrinterOk":false,"restaurantPrinterOk":false,"terminalOk":false,)"
               R"("boxOk":false,"time":"0001-01-01T00:00:00"})"),
        Family("module tree", module),
        Family("printable receipt", receipt),
        Family("text area starts with an empty list", Receipts::TextArea(), R"({"TextRows":[]})"),
        Family("order blob: decimal places and offset kept", blob),
        Family("order placed with nested lines and refs", placed),
        Family("placement failed: no method name written", Functions::OrderPlacementFailedOptions(),
               R"({"OrderReference":null,"FailureReason":null})"),
        Family("command", Messages::PlaceOrderCommand(),
               R"({"BlobName":null,"OrderNumber":null,"SentByDeviceId":null})"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(c.Rewrite(c.Written), c.Written);
        // For a filled sample an empty object reads as something else, so the default checks apply
        // just to rows that state their text. For those, a new record and one read from {} must
        // both give exactly that text.
        if (!c.Expected.empty()) {
            EXPECT_EQ(c.Written, c.Expected);
            EXPECT_EQ(c.ReadFromEmptyObject(), c.Expected);
        }
    }
}

TEST(RecordFamiliesTest, NameConstantsKeepTheirWireTexts) {
    EXPECT_EQ(PinpadNames::ChipDNA, "ChipDNA");
    EXPECT_EQ(PrinterNames::CustomTG2460_H, "CUSTOM TG2460-H");
    // The combined constant is the single names run together in this order with no separator, so
    // adding, removing or reordering a printer has to be done in both places.
    EXPECT_EQ(PrinterNames::AllWindowsSpoolerPrinters,
              std::string(PrinterNames::SNBC_Printer_S80) + std::string(PrinterNames::SNBC_Printer_R180II) +
                  std::string(PrinterNames::Epson_TM_T88IV) + std::string(PrinterNames::SANEI_SK1) +
                  std::string(PrinterNames::SANEI_SK1_311) + std::string(PrinterNames::STAR_SK1) +
                  std::string(PrinterNames::STAR_SK1_311) + std::string(PrinterNames::Star_TSP700II) +
                  std::string(PrinterNames::Custom_VKP80III));
    EXPECT_EQ(IntrusionDetectionNames::BoxSwitch, "BoxSwitch");
}

// ---- receipts: kinds and by-name enumerations ----

TEST(RecordFamiliesTest, PaymentIsWrittenAsItsKindAndAnObjectForItIsRefused) {
    Receipts::IntermediateReceipt receipt;
    auto card = std::make_shared<Receipts::CardPaymentInfo>();
    card->CardNumber = std::make_shared<Receipts::NamedString>();
    card->CardNumber->Value = "**** 1234";
    // The receipt holds the payment through a pointer to its general type, so the writer has to
    // look at the actual object to include the card's members.
    receipt.PaymentInfo = card;
    const std::string written = Json::Write(receipt);
    // The three members shared with the other payment kind come first, then the card's own.
    EXPECT_NE(
        written.find(R"("PaymentInfo":{"ChargedAmount":null,"PaymentCompleted":null,"RefNumber":null,)"
                     R"("TerminalId":null,"SiteId":null,"StoreId":null,"CardIssuerName":null,)"
                     R"("CardNumber":{"Name":null,"Value":"**** 1234"},"VerificationMethod":null,"Aid":null,)"
                     R"("Tvr":null,"Tsi":null,"Tcc":null,"ResponseCode":null},)"),
        std::string::npos)
        << written;
    // The closing brace straight after RefNumber shows that this kind adds no members, and that
    // nothing of the earlier card payment remains.
    receipt.PaymentInfo = std::make_shared<Receipts::PaypalPaymentInfo>();
    EXPECT_NE(Json::Write(receipt).find(
                  R"("PaymentInfo":{"ChargedAmount":null,"PaymentCompleted":null,"RefNumber":null},)"),
              std::string::npos);

    // The text carries no tag that names the payment kind, so the reader cannot tell which class
    // to build and refuses the object. A null payment is accepted, and the receipt around it is
    // still read.
    EXPECT_THROW(Json::Read<Receipts::IntermediateReceipt>(written), Json::JsonReadError);
    EXPECT_FALSE(
        Json::Read<Receipts::IntermediateReceipt>(R"({"PaymentInfo":null,"Culture":"sv-SE"})").PaymentInfo);
}

TEST(RecordFamiliesTest, OrderTypeIsANumberAndDisplayTypeAName) {
    Receipts::NamedOrderType dining;
    dining.Name = "Dining";
    dining.Value = "Eat in";
    // OrderType goes out as its number, here 6, so renumbering the enumeration would change the
    // meaning of texts already written.
    dining.Type = Receipts::OrderType::KioskEatIn;
    EXPECT_EQ(Json::Write(dining), R"({"Name":"Dining","Value":"Eat in","Type":6})");

    Order::OrderReceiptOrderLine line;
    line.DisplayType = Order::OrderReceiptOrderLineDisplayType::Multiselect;
    EXPECT_NE(Json::Write(line).find(R"("DisplayType":"Multiselect")"), std::string::npos);
    // A name is matched without regard to letter case, a number is converted directly, and a
    // number with no matching name is kept as it is.
    const struct {
        const char* Text;
        Order::OrderReceiptOrderLineDisplayType Expected;
    } reads[]{{R"({"DisplayType":"singleSELECT"})", Order::OrderReceiptOrderLineDisplayType::Singleselect},
              {R"({"DisplayType":3})", Order::OrderReceiptOrderLineDisplayType::MultiselectNegated},
              {R"({"DisplayType":9})", static_cast<Order::OrderReceiptOrderLineDisplayType>(9)}};
    for (const auto& read : reads)
        EXPECT_EQ(Json::Read<Order::OrderReceiptOrderLine>(read.Text).DisplayType, read.Expected);
    // With no name to write for 9, the writer falls back to the number, so an unknown value still
    // survives a round trip.
    auto nine = Json::Read<Order::OrderReceiptOrderLine>(R"({"DisplayType":9})");
    EXPECT_NE(Json::Write(nine).find(R"("DisplayType":9)"), std::string::npos);
    // An unknown name, unlike an unknown number, has no value to stand for it, so the read fails.
    EXPECT_THROW(Json::Read<Order::OrderReceiptOrderLine>(R"({"DisplayType":"Sometimes"})"),
                 Json::JsonReadError);
    // A VAT entry is a value: null cannot stand for it.
    EXPECT_THROW(Json::Read<Order::OrderReceiptOrderLinePrice>(R"({"Vat":null})"), Json::JsonReadError);
}

// ---- monitor events ----

using Details = std::vector<std::shared_ptr<MonitorEvent::MonitorEventBase>>;

// Wraps the given text in the list of an otherwise fixed event. It is inserted as it stands, so it
// must be valid JSON for list elements. A detail that cannot be read makes the call throw.
MonitorEvent ReadEvent(const std::string& details) {
    return Json::Read<MonitorEvent>(R"({"sourceType":"printer","sourceId":"kiosk","details":[)" + details +
                                    "]}");
}

// The one detail of an event read with it, as the class it was read as (null when another).
template <class Detail>
std::shared_ptr<const Detail> ReadDetail(const std::string& detail) {
    // The event is a temporary, but the returned pointer shares ownership of the detail and keeps
    // it alive. The caller must pass exactly one detail, since element 0 is taken without a check.
    return std::dynamic_pointer_cast<const Detail>((*ReadEvent(detail).details)[0]);
}

TEST(RecordFamiliesTest, DetailsAreWrittenAsTheirClassAndReadByTheirCode) {
    // Covers a boolean, a text, a number beyond 32 bits, a free-form JSON value and a null entry.
    // The code written with each detail is the name of its class, with nested classes joined by
    // plus signs.
    MonitorEvent event(
        "printer", "kiosk",
        Details{std::make_shared<MonitorEvent::Printer::CoverOpen>(false),
                std::make_shared<MonitorEvent::ZmtState>("Running"),
                std::make_shared<MonitorEvent::Storage::AvailableSpace>(1234567890123),
                std::make_shared<MonitorEvent::ShellProcess::CPUUsage>(UntypedValue{R"({"load":0.5})"}),
                nullptr});
    const std::string written = Json::Write(event);
    // The comparison stops at the start of the timestamp, because that is set when the event is
    // constructed and differs from run to run.
    EXPECT_TRUE(written.starts_with(
        R"({"sourceType":"printer","sourceId":"kiosk","details":[)"
        R"({"code":"Parvel.Contracts.Monitors.MonitorEvent+Printer+CoverOpen","coverOpen":false},)"
        R"({"code":"Parvel.Contracts.Monitors.MonitorEvent+ZmtState","zmtState":"Running"},)"
        R"({"code":"Parvel.Contracts.Monitors.MonitorEvent+Storage+AvailableSpace","currentAvailableSpace":1234567890123},)"
        R"({"code":"Parvel.Contracts.Monitors.MonitorEvent+ShellProcess+CPUUsage","itsCPUUsage":{"load":0.5}},null],)"
        R"("timestamp":")"))
        << written;

    const MonitorEvent back = Json::Read<MonitorEvent>(written);
    // These two checks must stop the test when they fail, since the lines below index the list
    // directly.
    ASSERT_TRUE(back.details);
    ASSERT_EQ(back.details->size(), 5u);
    // The cast checks the class that the reader built. These raw pointers stay valid as long as
    // the event that owns the details.
    const auto* cover = dynamic_cast<const MonitorEvent::Printer::CoverOpen*>((*back.details)[0].get());
    ASSERT_NE(cover, nullptr);
    EXPECT_FALSE(cover->coverOpen());
    const auto* space = dynamic_cast<const MonitorEvent::Storage::AvailableSpace*>((*back.details)[2].get());
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->currentAvailableSpace(), 1234567890123);
    // Not registered: read as the bare base, its value dropped.
    EXPECT_EQ((*back.details)[3]->code(), MonitorEvent::MonitorEventBase::FullTypeName);
    EXPECT_FALSE((*back.details)[4]);
    // The event read back takes the time from the text and not the time of reading, so it equals
    // that of the event written.
    EXPECT_EQ(back.timestamp, event.timestamp);
    EXPECT_EQ(back.sourceType, "printer");
}

// The member name may differ in letter case, with an exact "code" preferred, and it may come after
// the value. Its content must match a registered class name exactly. Anything else gives the base
// class without an error.
TEST(RecordFamiliesTest, DetailCodesThatSelectNoClassGiveTheBase) {
    // A detail read as the base reports the base's own name as its code, whatever the text said,
    // so comparing codes is enough to detect the fallback.
    const std::string base(MonitorEvent::MonitorEventBase::FullTypeName);
    const struct {
        const char* What;
        std::string Detail;
        std::string ExpectedCode;
    } cases[]{
        {"capital C still selects",
         R"({"Code":"Parvel.Contracts.Monitors.MonitorEvent+Printer+Offline","offline":true})",
         "Parvel.Contracts.Monitors.MonitorEvent+Printer+Offline"},
        {"tag after the value",
         R"({"kioskState":"Open","code":"Parvel.Contracts.Monitors.MonitorEvent+KioskState"})",
         "Parvel.Contracts.Monitors.MonitorEvent+KioskState"},
        {"exact name wins over a case variant",
         R"({"CODE":"x","code":"Parvel.Contracts.Monitors.MonitorEvent+Version"})",
         "Parvel.Contracts.Monitors.MonitorEvent+Version"},
        {"unregistered class",
         R"({"code":"Parvel.Contracts.Monitors.MonitorEvent+ShellProcess+CPUUsage","myCPUUsage":1})", base},
        {"registered name in other letter case",
         R"({"code":"parvel.contracts.monitors.monitorevent+zmtstate"})", base},
        {"numeric code", R"({"code":7,"zmtState":"x"})", base},
        {"null code", R"({"code":null})", base},
        {"no code", R"({"zmtState":"x"})", base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const auto event = ReadEvent(c.Detail);
        ASSERT_TRUE(event.details);
        EXPECT_EQ((*event.details)[0]->code(), c.ExpectedCode);
    }
    // Refers to the first row by position, so that row has to stay first. It also shows that the
    // value was read, not just the class selected.
    const auto offline = ReadDetail<MonitorEvent::Printer::Offline>(cases[0].Detail);
    ASSERT_NE(offline, nullptr);
    EXPECT_TRUE(offline->offline());
    // A detail whose value does not fit fails the whole text, with the path of the member.
    EXPECT_THROW(
        ReadEvent(R"({"code":"Parvel.Contracts.Monitors.MonitorEvent+Printer+Offline","offline":"yes"})"),
        Json::JsonReadError);
}

TEST(RecordFamiliesTest, HeartbeatsTakeTheReadingTimeAndTheirSourceFromTheText) {
    // Taken before any heartbeat exists, so a heartbeat stamped with the current time cannot have
    // fewer ticks than this.
    const auto before = DateTimeOffset::UtcNow();
    const MonitorEvent::Heartbeat made;
    EXPECT_EQ(made.sourceId(), "Not Set");
    EXPECT_GE(made.timestamp().Ticks, before.Ticks);
    EXPECT_EQ(made.timestamp().OffsetMinutes, 0);

    const std::string hourAgo = R"({"code":"Parvel.Contracts.Monitors.MonitorEvent+Heartbeat",)"
                                R"("timestamp":"2001-01-01T00:00:00+00:00","sourceId":"zmt"})";
    // The text gives a time in 2001, but the heartbeat must carry the time of reading. A receiver
    // therefore cannot learn from it when the heartbeat was first made.
    const auto read = ReadDetail<MonitorEvent::Heartbeat>(hourAgo);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->sourceId(), "zmt");
    EXPECT_GE(read->timestamp().Ticks, before.Ticks);

    const auto anonymous =
        ReadDetail<MonitorEvent::Heartbeat>(R"({"code":"Parvel.Contracts.Monitors.MonitorEvent+Heartbeat"})");
    ASSERT_NE(anonymous, nullptr);
    EXPECT_FALSE(anonymous->sourceId());  // "Not Set" only when built without an argument

    // Just the member, without braces, so that the rows below can place it before or after the
    // other members.
    const std::string missing = R"("code":"Parvel.Contracts.Monitors.MonitorEvent+HeartbeatIsMissing")";
    // A flag given as false must stay false on either side of the code, and a text without the
    // flag must give true. This guards against the default being applied over a value already
    // read.
    const struct {
        std::string Detail;
        bool Expected;
    } flags[]{{"{" + missing + R"(,"monitorHeartbeatIsMissing":false,"sourceId":"a"})", false},
              {R"({"monitorHeartbeatIsMissing":false,"sourceId":"a",)" + missing + "}", false},
              {"{" + missing + "}", true}};
    for (const auto& flag : flags) {
        const auto detail = ReadDetail<MonitorEvent::HeartbeatIsMissing>(flag.Detail);
        ASSERT_NE(detail, nullptr) << flag.Detail;
        EXPECT_EQ(detail->monitorHeartbeatIsMissing, flag.Expected) << flag.Detail;
    }
}

TEST(RecordFamiliesTest, EventsWriteNullOrEmptyDetailsAndTakeTheirTimestampFromTheText) {
    // A missing list and an empty list are different things in the text: null for the first, []
    // for the second.
    EXPECT_NE(Json::Write(MonitorEvent("a", "b", std::nullopt)).find(R"("details":null,)"),
              std::string::npos);
    EXPECT_NE(Json::Write(MonitorEvent("a", "b", Details{})).find(R"("details":[],)"), std::string::npos);
    // The timestamp keeps its +01:00 offset, and the absent sourceType reads as null.
    const auto read = Json::Read<ModuleMonitorEvent>(
        R"({"timestamp":"2020-01-02T03:04:05+01:00","storeId":12,"hostName":"k1","modules":[{"heartbeatIsMissing":"yes"}]})");
    EXPECT_EQ(read.timestamp.ToString(), "2020-01-02T03:04:05+01:00");
    EXPECT_EQ(read.storeId, 12);
    EXPECT_EQ(read.hostName, "k1");
    EXPECT_FALSE(read.sourceType);
    ASSERT_TRUE(read.modules);
    // This member is a text and not a boolean, so "yes" is accepted here, while the boolean of a
    // printer detail refuses it.
    EXPECT_EQ((*read.modules)[0]->heartbeatIsMissing, "yes");
}

TEST(RecordFamiliesTest, WarningLevelIsWrittenByNameOnlyInAStatus) {
    ModuleMonitorEvent::Module::status status;
    status.warningLevel = Monitors::WarningLevel::warning;
    EXPECT_EQ(Json::Write(status), R"({"statusName":null,"statusValue":null,"warningLevel":"warning"})");
    // Writing uses the lower-case name, but reading is more lenient: a name in other letter case
    // and the number 1 both give the same level.
    for (const char* text : {R"({"warningLevel":"Warning"})", R"({"warningLevel":1})"})
        EXPECT_EQ(Json::Read<ModuleMonitorEvent::Module::status>(text).warningLevel,
                  Monitors::WarningLevel::warning)
            << text;
    EXPECT_THROW(Json::Read<ModuleMonitorEvent::Module::status>(R"({"warningLevel":"fine"})"),
                 Json::JsonReadError);
}

TEST(RecordFamiliesTest, MainMonitorsAreEqualByTheirThreeMembers) {
    // Builds monitors whose third member is the same throughout, so a difference in the table can
    // come just from the name or the interval.
    const auto monitor = [](std::optional<std::string> name, std::int64_t interval = 5) {
        MainMonitor m;
        m.Name = std::move(name);
        m.Interval = interval;
        m.ChildMonitorsJson = "[]";
        return m;
    };
    // Names are compared with letter case, and two null names count as equal, while a null name
    // and an empty one do not.
    const struct {
        const char* What;
        MainMonitor Left, Right;
        bool Equal;
    } cases[]{
        {"same members", monitor("zmt"), monitor("zmt"), true},
        {"names differ in letter case", monitor("zmt"), monitor("ZMT"), false},
        {"both names null", monitor(std::nullopt), monitor(std::nullopt), true},
        {"empty name and null name", monitor(""), monitor(std::nullopt), false},
        {"intervals differ", monitor("zmt", 5), monitor("zmt", 6), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Left.Equals(c.Right), c.Equal) << c.What;
        // Equal monitors must have equal hash codes or they would be lost in hashed containers.
        // Unequal ones may collide, so nothing is checked for them.
        if (c.Equal) {
            EXPECT_EQ(c.Left.GetHashCode(), c.Right.GetHashCode()) << c.What;
        }
    }
    // Comparing with null gives false instead of failing, so callers need no check of their own
    // first.
    EXPECT_FALSE(monitor("zmt").Equals(nullptr));
}
}  // namespace
