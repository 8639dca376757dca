#pragma once

// A 128-bit identifier together with its 22-character text: the URL- and file-name-safe Base64 of
// its bytes in GUID memory order (the first three groups least significant byte first), without
// the "==" fill. The value keeps both and keeps them in step when either is replaced; a text given
// from outside is kept as given. A value type: copy it freely, share a copy per thread.

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Parvel::Contracts {
// A text that is not Base64 (or not an identifier, for Encode(text)).
class FormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A null text where a text is needed.
class NullArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class ShortGuid {
public:
    using Identifier = boost::uuids::uuid;
    using Text = std::optional<std::string>;

    // The all-zero identifier with the text of 22 capital letters A.
    static const ShortGuid Empty;

    // The zero value: the all-zero identifier and no text.
    ShortGuid() = default;
    ShortGuid(const Identifier& guid);  // NOLINT: converts implicitly, as an identifier is one
    // Keeps the text unchanged and decodes it; NullArgumentError, FormatError or
    // std::invalid_argument (not 16 bytes) when it cannot.
    ShortGuid(Text value);                // NOLINT: converts implicitly from a text
    ShortGuid(const std::string& value);  // NOLINT
    ShortGuid(const char* value);         // NOLINT

    static ShortGuid NewGuid();

    static std::string Encode(const Identifier& guid);
    // Parses the standard GUID text forms (32 digits, 8-4-4-4-12, in braces or parentheses, or the
    // braced form of hexadecimal constants; either letter case; surrounding white space ignored).
    static std::string Encode(const Text& value);
    static Identifier Decode(const Text& value);

    const Identifier& Guid() const { return _guid; }
    // Replaces the identifier and re-encodes the text, unless the identifier is the same.
    void SetGuid(const Identifier& guid);
    const Text& Value() const { return _value; }
    // Stores the text, then decodes it, unless the text is the same. A failed decoding leaves the
    // new text with the previous identifier.
    void SetValue(Text value);

    // The text; empty for the zero value.
    std::string ToString() const { return _value.value_or(std::string()); }

    operator Identifier() const { return _guid; }  // NOLINT
    operator Text() const { return _value; }       // NOLINT

    // Identifiers only: the texts play no part.
    friend bool operator==(const ShortGuid& left, const ShortGuid& right) {
        return left._guid == right._guid;
    }
    friend bool operator!=(const ShortGuid& left, const ShortGuid& right) { return !(left == right); }

    bool Equals(const ShortGuid& other) const { return *this == other; }
    bool Equals(const Identifier& guid) const { return _guid == guid; }
    // Decodes the text (failing as the constructor from a text does); false for a null text.
    bool Equals(const Text& value) const;
    bool Equals(const std::string& value) const { return Equals(Text(value)); }
    bool Equals(const char* value) const { return value != nullptr && Equals(Text(value)); }

    std::int32_t GetHashCode() const;

private:
    Identifier _guid{};
    Text _value;
};
}  // namespace Parvel::Contracts

template <>
struct std::hash<Parvel::Contracts::ShortGuid> {
    std::size_t operator()(const Parvel::Contracts::ShortGuid& value) const noexcept {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(value.GetHashCode()));
    }
};
