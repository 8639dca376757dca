// ShortGuid: the encoding and its byte order, the text forms it parses, decoding failures, the
// two forms kept in step, equality and null handling.

#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>
#include <functional>
#include <string>
#include <unordered_set>

#include "contracts/ShortGuid.h"

namespace {
using Parvel::Contracts::FormatError;
using Parvel::Contracts::NullArgumentError;
using Parvel::Contracts::ShortGuid;

// Parses with Boost, so the expected identifiers do not depend on the parsing under test.
// Malformed text throws.
ShortGuid::Identifier Id(const char* text) {
    return boost::uuids::string_generator()(text);
}

// The bytes within each group differ, so a wrong byte order changes the encoded text instead of
// going unnoticed.
const auto First = Id("aabbccdd-eeff-abcd-efab-cdefabcdefab");
const auto Second = Id("ffeeddcc-bbaa-ffee-ddcc-bbaaffeeddcc");

// The first three groups are encoded low byte first and the last eight bytes in reading order. For
// First the bytes begin DD CC BB AA FF EE CD AB EF, so "3cy7" stands for DD CC BB. Encoding the
// bytes in the order they are read would give another text.
TEST(ShortGuidTest, EncodesInGuidMemoryOrderWithUrlSafeLetters) {
    EXPECT_EQ(ShortGuid::Encode(First), "3cy7qv_uzavvq83vq83vqw");
    EXPECT_EQ(ShortGuid::Encode(Second), "zN3u_6q77v_dzLuq_-7dzA");  // both substitutions
    EXPECT_EQ(ShortGuid::Decode(std::string("3cy7qv_uzavvq83vq83vqw")), First);
    EXPECT_EQ(ShortGuid::Decode(std::string("zN3u_6q77v_dzLuq_-7dzA")), Second);
    EXPECT_EQ(ShortGuid(First).Value(), "3cy7qv_uzavvq83vq83vqw");

    const ShortGuid fresh = ShortGuid::NewGuid();
    // 16 bytes are 128 bits, which takes 22 characters of six bits; the two fill characters of
    // plain base64 are left off.
    EXPECT_EQ(fresh.Value()->size(), 22u);
    // A new identifier has no known text, so it is checked by decoding its own text again.
    EXPECT_EQ(ShortGuid(*fresh.Value()).Guid(), fresh.Guid());
    EXPECT_NE(ShortGuid::NewGuid(), fresh);
}

// The optional string overload of Encode parses an identifier's ordinary text, not a short one.
// Hyphens, braces, parentheses, upper case, surrounding whitespace and the nested hexadecimal form
// must all lead to the same bytes.
TEST(ShortGuidTest, EncodesEveryStandardTextFormOfAnIdentifier) {
    for (const char* text :
         {"aabbccdd-eeff-abcd-efab-cdefabcdefab", "aabbccddeeffabcdefabcdefabcdefab",
          "{aabbccdd-eeff-abcd-efab-cdefabcdefab}", "(aabbccdd-eeff-abcd-efab-cdefabcdefab)",
          "AABBCCDD-EEFF-ABCD-EFAB-CDEFABCDEFAB", "  aabbccdd-eeff-abcd-efab-cdefabcdefab\t\n",
          "{0xaabbccdd,0xeeff,0xabcd,{0xef,0xab,0xcd,0xef,0xab,0xcd,0xef,0xab}}"})
        EXPECT_EQ(ShortGuid::Encode(std::optional<std::string>(text)), "3cy7qv_uzavvq83vq83vqw") << text;
    // In the hexadecimal form a group may be shorter than its full width and is filled with zeros
    // on the left: 0x1 becomes 00000001 and 0x4 becomes 04.
    EXPECT_EQ(
        ShortGuid::Encode(std::optional<std::string>("{0x1,0x2,0x3,{0x4,0x5,0x6,0x7,0x8,0x9,0xa,0xb}}")),
        ShortGuid::Encode(Id("00000001-0002-0003-0405-060708090a0b")));
    // The rejected texts include one a digit short, one with a letter outside hexadecimal, one
    // with mismatched brackets and one with spaces for hyphens.
    for (const char* text :
         {"aabbccdd-eeff-abcd-efab-cdefabcdefa", "aabbccdd-eeff-abcd-efab-cdefabcdefag",
          "{aabbccdd-eeff-abcd-efab-cdefabcdefab)", "aabbccdd eeff abcd efab cdefabcdefab", ""})
        EXPECT_THROW(ShortGuid::Encode(std::optional<std::string>(text)), FormatError) << text;
}

// Two fill characters are added before decoding, so the length plus two must be a multiple of
// four. 21 characters give 23 and fail as a format error, while 26 give 28, decode to 19 bytes and
// fail on the count.
TEST(ShortGuidTest, OnlyTwentyTwoCharactersOfTheAlphabetDecode) {
    const struct {
        const char* Text;
        bool Format;  // else the wrong byte count
    } cases[]{
        {"3cy7qv_uzavvq83vq83vq", true},        // 21
        {"3cy7qv_uzavvq83vq83vqwA", true},      // 23
        {"3cy7qv_uzavvq83vq83vqw==", true},     // the fill is ours to add
        {"3cy7qv_uzavvq8*vq83vqw", true},       // outside the alphabet
        {"3cy7qv_uzavvq83vq83vqwAAAA", false},  // 26: 19 bytes
        {"3cy7qv_uzavvq83vq8", false},          // 18: 13 bytes
    };
    for (const auto& c : cases) {
        // FormatError has to be caught first, because a handler for std::invalid_argument placed
        // ahead of it would take format errors as well and the two kinds could not be told apart.
        try {
            ShortGuid{c.Text};
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << c.Text << " decoded";
        } catch (const FormatError&) {
            EXPECT_TRUE(c.Format) << c.Text << ": a format error, not a wrong byte count";
        } catch (const std::invalid_argument&) {
            EXPECT_FALSE(c.Format) << c.Text << ": a wrong byte count, not a format error";
        }
    }
    // "+" and "/" in the place of "-" and "_" decode alike; the text is kept as given.
    const ShortGuid slashed("3cy7qv/uzavvq83vq83vqw");
    EXPECT_EQ(slashed.Guid(), First);
    EXPECT_EQ(slashed.Value(), "3cy7qv/uzavvq83vq83vqw");
    EXPECT_EQ(slashed, ShortGuid("3cy7qv_uzavvq83vq83vqw"));
    EXPECT_EQ(ShortGuid("zN3u/6q77v/dzLuq/+7dzA").Guid(), Second);
}

TEST(ShortGuidTest, EmptyAndTheZeroValueDifferOnlyInTheirText) {
    EXPECT_EQ(ShortGuid::Empty.Guid(), ShortGuid::Identifier{});
    // "A" stands for six zero bits, so sixteen zero bytes become 22 of them.
    EXPECT_EQ(ShortGuid::Empty.Value(), std::string(22, 'A'));
    const ShortGuid zero;
    // A default-built value has a null text, which ToString turns into an empty string, yet it
    // equals Empty because equality looks at the identifier alone.
    EXPECT_FALSE(zero.Value());
    EXPECT_EQ(zero, ShortGuid::Empty);
    EXPECT_EQ(zero.ToString(), "");
}

// SetGuid compares identifiers and SetValue compares texts, and each does nothing when its own
// form is unchanged. Otherwise it stores the new form and derives the other from it.
TEST(ShortGuidTest, SettersKeepTheFormsInStepAndSkipEqualValues) {
    ShortGuid value("3cy7qv/uzavvq83vq83vqw");
    value.SetGuid(First);  // the same identifier: the given text stays
    EXPECT_EQ(value.Value(), "3cy7qv/uzavvq83vq83vqw");
    value.SetValue(std::string("3cy7qv_uzavvq83vq83vqw"));  // another text of the same identifier
    EXPECT_EQ(value.Value(), "3cy7qv_uzavvq83vq83vqw");
    EXPECT_EQ(value.Guid(), First);
    // A different identifier does replace the text, now in the encoder's own letters.
    value.SetGuid(Second);
    EXPECT_EQ(value.Value(), "zN3u_6q77v_dzLuq_-7dzA");
    value.SetValue(std::string("3cy7qv_uzavvq83vq83vqw"));
    EXPECT_EQ(value.Guid(), First);

    // A failed decoding keeps the new text with the previous identifier.
    EXPECT_THROW(value.SetValue(std::string("not a short guid")), std::invalid_argument);
    EXPECT_EQ(value.Value(), "not a short guid");
    EXPECT_EQ(value.Guid(), First);
}

TEST(ShortGuidTest, NullTextsFail) {
    const std::optional<std::string> null;
    // The constructor case needs its braces: ShortGuid(null); would declare a variable named null
    // instead of building a value from it.
    const struct {
        const char* What;
        std::function<void()> Call;
    } cases[]{
        {"constructor", [&] { ShortGuid{null}; }},
        {"Encode", [&] { (void)ShortGuid::Encode(null); }},
        {"Decode", [&] { (void)ShortGuid::Decode(null); }},
    };
    for (const auto& c : cases) EXPECT_THROW(c.Call(), NullArgumentError) << c.What;

    ShortGuid zero;
    zero.SetValue(null);  // equal to the current null text: nothing happens
    EXPECT_FALSE(zero.Value());
    // Here the current text is not null, so the null counts as a change and is decoded.
    ShortGuid value(First);
    EXPECT_THROW(value.SetValue(null), NullArgumentError);
    EXPECT_FALSE(value.Value());  // set before the decoding failed
    EXPECT_EQ(value.Guid(), First);
}

TEST(ShortGuidTest, EqualityIsByIdentifier) {
    const ShortGuid underscored("3cy7qv_uzavvq83vq83vqw");
    const ShortGuid slashed("3cy7qv/uzavvq83vq83vqw");
    EXPECT_TRUE(underscored == slashed);
    EXPECT_FALSE(underscored != slashed);
    EXPECT_TRUE(underscored != ShortGuid(Second));
    // Equal values must hash alike although their texts differ, or the set below would keep both.
    EXPECT_EQ(underscored.GetHashCode(), slashed.GetHashCode());
    EXPECT_EQ(std::unordered_set<ShortGuid>({underscored, slashed}).size(), 1u);

    EXPECT_TRUE(underscored.Equals(First));
    EXPECT_TRUE(underscored.Equals(slashed));
    EXPECT_TRUE(underscored.Equals("3cy7qv/uzavvq83vq83vqw"));
    EXPECT_FALSE(underscored.Equals(std::string("zN3u_6q77v_dzLuq_-7dzA")));
    // A null text is simply unequal and does not throw, unlike in the constructor. Text that
    // cannot be decoded does throw, as "short" shows.
    EXPECT_FALSE(underscored.Equals(std::optional<std::string>()));
    EXPECT_FALSE(underscored.Equals(static_cast<const char*>(nullptr)));
    EXPECT_THROW((void)underscored.Equals("short"), FormatError);

    // Both conversions are implicit; the one to text hands out the text as it was given, slash
    // included.
    const ShortGuid::Identifier asIdentifier = underscored;
    const std::optional<std::string> asText = slashed;
    EXPECT_EQ(asIdentifier, First);
    EXPECT_EQ(asText, "3cy7qv/uzavvq83vq83vqw");
    const ShortGuid fromIdentifier = Second;
    EXPECT_EQ(fromIdentifier.ToString(), "zN3u_6q77v_dzLuq_-7dzA");
}
}  // namespace
