/*
 * Turns 128-bit identifiers into 22-character texts and back. Encoding puts the bytes in memory
 * order, writes them as standard Base64, replaces the two characters unfit for URLs and cuts the
 * fill; decoding undoes these steps in reverse. Identifiers in hexadecimal notation are parsed
 * into digits first and then take the encoding path. Constructors and setters call these static
 * conversions to store identifier and text together, while comparison and hashing look at the
 * identifier alone.
 */
#include "contracts/ShortGuid.h"

#include <array>
#include <boost/uuid/random_generator.hpp>
#include <cctype>

namespace Parvel::Contracts {
namespace {
using Bytes = std::array<std::uint8_t, 16>;

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Text order (as in 8-4-4-4-12) to GUID memory order and back: the same swap.
Bytes MemoryOrder(const boost::uuids::uuid& guid) {
    // For 00112233-4455-6677-8899-aabbccddeeff the result starts 33 22 11 00 55 44 77 66, and the
    // last eight bytes keep their places.
    Bytes bytes;
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = guid.data[i];
    std::swap(bytes[0], bytes[3]);
    std::swap(bytes[1], bytes[2]);
    std::swap(bytes[4], bytes[5]);
    std::swap(bytes[6], bytes[7]);
    return bytes;
}

boost::uuids::uuid FromMemoryOrder(Bytes bytes) {
    std::swap(bytes[0], bytes[3]);
    std::swap(bytes[1], bytes[2]);
    std::swap(bytes[4], bytes[5]);
    std::swap(bytes[6], bytes[7]);
    boost::uuids::uuid guid;
    for (std::size_t i = 0; i < 16; ++i) guid.data[i] = bytes[i];
    return guid;
}

std::string StandardBase64(const Bytes& bytes) {
    std::string text;
    // Sixteen bytes make five full groups and one byte over, hence 24 characters ending in "==".
    // The bytes 33 22 11 split into the sextets 12, 50, 8 and 17, written MyIR; a last byte of ff
    // gives "/w==".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                    (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
        text += Alphabet[(group >> 18) & 63];
        text += Alphabet[(group >> 12) & 63];
        text += left > 1 ? Alphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? Alphabet[group & 63] : '=';
    }
    return text;
}

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64 with its "=" fill, strict: no white space, fill only at the end. The unused low
// bits of the last character are ignored, as the platform's decoder does.
std::string DecodeStandardBase64(std::string_view text) {
    if (text.size() % 4 != 0) throw FormatError("The input is not a valid Base-64 string.");
    std::size_t fill = 0;
    while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
    std::string bytes;
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size() - fill; ++i) {
        const int sextet = Sextet(text[i]);
        if (sextet < 0) throw FormatError("The input is not a valid Base-64 string.");
        group = (group << 6) | static_cast<std::uint32_t>(sextet);
        bits += 6;
        // Up to six bits wait here from earlier characters; once there are eight, the upper ones
        // leave as a byte. Bits shifted out at the top of group were written long before, so
        // nothing is lost.
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly `count` hexadecimal digits at text[pos] into the identifier's text-order bytes.
bool ReadHex(std::string_view text, std::size_t& pos, std::size_t count, std::array<int, 32>& digits,
             std::size_t& next) {
    // pos moves only on success, but digits and next may have changed before a failure, so callers
    // give up the whole parse at the first false.
    if (pos + count > text.size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = HexDigit(text[pos + i]);
        if (digit < 0) return false;
        digits[next++] = digit;
    }
    pos += count;
    return true;
}

bool Expect(std::string_view text, std::size_t& pos, std::string_view what, bool ignoreCase = false) {
    if (text.substr(pos, what.size()).size() != what.size()) return false;
    for (std::size_t i = 0; i < what.size(); ++i) {
        const char c = text[pos + i];
        // Only the input is lowered, so with ignoreCase the expected text must itself be in lower
        // case.
        if (ignoreCase ? std::tolower(static_cast<unsigned char>(c)) != what[i] : c != what[i]) return false;
    }
    pos += what.size();
    return true;
}

bool ParseDigits(std::string_view text, std::array<int, 32>& digits) {
    std::size_t pos = 0;
    std::size_t next = 0;
    // The length picks the form: 32 bare digits, 36 with hyphens, 38 with brackets around those.
    // The form with hexadecimal constants needs at least 47 characters, so it cannot be mistaken
    // for one of them.
    if (text.size() == 32) return ReadHex(text, pos, 32, digits, next);
    const auto grouped = [&](std::string_view inner) {
        std::size_t at = 0;
        std::size_t count = 0;
        return ReadHex(inner, at, 8, digits, count) && Expect(inner, at, "-") &&
               ReadHex(inner, at, 4, digits, count) && Expect(inner, at, "-") &&
               ReadHex(inner, at, 4, digits, count) && Expect(inner, at, "-") &&
               ReadHex(inner, at, 4, digits, count) && Expect(inner, at, "-") &&
               ReadHex(inner, at, 12, digits, count) && at == inner.size();
    };
    if (text.size() == 36) return grouped(text);
    if (text.size() == 38 &&
        ((text.front() == '{' && text.back() == '}') || (text.front() == '(' && text.back() == ')')))
        return grouped(text.substr(1, 36));
    // {0xdddddddd,0xdddd,0xdddd,{0xdd,0xdd,0xdd,0xdd,0xdd,0xdd,0xdd,0xdd}}: the leading zeros of
    // each constant may be left out.
    const auto constant = [&](std::size_t width) {
        if (!Expect(text, pos, "0x", true)) return false;
        std::size_t length = 0;
        while (pos + length < text.size() && HexDigit(text[pos + length]) >= 0) ++length;
        if (length == 0 || length > width) return false;
        // Omitted digits are stored as zeros first, so that a constant fills its full width: 0x1F
        // in a width of 4 becomes 0, 0, 1, 15.
        for (std::size_t i = length; i < width; ++i) digits[next++] = 0;
        return ReadHex(text, pos, length, digits, next);
    };
    if (!Expect(text, pos, "{") || !constant(8) || !Expect(text, pos, ",") || !constant(4) ||
        !Expect(text, pos, ",") || !constant(4) || !Expect(text, pos, ",") || !Expect(text, pos, "{"))
        return false;
    for (int i = 0; i < 8; ++i)
        if ((i > 0 && !Expect(text, pos, ",")) || !constant(2)) return false;
    return Expect(text, pos, "}") && Expect(text, pos, "}") && pos == text.size();
}

const std::string& Require(const ShortGuid::Text& value) {
    if (!value) throw NullArgumentError("Value cannot be null. (Parameter 'value')");
    return *value;
}
}  // namespace

// Built from an identifier and therefore has a text, unlike a default-constructed value, though
// the two compare equal.
const ShortGuid ShortGuid::Empty{boost::uuids::uuid{}};

ShortGuid::ShortGuid(const Identifier& guid) : _guid(guid), _value(Encode(guid)) {}

ShortGuid::ShortGuid(Text value) : _value(std::move(value)) {
    // Decodes the member because the parameter has been moved from. If decoding throws, no object
    // comes into being.
    _guid = Decode(_value);
}

ShortGuid::ShortGuid(const std::string& value) : ShortGuid(Text(value)) {}

// A null pointer becomes a null text and ends in NullArgumentError; building a std::string from it
// would be undefined behaviour.
ShortGuid::ShortGuid(const char* value) : ShortGuid(value ? Text(value) : Text()) {}

ShortGuid ShortGuid::NewGuid() {
    // One generator must not be used by two threads at once; a separate one per thread needs no
    // lock and is set up once per thread.
    thread_local boost::uuids::random_generator generator;
    return ShortGuid(generator());
}

std::string ShortGuid::Encode(const Identifier& guid) {
    std::string text = StandardBase64(MemoryOrder(guid));
    for (char& c : text)
        if (c == '/') c = '_';
    for (char& c : text)
        if (c == '+') c = '-';
    return text.substr(0, 22);
}

std::string ShortGuid::Encode(const Text& value) {
    // The view stays valid because Require returns a reference to the string inside value.
    // Trimming may leave it empty, which then fails as a format error.
    std::string_view text = Require(value);
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::array<int, 32> digits{};
    if (!ParseDigits(text, digits)) throw FormatError("Unrecognized Guid format.");
    Identifier guid;
    for (std::size_t i = 0; i < 16; ++i)
        guid.data[i] = static_cast<std::uint8_t>(digits[2 * i] * 16 + digits[2 * i + 1]);
    return Encode(guid);
}

ShortGuid::Identifier ShortGuid::Decode(const Text& value) {
    std::string text = Require(value);
    // Only '_' and '-' are replaced, so a text with the standard '/' and '+' decodes too. 22
    // characters carry 132 bits for 128, and the spare four are ignored: texts differing only in a
    // final "w" or "x" give the same identifier.
    for (char& c : text)
        if (c == '_') c = '/';
    for (char& c : text)
        if (c == '-') c = '+';
    const std::string bytes = DecodeStandardBase64(text + "==");
    // Valid Base64 can still have the wrong length: 18 characters plus the fill pass the decoder
    // and yield 13 bytes.
    if (bytes.size() != 16)
        throw std::invalid_argument("Byte array for Guid must be exactly 16 bytes long. (Parameter 'b')");
    Bytes memory;
    for (std::size_t i = 0; i < 16; ++i) memory[i] = static_cast<std::uint8_t>(bytes[i]);
    return FromMemoryOrder(memory);
}

void ShortGuid::SetGuid(const Identifier& guid) {
    // Returning early keeps a text given from outside, which may spell this identifier differently
    // from Encode.
    if (guid == _guid) return;
    _guid = guid;
    _value = Encode(guid);
}

void ShortGuid::SetValue(Text value) {
    if (value == _value) return;
    _value = std::move(value);
    _guid = Decode(_value);
}

bool ShortGuid::Equals(const Text& value) const {
    // Comparing after decoding lets texts with different spellings match when they name the same
    // identifier.
    return value && _guid == ShortGuid(value)._guid;
}

// Hashes the identifier alone, in step with operator==, so equal values hash alike even when their
// texts differ.
std::int32_t ShortGuid::GetHashCode() const {
    // FNV-1a over the identifier's bytes.
    std::uint32_t hash = 2166136261u;
    for (const auto byte : _guid.data) hash = (hash ^ byte) * 16777619u;
    return static_cast<std::int32_t>(hash);
}
}  // namespace Parvel::Contracts
