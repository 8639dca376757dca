/*
 * Converts the raw bytes of a body to UTF-8 text and tests a text for being blank. DecodeContent
 * picks the encoding by the byte order mark and drops the mark; the UTF-16 and UTF-32 readers then
 * assemble units with Unit and write them with AppendUtf8. Malformed units become a replacement
 * character instead of an error.
 */
#include "Quelby.Kiosk.Shell/service_link/HttpClientExtensions.h"

#include <cstdint>

namespace Quelby::Kiosk::Shell::ServiceConnectors {

namespace {

constexpr char32_t Replacement = 0xFFFD;

// Expects a code point up to 0x10FFFF that is no surrogate; the callers see to that. 0x20AC, for
// example, becomes the bytes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The caller guarantees width bytes from at. Bytes 41 00 give 0x0041 in little-endian order and
// 0x4100 in big-endian order.
std::uint32_t Unit(std::string_view bytes, std::size_t at, std::size_t width, bool bigEndian) {
    std::uint32_t unit = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[at + (bigEndian ? i : width - 1 - i)]);
        unit = (unit << 8) | byte;
    }
    return unit;
}

std::string FromUtf16(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    // Adding to i, not subtracting from the size, keeps the test right for empty input.
    for (; i + 1 < bytes.size(); i += 2) {
        const std::uint32_t unit = Unit(bytes, i, 2, bigEndian);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const std::uint32_t low = Unit(bytes, i + 2, 2, bigEndian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Just the unpaired surrogate is replaced; the unit after it is read on its own in the
        // next round.
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? Replacement : static_cast<char32_t>(unit));
    }
    if (i < bytes.size()) AppendUtf8(out, Replacement);  // half a unit at the end
    return out;
}

std::string FromUtf32(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    for (; i + 3 < bytes.size(); i += 4) {
        const std::uint32_t unit = Unit(bytes, i, 4, bigEndian);
        const bool valid = unit <= 0x10FFFF && !(unit >= 0xD800 && unit <= 0xDFFF);
        AppendUtf8(out, valid ? static_cast<char32_t>(unit) : Replacement);
    }
    // One to three leftover bytes give a single replacement character.
    if (i < bytes.size()) AppendUtf8(out, Replacement);
    return out;
}

bool StartsWith(std::string_view bytes, std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
}

}  // namespace

std::string HttpClientExtensions::DecodeContent(std::string_view bytes) {
    using namespace std::string_view_literals;
    // UTF-32 LE before UTF-16 LE: its mark starts with the same two bytes.
    if (StartsWith(bytes, "\xFF\xFE\x00\x00"sv)) return FromUtf32(bytes.substr(4), false);
    // The sv suffix keeps the zero bytes; as a plain C string this mark would be empty and match
    // everything.
    if (StartsWith(bytes, "\x00\x00\xFE\xFF"sv)) return FromUtf32(bytes.substr(4), true);
    if (StartsWith(bytes, "\xFF\xFE"sv)) return FromUtf16(bytes.substr(2), false);
    if (StartsWith(bytes, "\xFE\xFF"sv)) return FromUtf16(bytes.substr(2), true);
    if (StartsWith(bytes, "\xEF\xBB\xBF"sv)) return std::string(bytes.substr(3));
    // Without a mark the bytes pass through unchanged and are not checked to be UTF-8.
    return std::string(bytes);
}

// An empty text is blank too; other white space, such as a no-break space, is not.
bool HttpClientExtensions::IsBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
