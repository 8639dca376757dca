// The value forms of the JSON engine, on a record that holds one member of every kind.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <ostream>

#include "contracts/Json.h"

namespace {
using namespace Parvel::Contracts;

enum class Shade : std::int32_t {
    Light = 0,
    Dark = 1,
};

enum class Level : std::int32_t {
    information = 0,
    warning = 1,
};
}  // namespace

// Shade is written by name wherever it is used; Level only where a member asks for it.
template <>
struct Parvel::Contracts::Json::EnumNames<Shade> {
    // A specialization has to stand in a namespace that encloses the template, so the unnamed
    // namespace is closed before it and opened again afterwards.
    static constexpr bool Everywhere = true;
    // The array size has to follow the number of names. With a size too large, the rest would be
    // filled with value 0 and an empty name.
    static constexpr std::array<std::pair<Shade, std::string_view>, 2> Values{
        {{Shade::Light, "Light"}, {Shade::Dark, "Dark"}}};
};

template <>
struct Parvel::Contracts::Json::EnumNames<Level> {
    // With false, a member declared with Json::Field is written as its number, and Json::ByName
    // turns the names on for a single member.
    static constexpr bool Everywhere = false;
    static constexpr std::array<std::pair<Level, std::string_view>, 2> Values{
        {{Level::information, "information"}, {Level::warning, "warning"}}};
};

namespace {
// One instance serves all the tables below: each case changes one member and leaves the others at
// their defaults, so those defaults must themselves be writable and readable.
struct Sample {
    std::optional<std::string> Text;
    double Ratio = 0;
    std::int64_t Count = 0;
    Decimal Price;
    std::optional<std::vector<std::uint8_t>> Bytes;
    // The default is the first instant of year 1 and not an empty value; it is written as
    // "0001-01-01T00:00:00".
    DateTime When;
    DateTimeOffset At;
    TimeSpan Span;
    // Beside the plain span above, this one takes null, which the plain one refuses with an error.
    std::optional<TimeSpan> MaybeSpan;
    Shade Tone = Shade::Light;
    // This member and the next have the same type and differ only in how they are declared in
    // JsonMembers, which is what decides between number and name.
    Level NumberLevel = Level::information;
    Level warningLevel = Level::information;
    // A std::map keeps its keys sorted, so the entries are written in key order whatever the order
    // of insertion. The optional values allow a null text.
    std::map<std::string, std::optional<std::string>> Tags;

    // Ties each JSON name to its member for both directions. A new member has to be listed here,
    // or it is neither written nor read, and its default would hide that in the round trip.
    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Text", &Sample::Text), Json::Field("Ratio", &Sample::Ratio),
                             Json::Field("Count", &Sample::Count), Json::Field("Price", &Sample::Price),
                             Json::Field("Bytes", &Sample::Bytes), Json::Field("When", &Sample::When),
                             Json::Field("At", &Sample::At), Json::Field("Span", &Sample::Span),
                             Json::Field("MaybeSpan", &Sample::MaybeSpan), Json::Field("Tone", &Sample::Tone),
                             Json::Field("NumberLevel", &Sample::NumberLevel),
                             Json::ByName("warningLevel", &Sample::warningLevel),
                             Json::Field("Tags", &Sample::Tags));
    }
};

// The written text of one member of a Sample.
std::string WrittenMember(const Sample& sample, std::string_view name) {
    const std::string text = Json::Write(sample);
    // The opening quote is part of the key, so a search for "Span" does not stop inside
    // "MaybeSpan".
    const std::string key = "\"" + std::string(name) + "\":";
    const auto start = text.find(key);
    if (start == std::string::npos) return "<missing>";
    // Members here are scalars or flat maps: the value ends at the next ',"' at depth 0.
    std::size_t end = start + key.size();
    // Counts the brackets opened within the value. The commas of a map are passed over at depth 1,
    // and a closing brace at depth 0 is the record's own, which ends its last member.
    int depth = 0;
    bool inString = false;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        // Inside a text only the closing quote matters: commas and brackets there belong to the
        // value, and a backslash skips the character after it, so an escaped quote does not end
        // the text.
        if (inString) {
            if (c == '\\')
                ++end;
            else if (c == '"')
                inString = false;
        } else if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && depth > 0)
            --depth;
        else if ((c == ',' || c == '}') && depth == 0)
            break;
    }
    // Leaves out the key and the separator. For "Ratio":60000.0, followed by the next member, the
    // result is 60000.0.
    return text.substr(start + key.size(), end - start - key.size());
}

struct FormCase {
    const char* what;
    // Applied to a fresh Sample, so a case sees nothing that another case has set.
    std::function<void(Sample&)> set;
    const char* member;
    const char* written;
};

// GoogleTest finds this overload by its argument's namespace and uses it to show the case by its
// description. Without it the parameter would be printed as raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.what;
}

class ValueForms : public testing::TestWithParam<FormCase> {};

// First the written form of one member is compared with the table, then the whole record goes
// through Write, Read and Write again.
TEST_P(ValueForms, AreWrittenAndReadBack) {
    const FormCase& c = GetParam();
    Sample sample;
    c.set(sample);
    EXPECT_EQ(WrittenMember(sample, c.member), c.written) << c.what;
    // Reading the written text gives a record that is written the same way.
    const Sample back = Json::Read<Sample>(Json::Write(sample));
    // Compares texts because Sample has no equality operator. It also tells apart forms of equal
    // value, such as -0.0 and 0.0 or 12.50 and 12.5.
    EXPECT_EQ(Json::Write(back), Json::Write(sample)) << c.what;
}

const std::vector<std::uint8_t> SomeBytes{0xFF, 0xFE, 0xFD, 0xFC};

INSTANTIATE_TEST_SUITE_P(
    Table, ValueForms,
    testing::Values(
        FormCase{"text with the standard escapes", [](Sample& s) { s.Text = "a\"b\\c\n\t\x01/\xC3\xA9"; },
                 "Text",
                 R"("a\"b\\c\n\t\u0001/)"
                 "\xC3\xA9"
                 R"(")"},
        FormCase{"null text", [](Sample& s) { s.Text.reset(); }, "Text", "null"},
        FormCase{"whole double gets .0", [](Sample& s) { s.Ratio = 60000; }, "Ratio", "60000.0"},
        FormCase{"double in shortest form", [](Sample& s) { s.Ratio = 99.99; }, "Ratio", "99.99"},
        FormCase{"negative zero", [](Sample& s) { s.Ratio = -0.0; }, "Ratio", "-0.0"},
        FormCase{"large double keeps its exponent", [](Sample& s) { s.Ratio = 1e21; }, "Ratio", "1e+21"},
        FormCase{"smallest double", [](Sample& s) { s.Ratio = 5e-324; }, "Ratio", "5e-324"},
        FormCase{"infinity as text", [](Sample& s) { s.Ratio = std::numeric_limits<double>::infinity(); },
                 "Ratio", "\"Infinity\""},
        FormCase{"minus infinity as text",
                 [](Sample& s) { s.Ratio = -std::numeric_limits<double>::infinity(); }, "Ratio",
                 "\"-Infinity\""},
        FormCase{"64-bit integer", [](Sample& s) { s.Count = std::numeric_limits<std::int64_t>::min(); },
                 "Count", "-9223372036854775808"},
        FormCase{"whole decimal gets .0", [](Sample& s) { s.Price = *Decimal::TryParse("5"); }, "Price",
                 "5.0"},
        FormCase{"decimal keeps its places", [](Sample& s) { s.Price = *Decimal::TryParse("12.50"); },
                 "Price", "12.50"},
        FormCase{"small negative decimal", [](Sample& s) { s.Price = *Decimal::TryParse("-0.001"); }, "Price",
                 "-0.001"},
        FormCase{"largest decimal",
                 [](Sample& s) { s.Price = *Decimal::TryParse("79228162514264337593543950335"); }, "Price",
                 "79228162514264337593543950335.0"},
        FormCase{"null byte array", [](Sample& s) { s.Bytes.reset(); }, "Bytes", "null"},
        FormCase{"empty byte array", [](Sample& s) { s.Bytes.emplace(); }, "Bytes", "\"\""},
        FormCase{"Base64 with two pads", [](Sample& s) { s.Bytes = std::vector<std::uint8_t>{0}; }, "Bytes",
                 "\"AA==\""},
        FormCase{"Base64 with one pad",
                 [](Sample& s) {
                     // Two bytes are 16 bits and need three Base64 digits of six bits, so one pad
                     // fills the group of four. A single byte needs two digits and two pads.
                     s.Bytes = std::vector<std::uint8_t>{0, 1};
                 },
                 "Bytes", "\"AAE=\""},
        FormCase{"Base64 uses + and /", [](Sample& s) { s.Bytes = SomeBytes; }, "Bytes", "\"//79/A==\""},
        FormCase{"UTC date-time",
                 [](Sample& s) {
                     // The fraction is given in ticks of 100 nanoseconds, so 5'000'000 is half a
                     // second. A date-time drops the trailing zeros and writes ".5", whereas a
                     // time span with a fraction writes all seven digits.
                     s.When = DateTime::FromParts(2020, 1, 2, 3, 4, 5, 5'000'000, DateTimeKind::Utc);
                 },
                 "When", "\"2020-01-02T03:04:05.5Z\""},
        FormCase{"unspecified date-time has no zone",
                 [](Sample& s) { s.When = DateTime::FromParts(2020, 1, 2, 3, 4, 5); }, "When",
                 "\"2020-01-02T03:04:05\""},
        FormCase{"one tick of fraction",
                 [](Sample& s) { s.When = DateTime::FromParts(1999, 12, 31, 23, 59, 59, 1); }, "When",
                 "\"1999-12-31T23:59:59.0000001\""},
        FormCase{"empty date-time", [](Sample&) {}, "When", "\"0001-01-01T00:00:00\""},
        FormCase{"offset of zero is never Z",
                 [](Sample& s) {
                     // The ticks are the clock time at the offset and are written as they stand;
                     // the second value is the offset in minutes.
                     s.At = {DateTime::FromParts(2020, 1, 2, 3, 4, 5, 5'000'000).Ticks, 0};
                 },
                 "At", "\"2020-01-02T03:04:05.5+00:00\""},
        FormCase{"negative offset",
                 [](Sample& s) {
                     // -330 minutes is five and a half hours behind, written as "-05:30". The
                     // clock part still reads 03:04:05, so the offset is not applied to it.
                     s.At = {DateTime::FromParts(2020, 1, 2, 3, 4, 5).Ticks, -330};
                 },
                 "At", "\"2020-01-02T03:04:05-05:30\""},
        FormCase{"ten seconds", [](Sample& s) { s.Span = TimeSpan::FromSeconds(10); }, "Span",
                 "\"00:00:10\""},
        FormCase{"a day and half a second",
                 [](Sample& s) { s.Span = {TimeSpan::FromSeconds(86400).Ticks + 5'000'000}; }, "Span",
                 "\"1.00:00:00.5000000\""},
        FormCase{"negative span", [](Sample& s) { s.Span = TimeSpan::FromSeconds(-5400); }, "Span",
                 "\"-01:30:00\""},
        FormCase{"nullable span", [](Sample& s) { s.MaybeSpan = TimeSpan{1}; }, "MaybeSpan",
                 "\"00:00:00.0000001\""},
        FormCase{"by-name enumeration", [](Sample& s) { s.Tone = Shade::Dark; }, "Tone", "\"Dark\""},
        FormCase{"by-name value without a name", [](Sample& s) { s.Tone = static_cast<Shade>(7); }, "Tone",
                 "7"},
        FormCase{"enumeration as its number", [](Sample& s) { s.NumberLevel = Level::warning; },
                 "NumberLevel", "1"},
        FormCase{"same enumeration by name where declared so",
                 [](Sample& s) { s.warningLevel = Level::warning; }, "warningLevel", "\"warning\""},
        FormCase{"map of texts",
                 [](Sample& s) {
                     // A missing text stays in the map as a null, rather than its key being left
                     // out.
                     s.Tags = {{"a", "1"}, {"b", std::nullopt}};
                 },
                 "Tags", R"({"a":"1","b":null})"}));

TEST(ValueFormsTest, InvalidUtf8IsWrittenAsTheReplacementCharacter) {
    Sample sample;
    // The literal is split because b is a hexadecimal digit and would otherwise be taken into the
    // escape \xFF. The length 4 counts a, the byte FF, b and the byte C3, which opens a two-byte
    // sequence that never gets its second byte.
    sample.Text = std::string(
        "a\xFF"
        "b\xC3",
        4);
    // Both the impossible byte and the sequence cut off at the end become one U+FFFD each, the
    // bytes EF BF BD, and the valid letters around them stay.
    EXPECT_EQ(WrittenMember(sample, "Text"),
              "\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\"");
}

struct ReadCase {
    const char* what;
    const char* json;
    // A condition instead of an expected text, because several inputs are not written back in the
    // form they were read, and NaN is not even equal to itself.
    std::function<bool(const Sample&)> holds;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.what;
}

class ValueReading : public testing::TestWithParam<ReadCase> {};

// On failure the record is written out again, which shows what the reader made of the text.
TEST_P(ValueReading, AcceptsTheForms) {
    const ReadCase& c = GetParam();
    const Sample sample = Json::Read<Sample>(c.json);
    EXPECT_TRUE(c.holds(sample)) << c.what << ": " << Json::Write(sample);
}

// Reading takes more forms than writing produces: 3 for a double, 1.5e3 for the decimal 1500.0,
// names in another case, and spans without seconds or of days only. The decimal
// 79228162514264337593543950335.00 is accepted because the places it has to give up are zeros.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueReading,
    testing::Values(
        ReadCase{"NaN from text", R"({"Ratio":"NaN"})", [](const Sample& s) { return std::isnan(s.Ratio); }},
        ReadCase{"a whole number for a double", R"({"Ratio":3})",
                 [](const Sample& s) { return s.Ratio == 3.0; }},
        ReadCase{"the closest double of a long number", R"({"Ratio":0.1000000000000000055511151231257827})",
                 [](const Sample& s) { return s.Ratio == 0.1; }},
        ReadCase{"decimal from an exponent", R"({"Price":1.5e3})",
                 [](const Sample& s) { return s.Price.ToString() == "1500.0"; }},
        ReadCase{"a zero place beyond the largest decimal is dropped",
                 R"({"Price":79228162514264337593543950335.00})",
                 [](const Sample& s) { return s.Price.ToString() == "79228162514264337593543950335.0"; }},
        ReadCase{"decimal keeps trailing zeros", R"({"Price":2.500})",
                 [](const Sample& s) { return s.Price.ToString() == "2.500"; }},
        ReadCase{"by-name value ignoring case", R"({"Tone":"dARK"})",
                 [](const Sample& s) { return s.Tone == Shade::Dark; }},
        ReadCase{"by-name value from its number", R"({"Tone":1})",
                 [](const Sample& s) { return s.Tone == Shade::Dark; }},
        ReadCase{"enumeration number that names nothing", R"({"NumberLevel":5})",
                 [](const Sample& s) { return static_cast<int>(s.NumberLevel) == 5; }},
        ReadCase{"time span without seconds", R"({"Span":"-01:30"})",
                 [](const Sample& s) { return s.Span == TimeSpan::FromSeconds(-5400); }},
        ReadCase{"time span of days only", R"({"Span":"2"})",
                 [](const Sample& s) { return s.Span == TimeSpan::FromSeconds(2 * 86400); }},
        ReadCase{"null for a nullable span", R"({"MaybeSpan":null})",
                 [](const Sample& s) { return !s.MaybeSpan; }},
        ReadCase{"UTC date-time", R"({"When":"2020-01-02T03:04:05.5Z"})",
                 [](const Sample& s) {
                     return s.When == DateTime::FromParts(2020, 1, 2, 3, 4, 5, 5'000'000, DateTimeKind::Utc);
                 }},
        ReadCase{"offset Z read as zero", R"({"At":"2020-01-02T03:04:05Z"})",
                 [](const Sample& s) {
                     // Z is accepted on reading but comes out as "+00:00", so this text is not
                     // reproduced as it was.
                     return s.At.OffsetMinutes == 0 && s.At.ToString() == "2020-01-02T03:04:05+00:00";
                 }},
        ReadCase{"escaped and long texts", R"({"Text":"\u00e9\ud83d\ude00\n"})",
                 [](const Sample& s) { return s.Text == "\xC3\xA9\xF0\x9F\x98\x80\n"; }},
        ReadCase{"a repeated map key keeps the later value", R"({"Tags":{"a":"1","a":"2"}})",
                 [](const Sample& s) { return s.Tags.size() == 1 && s.Tags.at("a") == "2"; }}));

struct BadCase {
    const char* json;
    const char* error;
};

// These cases have no description, so the JSON text itself names them.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.json;
}

class BadValues : public testing::TestWithParam<BadCase> {};

// The exact message is compared, so a change of wording or of the path in the reader has to be
// followed in the table below.
TEST_P(BadValues, FailWithTheMemberAndTheProblem) {
    try {
        (void)Json::Read<Sample>(GetParam().json);
        ADD_FAILURE() << GetParam().json << " was read";
    } catch (const Json::JsonReadError& error) {
        EXPECT_STREQ(error.what(), GetParam().error);
    }
}

// Several rows are one step past a limit: the decimal ending in 336 and the count
// 9223372036854775808 are each one above the largest value, and 24:00:00 is one hour too many
// without a day part. A bad value in a map is reported under the member alone, without its key.
INSTANTIATE_TEST_SUITE_P(
    Table, BadValues,
    testing::Values(
        BadCase{R"({"Bytes":"AA="})", "Bytes: the text is not valid Base64"},
        BadCase{R"({"Bytes":"AA==AA=="})", "Bytes: the text is not valid Base64"},
        BadCase{R"({"Bytes":[0,1]})", "Bytes: an array where a Base64 text is expected"},
        BadCase{R"({"Ratio":1e400})", "Ratio: the number 1e400 is out of the range of a double"},
        BadCase{R"({"Ratio":"1.5"})", "Ratio: a string where a number is expected"},
        BadCase{R"({"Price":79228162514264337593543950336})",
                "Price: the number 79228162514264337593543950336 does not fit a decimal"},
        BadCase{R"({"Price":null})", "Price: null for a member that cannot be empty"},
        BadCase{R"({"When":"2020-02-30T00:00:00"})", "When: '2020-02-30T00:00:00' is not a date-time text"},
        BadCase{R"({"When":"2020-01-02 03:04:05"})", "When: '2020-01-02 03:04:05' is not a date-time text"},
        BadCase{R"({"At":"2020-01-02T03:04:05+15:00"})",
                "At: '2020-01-02T03:04:05+15:00' is not a date-time text with offset"},
        BadCase{R"({"Span":"24:00:00"})", "Span: '24:00:00' is not a time span text"},
        BadCase{R"({"Span":null})", "Span: null for a member that cannot be empty"},
        BadCase{R"({"Count":9223372036854775808})",
                "Count: the number 9223372036854775808 does not fit a 64-bit integer"},
        BadCase{R"({"Tone":"Dim"})", "Tone: 'Dim' names no value"},
        BadCase{R"({"Tags":{"a":1}})", "Tags: an integer where a text is expected"}));

// A local time carries the local zone's offset of that date, summer time included.
TEST(ValueFormsTest, LocalDateTimeCarriesTheLocalOffset) {
    const char* previous = std::getenv("TZ");
    // The text is copied before the change, since setenv may invalidate what getenv returned.
    // Afterwards the old pointer is only tested for null.
    const std::string saved = previous ? previous : "";
    // A POSIX rule, which needs no zone database. Its sign is reversed, so CET-1 is one hour ahead
    // of UTC; summer time, one hour more, runs from the last Sunday of March to the last Sunday of
    // October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Makes the C library take up the new value of TZ.
    tzset();

    Sample sample;
    sample.When = DateTime::FromParts(2020, 1, 2, 3, 4, 5, 0, DateTimeKind::Local);
    EXPECT_EQ(WrittenMember(sample, "When"), "\"2020-01-02T03:04:05+01:00\"");
    // The same clock time in July falls in summer time, so the offset must come from the date
    // written and not from the day the test runs.
    sample.When = DateTime::FromParts(2020, 7, 2, 3, 4, 5, 0, DateTimeKind::Local);
    EXPECT_EQ(WrittenMember(sample, "When"), "\"2020-07-02T03:04:05+02:00\"");
    // A text with an offset is the local time of that instant.
    const Sample read = Json::Read<Sample>(R"({"When":"2020-07-02T00:00:00-04:00"})");
    // Midnight at -04:00 is 04:00 UTC, and July in this zone is two hours ahead, which gives 06:00
    // local time.
    EXPECT_EQ(read.When, DateTime::FromParts(2020, 7, 2, 6, 0, 0, 0, DateTimeKind::Local));

    // A variable that was not set is removed again, because an empty TZ is not the same as none.
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Needed again so that later tests in this process use the restored zone. The checks above are
    // EXPECTs, which let the test run on to this point even when they fail.
    tzset();
}
}  // namespace
