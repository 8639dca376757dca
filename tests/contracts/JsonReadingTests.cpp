// The reading rules of the JSON engine on the service messages: name matching, order, defaults,
// undeclared members, the constructor-built record, and the failures with their texts.

#include <gtest/gtest.h>

#include "contracts/Json.h"
#include "contracts/ServiceMessages.h"

namespace {
using namespace Parvel::Contracts;
using namespace Parvel::Contracts::Service::Messages;

// The order in the text decides, not the quality of the match: an exact name gets no preference
// over a later one in another spelling.
TEST(JsonReadingTest, NameMatchesExactlyElseIgnoringCaseAndTheLaterMemberStays) {
    struct Case {
        const char* what;
        const char* json;
        // Null stands for a tag that must be empty after reading, as opposed to one that keeps the
        // default of its type.
        const char* tag;
    };
    const Case cases[] = {
        {"exact name", R"({"MessageTypeName":"A"})", "A"},
        {"lower-case name", R"({"messagetypename":"A"})", "A"},
        {"exact, then another spelling later", R"({"MessageTypeName":"A","MESSAGETYPENAME":"B"})", "B"},
        {"another spelling, then exact later", R"({"messageTypeName":"A","MessageTypeName":"B"})", "B"},
        {"same name twice", R"({"MessageTypeName":"A","MessageTypeName":"B"})", "B"},
        {"no tag keeps the base's own", R"({"Severity":"Info"})",
         "Parvel.Contracts.Service.Messages.KioskMessageBase"},
        {"null tag", R"({"MessageTypeName":null})", nullptr},
    };
    for (const Case& c : cases) {
        const auto message = Json::Read<KioskMessageBase>(c.json);
        // A null pointer cannot be compared as a text, so the empty tag needs a check of its own.
        if (c.tag)
            EXPECT_EQ(message.MessageTypeName, c.tag) << c.what;
        else
            EXPECT_FALSE(message.MessageTypeName) << c.what;
    }
}

// The skipped member holds nested arrays, empty containers and an escaped character, so skipping
// has to follow the structure to its matching end before "severity" can be found.
TEST(JsonReadingTest, MissingMembersKeepTheDefaultsAndUndeclaredOnesAreSkipped) {
    const auto message = Json::Read<GuiLogMessage>(
        R"({"Other":{"deep":[1,{"x":[[],{}]},"s\u0041"]},"severity":"Warning","Extra":null,"More":[true]})");
    EXPECT_EQ(message.MessageTypeName, "Parvel.Contracts.Service.Messages.GuiLogMessage");
    EXPECT_EQ(message.Severity, "Warning");
    EXPECT_FALSE(message.Message);

    // The nested object gives a single member, so the others must show the defaults of the nested
    // type and not zeros or empty texts.
    const auto settings = Json::Read<DesiredKioskSettingsMessage>(R"({"Settings":{"Status":"Open"}})");
    // Fatal, because the next lines dereference the optional.
    ASSERT_TRUE(settings.Settings);
    EXPECT_EQ(settings.Settings->Status, "Open");
    EXPECT_EQ(settings.Settings->Currency, "SEK");
    EXPECT_TRUE(settings.Settings->IsKioskUrl);
    EXPECT_FALSE(settings.ConnectionOk);
}

// The version is reachable only through the constructor and the accessor, while the tag is an
// ordinary member. The rows put the tag before and after the parameter, because building the
// record from the parameter must not lose a tag that was already read.
TEST(JsonReadingTest, RecordWithOnlyAConstructorIsBuiltThroughIt) {
    struct Case {
        const char* what;
        const char* json;
        std::optional<std::string> version;
        const char* tag;
    };
    // The tag a record of this type has when the text gives none.
    const char* own = "Parvel.Contracts.Service.Messages.GetDesiredKioskSettingsMessage";
    const Case cases[] = {
        {"parameter by its name", R"({"shellVersion":"1.2.3.4"})", "1.2.3.4", own},
        {"parameter ignoring case", R"({"ShellVersion":"1.2.3.4"})", "1.2.3.4", own},
        {"no parameter gives null", R"({})", std::nullopt, own},
        {"tag before the parameter stays", R"({"MessageTypeName":"T","shellVersion":"9"})", "9", "T"},
        {"tag after the parameter stays", R"({"shellVersion":"9","MessageTypeName":"T"})", "9", "T"},
        {"later parameter wins", R"({"shellVersion":"1","SHELLVERSION":"2"})", "2", own},
    };
    for (const Case& c : cases) {
        const auto message = Json::Read<GetDesiredKioskSettingsMessage>(c.json);
        EXPECT_EQ(message.shellVersion(), c.version) << c.what;
        EXPECT_EQ(message.MessageTypeName, c.tag) << c.what;
    }
}

TEST(JsonReadingTest, NestedRecordsAndEnumerations) {
    // Null empties an optional record, while a flag or a number that cannot be empty refuses it.
    EXPECT_FALSE(Json::Read<DesiredKioskSettingsMessage>(R"({"Settings":null})").Settings);
    // A number that names no action is kept.
    const auto maintenance = Json::Read<MaintenanceMessage>(R"({"ActionRequested":5,"ForceAction":true})");
    // The value is compared as an integer because the enumeration has no name for 5.
    EXPECT_EQ(static_cast<int>(maintenance.ActionRequested), 5);
    EXPECT_TRUE(maintenance.ForceAction);
}

TEST(JsonReadingTest, UntypedMembersKeepTheirValueAsWritten) {
    // The values are chosen so that parsing and writing them again would show: 12.50 and 0.10
    // would lose their last zero as a double, and 1e5 and -0 could come back in another form.
    const std::string info =
        R"({"CreationTime":132000000000000000,"CPUUsage":{"user":12.50,"list":[1e5,-0,"x\"y",null,true,{}]},)"
        R"("HeapStatistics":[],"BlinkMemoryInfo":"text","ProcessMemoryInfo":0.10})";
    const auto message = Json::Read<ShellProcessInfoMessage>(R"({"shellProcessInfo":)" + info + "}");
    ASSERT_TRUE(message.shellProcessInfo);
    EXPECT_EQ(message.shellProcessInfo->CPUUsage.JsonText,
              R"({"user":12.50,"list":[1e5,-0,"x\"y",null,true,{}]})");
    // Writing the record gives back the whole text character for character, so the members must
    // also come out in the order used above.
    EXPECT_EQ(Json::Write(*message.shellProcessInfo), info);
}

TEST(JsonReadingTest, LargeTextsArriveWhole) {
    // Long and escaped texts reach the record in one piece, also when the parser hands them
    // over in parts.
    std::string text(100'000, 'x');
    // A line break at every thousandth character is written as an escape, so the long text is made
    // of plain stretches broken by escapes.
    for (std::size_t i = 0; i < text.size(); i += 1000) text[i] = '\n';
    GuiLogMessage message;
    message.Message = text;
    EXPECT_EQ(Json::Read<GuiLogMessage>(Json::Write(message)).Message, text);

    // The same for a name: a long undeclared one must be gathered whole and skipped together with
    // its value, without disturbing the member after it.
    std::string key(5000, 'k');
    EXPECT_EQ(Json::Read<GuiLogMessage>("{\"" + key + "\":1,\"Message\":\"m\"}").Message, "m");
}

// The surrounding object counts as a level too, so Nested(63) is 64 levels deep and Nested(64) is
// 65.
std::string Nested(int arrays) {
    return R"({"Skipped":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

struct FailureCase {
    const char* what;
    // A std::string and not a pointer, since the depth case builds its text at run time.
    std::string json;
    const char* error;
};

// The message starts with the path to the value: names joined by dots and a zero-based index for
// list elements, as in "EnabledCodeTypes[1]" for the second one. A problem with the outermost
// value has no path.
TEST(JsonReadingTest, FailuresNameTheProblem) {
    const FailureCase cases[] = {
        {"null for a flag", R"({"ConnectionOk":null})",
         "ConnectionOk: null for a member that cannot be empty"},
        {"text for a flag", R"({"ConnectionOk":"true"})", "ConnectionOk: a string where a flag is expected"},
        {"array for a record", R"({"Settings":[]})", "Settings: an array where an object is expected"},
        {"text for a record", R"({"Settings":"x"})", "Settings: a string where an object is expected"},
        {"fraction for an integer", R"({"Settings":{"StoreId":1.5}})",
         "Settings.StoreId: a number with a fraction or an exponent where a 32-bit integer is expected"},
        {"integer out of range", R"({"Settings":{"StoreId":2147483648}})",
         "Settings.StoreId: the number 2147483648 does not fit a 32-bit integer"},
        {"object for a text", R"({"Settings":{"KioskId":{}}})",
         "Settings.KioskId: an object where a text is expected"},
        {"bad list element", R"({"Settings":{"Scanner":{"EnabledCodeTypes":["a",2]}}})",
         "Settings.Scanner.EnabledCodeTypes[1]: an integer where a text is expected"},
        {"null for a list element is kept, null for the flag after it is not",
         R"({"Settings":{"Scanner":{"EnabledCodeTypes":[null]},"IsKioskUrl":null}})",
         "Settings.IsKioskUrl: null for a member that cannot be empty"},
        {"second object after the first", R"({} {})",
         "The JSON value is followed by other content at offset 3"},
        {"text after the object", R"({"ConnectionOk":true}x)",
         "The JSON value is followed by other content at offset 21"},
        {"depth 65", Nested(64), "The JSON text nests deeper than 64 levels"},
        {"not JSON", "Settings", "The text is not valid JSON (syntax error at offset 0)"},
        {"empty text", "", "The text is not valid JSON (incomplete JSON at offset 0)"},
        {"cut short", R"({"ConnectionOk":tr)", "The text is not valid JSON (incomplete JSON at offset 18)"},
        {"invalid UTF-8 in a text", "{\"DeviceId\":\"\xFF\"}",
         "The text is not valid JSON (syntax error at offset 13)"},
        {"an array for the record", "[]", "an array where an object is expected"},
        {"null for the record", "null", "null where an object is expected"},
    };
    // Offsets count bytes from zero. In the case with text after the object, the object takes 21
    // bytes, so the stray x is at offset 21; a text cut short is reported at its length, here 18.
    for (const FailureCase& c : cases) {
        try {
            (void)Json::Read<DesiredKioskSettingsMessage>(c.json);
            // Reached only when nothing was thrown; without it a text that is wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << c.what << ": was read";
        } catch (const Json::JsonReadError& error) {
            EXPECT_STREQ(error.what(), c.error) << c.what;
        }
    }
}

// Together with the depth 65 case above, this fixes the limit from both sides.
TEST(JsonReadingTest, DepthOf64IsRead) {
    EXPECT_NO_THROW((void)Json::Read<DesiredKioskSettingsMessage>(Nested(63)));
}

// The same kinds of value fail for DesiredKioskSettingsMessage, which declares both members. Here
// they are skipped without a look at their type.
TEST(JsonReadingTest, WrongValuesInUndeclaredMembersAreNoFailure) {
    EXPECT_NO_THROW((void)Json::Read<PurchaseStartedMessage>(R"({"ConnectionOk":null,"Settings":[1]})"));
}
}  // namespace
