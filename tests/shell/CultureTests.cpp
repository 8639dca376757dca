/*
 * Checks the case rules and number formats of CultureInfo against exact UTF-8 texts. One
 * parameterised test runs the same checks for each locale name, and the plain tests use the
 * invariant culture of "C" for rounding and for the shortest form. The last test sets the locale
 * variables of the process and lets CultureInfo choose from them, with a helper that restores them
 * afterwards. Cases that need a particular language first ask ICU whether it has it.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "Quelby.Kiosk.Shell/shell/Culture.h"

namespace Quelby::Kiosk::Shell {
namespace {

// ICU carries its own locale data, so no system locale has to be generated; still, a stripped
// ICU could lack a language: such a case is skipped with a message instead of failing.
bool IcuKnows(const std::string& language) {
    // The empty language stands for the root rules used by C and POSIX, which need no language
    // data.
    if (language.empty()) return true;
    int count = 0;
    const icu::Locale* available = icu::Locale::getAvailableLocales(count);
    for (int i = 0; i < count; ++i) {
        // Only the language part is compared, so any regional variant of it is enough.
        if (language == available[i].getLanguage()) return true;
    }
    return false;
}

// One row of the table below: a locale name and the results expected for it.
struct LocaleCase {
    const char* Locale;
    // Serves only to ask ICU for the language; the culture itself is built from Locale.
    const char* Language;
    const char* LowerTitle;       // ToLower("TITLE İ")
    bool FileEqualsIgnoringCase;  // "FILE" vs "file"
    bool PackagePrefixMatches;    // the packaged pages' prefix in capitals
    const char* Grouped;          // FormatNumber(1234567.891, 4)
    const char* General;          // Format(99.99)
    const char* Negative;         // Format(-5)
};

class CultureByLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(CultureByLocale, CaseRulesAndNumbersFollowTheLocale) {
    const auto& c = GetParam();
    if (!IcuKnows(c.Language)) GTEST_SKIP() << "ICU has no data for " << c.Locale;
    const CultureInfo culture(c.Locale);

    EXPECT_EQ(culture.ToLower("TITLE İ"), c.LowerTitle);
    EXPECT_EQ(culture.EqualsIgnoreCase("FILE", "file"), c.FileEqualsIgnoringCase);
    // None of the letters that differ in case is an I, so this must hold in Turkish too. The next
    // check shows that ignoring case does not forgive a missing slash.
    EXPECT_TRUE(culture.EqualsIgnoreCase("https://Shop.Example/DE/de", "https://shop.example/de/DE"));
    EXPECT_FALSE(culture.EqualsIgnoreCase("https://shop.example/de", "https://shop.example/de/"));
    // KIOSK contains an I. In Turkish its lower case is ı, which does not match the i of the
    // prefix, so the expected result depends on the locale.
    EXPECT_EQ(culture.StartsWithIgnoreCase("MS-APPX-WEB://QUELBY.KIOSK.SHELL/closed.html",
                                           "ms-appx-web://quelby.kiosk.shell/"),
              c.PackagePrefixMatches);
    EXPECT_TRUE(culture.EqualsIgnoreCase("OPEN", "Open"));

    EXPECT_EQ(culture.FormatNumber(1234567.891, 4), c.Grouped);
    EXPECT_EQ(culture.Format(99.99), c.General);
    EXPECT_EQ(culture.Format(-5), c.Negative);
    EXPECT_EQ(culture.Format(true), "True");
    EXPECT_EQ(culture.Format(false), "False");
    EXPECT_EQ(culture.FormatNumber(std::numeric_limits<double>::quiet_NaN(), 4), "NaN");
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CultureByLocale,
    ::testing::Values(
        // C and POSIX are the invariant culture: root case rules, grouping by three with ",".
        LocaleCase{"C", "", "title i\xCC\x87", true, true, "1,234,567.8910", "99.99", "-5"},
        LocaleCase{"POSIX", "", "title i\xCC\x87", true, true, "1,234,567.8910", "99.99", "-5"},
        LocaleCase{"en_US.UTF-8", "en", "title i\xCC\x87", true, true, "1,234,567.8910", "99.99", "-5"},
        LocaleCase{"de_DE.UTF-8", "de", "title i\xCC\x87", true, true, "1.234.567,8910", "99,99", "-5"},
        // Turkish: "I" is the capital of a dotless i, so "FILE" and "KIOSK" keep their case apart.
        LocaleCase{"tr_TR.UTF-8", "tr", "tıtle i", false, false, "1.234.567,8910", "99,99", "-5"},
        // The encoding in the name does not change how the UTF-8 text is read.
        LocaleCase{"tr_TR.ISO-8859-9", "tr", "tıtle i", false, false, "1.234.567,8910", "99,99", "-5"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, and must differ within the
        // suite. en_US.UTF-8 becomes en_US_UTF_8.
        std::string name = info.param.Locale;
        for (char& ch : name) {
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can have.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// Rounding looks at the binary value the double really holds, not at the decimal text. 1.03125 is
// 1 + 1/32, held exactly, so it is a true tie and goes up to 1.0313; 2.00005 is held slightly too
// low and goes down to 2.0000.
TEST(CultureNumbers, FixedDecimalsRoundHalfAwayFromZeroOnTheExactValue) {
    const CultureInfo invariant("C");
    struct Case {
        double Value;
        int Decimals;
        const char* Expected;
        const char* Shows;
    };
    const Case cases[] = {
        {99.9951, 4, "99.9951", "a likeness as the detection logs it"},
        {100.0, 4, "100.0000", "whole number padded with zeros"},
        {1.03125, 4, "1.0313", "exact tie goes away from zero"},
        {0.12345, 4, "0.1235", "stored just above the tie: up"},
        {2.00005, 4, "2.0000", "stored just below the tie: down"},
        {9999.99996, 4, "10,000.0000", "carry runs into a new group"},
        {-1234.5, 0, "-1,235", "negative, no decimals"},
        {-0.00001, 4, "-0.0000", "negative sign kept when the digits round to zero"},
        {0.0, 2, "0.00", "zero"},
        {1e21, 0, "1,000,000,000,000,000,000,000", "large values keep all their digits"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invariant.FormatNumber(c.Value, c.Decimals), c.Expected) << c.Shows;
    }
}

// The text has just enough digits to read back as the same double, so 0.1 + 0.2 shows all 17.
// Exponents appear below 0.0001 and from 1e15 on: 0.00001 gives 1E-05, while the 15 digits of
// 123456789012345 are written out.
TEST(CultureNumbers, GeneralFormatIsTheShortestRoundTrip) {
    const CultureInfo invariant("C");
    struct Case {
        double Value;
        const char* Expected;
    };
    const Case cases[] = {
        {99.99, "99.99"},
        {20.0, "20"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E+15"},
        {1234567890123456.0, "1.234567890123456E+15"},
        {-0.0, "-0"},
        {1.5e-300, "1.5E-300"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invariant.Format(c.Value), c.Expected) << c.Value;
    }
}

TEST(CultureNumbers, GroupSizesComeFromTheLocale) {
    if (!IcuKnows("hi")) GTEST_SKIP() << "ICU has no data for hi";
    // Indian grouping: three digits, then twos.
    EXPECT_EQ(CultureInfo("hi_IN.UTF-8").FormatNumber(123456789.0, 0), "12,34,56,789");
}

// Sets or clears environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    // A null value clears the variable. The old value is copied before the change, since the
    // pointer from getenv may no longer hold once the environment is modified.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        _saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        // Goes backwards so that a name set twice ends with its oldest value, the one from before
        // the test.
        for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    // An empty optional marks a variable that was not set, which is restored by clearing it and
    // not by setting an empty text.
    std::vector<std::pair<std::string, std::optional<std::string>>> _saved;
};

TEST(CultureEnvironment, CaseAndNumberRulesFollowTheirOwnVariables) {
    if (!IcuKnows("tr") || !IcuKnows("de")) GTEST_SKIP() << "ICU has no data for tr or de";
    {
        // Each block has its own scope, so its variables are put back before the next block
        // starts.
        ScopedEnvironment environment;
        environment.Set("LC_ALL", nullptr);
        environment.Set("LC_CTYPE", "tr_TR.UTF-8");
        environment.Set("LC_NUMERIC", "de_DE.UTF-8");
        environment.Set("LANG", "en_US.UTF-8");
        // With LC_ALL cleared, case rules come from LC_CTYPE and numbers from LC_NUMERIC. LANG
        // names English and must not win over either.
        const auto culture = CultureInfo::FromEnvironment();
        EXPECT_EQ(culture.ToLower("I"), "ı");
        EXPECT_EQ(culture.Format(99.99), "99,99");
    }
    {
        ScopedEnvironment environment;
        environment.Set("LC_ALL", "");  // empty counts as unset
        environment.Set("LC_CTYPE", nullptr);
        environment.Set("LC_NUMERIC", nullptr);
        environment.Set("LANG", "tr_TR.UTF-8");
        // LANG now fills in for both, giving Turkish case rules and the decimal comma.
        const auto culture = CultureInfo::FromEnvironment();
        EXPECT_EQ(culture.ToLower("I"), "ı");
        EXPECT_EQ(culture.Format(99.99), "99,99");
    }
    {
        ScopedEnvironment environment;
        environment.Set("LC_ALL", "de_DE.UTF-8");
        environment.Set("LC_CTYPE", "tr_TR.UTF-8");
        const auto culture = CultureInfo::FromEnvironment();
        EXPECT_EQ(culture.ToLower("I"), "i");
        EXPECT_EQ(culture.FormatNumber(1234.5, 1), "1.234,5");
    }
    {
        ScopedEnvironment environment;
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LANG"}) environment.Set(name, nullptr);
        // With none of the four set, the result is grouped and pointed like the invariant culture.
        const auto culture = CultureInfo::FromEnvironment();
        EXPECT_EQ(culture.FormatNumber(1234.5, 1), "1,234.5");
    }
}

}  // namespace
}  // namespace Quelby::Kiosk::Shell
