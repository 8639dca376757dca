#include "contracts/Json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <charconv>
#include <cmath>
#include <cstring>

#include "contracts/detail/NumberText.h"

namespace Parvel::Contracts::Json::detail {
// ---- writing ----

namespace {
// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    const std::size_t left = text.size() - i;
    const auto continuation = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. The length
    // is tested before the next byte is read, so a sequence cut off by the end of the text gives
    // 0.
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !continuation(i + 1) || !continuation(i + 2)) return 0;
        const unsigned char second = byte(i + 1);
        if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
        if (lead == 0xED && second > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
        const unsigned char second = byte(i + 1);
        if (lead == 0xF0 && second < 0x90) return 0;  // overlong
        if (lead == 0xF4 && second > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    // Left over are ASCII bytes, stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards. ASCII
    // gives 0 as well, so the caller must sort it out before asking.
    return 0;
}

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

// Unchanged stretches are copied in one go: runStart marks the first byte not yet copied, and
// flush appends from there up to i. For a, line feed, b the flush at i = 1 writes a, the escape
// follows, runStart becomes 2 and the last flush writes b. The text must not be a view into out,
// as appending can move out's buffer.
void AppendEscaped(std::string& out, std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    out += '"';
    std::size_t runStart = 0;
    std::size_t i = 0;
    const auto flush = [&] { out.append(text.data() + runStart, i - runStart); };
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t length = Utf8SequenceLength(text, i)) {
                i += length;
                continue;
            }
            // The text on the wire must be UTF-8: a byte that starts no valid sequence is
            // written as the replacement character, as a UTF-16 writer does with a lone surrogate.
            flush();
            out += "\xEF\xBF\xBD";
            // Only one byte is passed over, so the bytes after it are judged afresh: E2 82
            // followed by a quote gives two replacement characters and then an escaped quote.
            runStart = ++i;
            continue;
        }
        flush();
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += Hex[c >> 4];
                out += Hex[c & 0xF];
        }
        runStart = ++i;
    }
    flush();
    out += '"';
}

// Writes the quoted text into room made beforehand: two quotes, and four characters for each
// started group of three bytes. For 4 bytes that is 2 + (4 + 2) / 3 * 4 = 10. The closing quote
// must land on the last of them, so the size formula and the loops belong together. With size 0
// data is not read.
void AppendBase64(std::string& out, const std::uint8_t* data, std::size_t size) {
    const std::size_t start = out.size();
    out.resize(start + 2 + (size + 2) / 3 * 4);
    char* p = out.data() + start;
    *p++ = '"';
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t group =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        p[0] = Base64Alphabet[group >> 18];
        p[1] = Base64Alphabet[(group >> 12) & 0x3F];
        p[2] = Base64Alphabet[(group >> 6) & 0x3F];
        p[3] = Base64Alphabet[group & 0x3F];
        p += 4;
    }
    if (const std::size_t rest = size - i) {
        // One byte left gives two characters and two padding signs, two bytes give three and one.
        // The missing bytes count as zero bits: the single byte 0x4D is written as TQ==.
        const std::uint32_t group =
            (std::uint32_t{data[i]} << 16) | (rest == 2 ? std::uint32_t{data[i + 1]} << 8 : 0);
        p[0] = Base64Alphabet[group >> 18];
        p[1] = Base64Alphabet[(group >> 12) & 0x3F];
        p[2] = rest == 2 ? Base64Alphabet[(group >> 6) & 0x3F] : '=';
        p[3] = '=';
        p += 4;
    }
    *p = '"';
}

// Returns false for a length that is no multiple of 4 or a character outside the alphabet; bytes
// may then already be resized and partly filled, so its content must be ignored. Empty text
// succeeds with no bytes.
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes) {
    // Built at compile time from the alphabet used for writing, so the two directions cannot drift
    // apart; -1 marks a byte outside it, the padding sign included.
    static constexpr auto Values = [] {
        std::array<std::int8_t, 256> values{};
        values.fill(-1);
        for (int k = 0; k < 64; ++k)
            values[static_cast<unsigned char>(Base64Alphabet[k])] = static_cast<std::int8_t>(k);
        return values;
    }();
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t length = text.size() - padding;
    bytes.resize(text.size() / 4 * 3 - padding);
    std::uint8_t* out = bytes.data();
    std::uint32_t group = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::int8_t value = Values[static_cast<unsigned char>(text[i])];
        if (value < 0) return false;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out[0] = static_cast<std::uint8_t>(group >> 16);
            out[1] = static_cast<std::uint8_t>(group >> 8);
            out[2] = static_cast<std::uint8_t>(group);
            out += 3;
            group = 0;
            count = 0;
        }
    }
    // Three leftover characters carry 18 bits and two carry 12, of which the lowest 2 or 4 are
    // dropped: for TQ== group is 19 * 64 + 16 = 1232, and 1232 >> 4 gives the byte 77.
    if (count == 3) {
        out[0] = static_cast<std::uint8_t>(group >> 10);
        out[1] = static_cast<std::uint8_t>(group >> 2);
    } else if (count == 2) {
        out[0] = static_cast<std::uint8_t>(group >> 4);
    }
    return true;
}

void AppendDouble(std::string& out, double value) {
    // JSON has no numbers for these, so they are written as strings, the same three that
    // DoubleFromScalar accepts.
    if (std::isnan(value)) return void(out += "\"NaN\"");
    if (std::isinf(value)) return void(out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    char buffer[32];
    // Without a precision to_chars gives the shortest text that reads back as the same double. 2.0
    // comes out as 2 and gets .0 added below; 1e+22 has an e and stays.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    out.append(text);
    if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void AppendInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void AppendUnsigned(std::string& out, std::uint64_t value) {
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

bool AsciiEqualsIgnoreCase(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        char a = left[i];
        char b = right[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Two passes, so that an exact name wins over an earlier entry that differs only in case: with
// status and Status in the table, the key Status gives 1, not 0. Returns -1 when neither pass
// finds the key.
int FindMember(const MemberOps* table, std::size_t count, std::string_view key) {
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].Name == key) return static_cast<int>(i);
    for (std::size_t i = 0; i < count; ++i)
        if (AsciiEqualsIgnoreCase(table[i].Name, key)) return static_cast<int>(i);
    return -1;
}

// ---- reading values ----

bool DoubleFromScalar(double& value, const Scalar& scalar, Reader& reader) {
    switch (scalar.Kind) {
        case ScalarKind::Integer:
        case ScalarKind::Unsigned:
        case ScalarKind::Real: {
            // From the number's own text: the closest double, whatever the parser's own rounding.
            const auto [end, ec] =
                std::from_chars(scalar.Text.data(), scalar.Text.data() + scalar.Text.size(), value);
            if (ec == std::errc() && end == scalar.Text.data() + scalar.Text.size()) return true;
            // Below the smallest double the closest one is zero; above the largest there is none.
            if (ec == std::errc::result_out_of_range) {
                const auto number = Contracts::detail::NumberText::Read(scalar.Text);
                if (number && number->FirstSignificant() < number->DigitCount() && number->LeadingPower() < 0)
                    return value = number->Negative ? -0.0 : 0.0, true;
            }
            return reader.Fail(std::string("the number ") + std::string(scalar.Text) +
                               " is out of the range of a double");
        }
        case ScalarKind::String:
            if (scalar.Text == "NaN") return value = std::numeric_limits<double>::quiet_NaN(), true;
            if (scalar.Text == "Infinity") return value = std::numeric_limits<double>::infinity(), true;
            if (scalar.Text == "-Infinity") return value = -std::numeric_limits<double>::infinity(), true;
            return reader.FailKind(scalar.Kind, Codec<double>::Expected);
        case ScalarKind::Null:
            return reader.FailNull();
        default:
            return reader.FailKind(scalar.Kind, Codec<double>::Expected);
    }
}

bool DecimalFromScalar(Decimal& value, const Scalar& scalar, Reader& reader) {
    switch (scalar.Kind) {
        case ScalarKind::Integer:
        case ScalarKind::Unsigned:
        case ScalarKind::Real:
            // Parsed from the digits in the text, so no binary double that could round them comes
            // between.
            if (auto parsed = Decimal::TryParse(scalar.Text)) return value = *parsed, true;
            return reader.Fail(std::string("the number ") + std::string(scalar.Text) +
                               " does not fit a decimal");
        case ScalarKind::Null:
            return reader.FailNull();
        default:
            return reader.FailKind(scalar.Kind, Codec<Decimal>::Expected);
    }
}

void AppendScalarJson(std::string& out, const Scalar& scalar) {
    switch (scalar.Kind) {
        case ScalarKind::String:
            AppendEscaped(out, scalar.Text);
            break;
        case ScalarKind::Integer:
        case ScalarKind::Unsigned:
        case ScalarKind::Real:
            // Numbers keep their spelling from the input: 1.50 is not shortened to 1.5.
            out.append(scalar.Text);
            break;
        case ScalarKind::Bool:
            out += scalar.Bool ? "true" : "false";
            break;
        case ScalarKind::Null:
            out += "null";
            break;
    }
}

// ---- skipped and captured values ----

namespace {
bool SkipKey(Frame&, std::string_view, Reader&) {
    return true;
}
bool SkipScalar(Frame&, const Scalar&, Reader&) {
    return true;
}
bool SkipNested(Frame&, Reader& reader) {
    // Nothing is kept, yet a frame is pushed, because Handler::End pops one at each closing
    // bracket; without it the frame around the skipped value would be lost.
    reader.Push(SkipOps, nullptr, true);
    return true;
}

std::string& Captured(Frame& frame) {
    return *static_cast<std::string*>(frame.Target);
}

void CaptureSeparator(Frame& frame) {
    // While Member is negative no comma is written. Starting from -1, the first item raises it to
    // 0 and the second gets its comma.
    if (frame.Member >= 0) Captured(frame) += ',';
    ++frame.Member;
}
}  // namespace

// Writes all that stands before a member's value, comma and colon included; the handlers for
// values in an object therefore add the value alone.
bool CaptureKey(Frame& frame, std::string_view key, Reader&) {
    CaptureSeparator(frame);
    AppendEscaped(Captured(frame), key);
    Captured(frame) += ':';
    return true;
}
bool CaptureObjectScalar(Frame& frame, const Scalar& scalar, Reader&) {
    AppendScalarJson(Captured(frame), scalar);
    return true;
}
// Adds no comma: within an object CaptureKey has written it, and within an array
// CaptureObjectInArray does so first. The new frame gets the same Target, so the nested text goes
// on in the same string.
bool CaptureObjectIn(Frame& frame, Reader& reader) {
    Captured(frame) += '{';
    reader.Push(CaptureObjectOps, frame.Target);
    return true;
}
bool CaptureArrayIn(Frame& frame, Reader& reader) {
    Captured(frame) += '[';
    reader.Push(CaptureArrayOps, frame.Target);
    return true;
}

namespace {
bool CaptureArrayScalar(Frame& frame, const Scalar& scalar, Reader&) {
    CaptureSeparator(frame);
    AppendScalarJson(Captured(frame), scalar);
    return true;
}
bool CaptureObjectInArray(Frame& frame, Reader& reader) {
    CaptureSeparator(frame);
    return CaptureObjectIn(frame, reader);
}
bool CaptureArrayInArray(Frame& frame, Reader& reader) {
    CaptureSeparator(frame);
    return CaptureArrayIn(frame, reader);
}
bool CaptureObjectEnd(Frame& frame, Reader&) {
    Captured(frame) += '}';
    return true;
}
bool CaptureArrayEnd(Frame& frame, Reader&) {
    Captured(frame) += ']';
    return true;
}

std::string_view KindName(ScalarKind kind) {
    switch (kind) {
        case ScalarKind::String:
            return "a string";
        case ScalarKind::Integer:
        case ScalarKind::Unsigned:
            return "an integer";
        case ScalarKind::Real:
            return "a number with a fraction or an exponent";
        case ScalarKind::Bool:
            return "a flag";
        case ScalarKind::Null:
            return "null";
    }
    return "a value";
}
}  // namespace

const FrameOps SkipOps{&SkipKey, &SkipScalar, &SkipNested, &SkipNested, &NoEnd, false};
const FrameOps CaptureObjectOps{&CaptureKey,     &CaptureObjectScalar, &CaptureObjectIn,
                                &CaptureArrayIn, &CaptureObjectEnd,    false};
// An array gets no keys, hence NoKey. For [1,{"b":null}] the scalar handler adds 1, the object
// handler a comma and the opening brace, the object's own frame the rest up to its closing brace,
// and the end handler the last bracket.
const FrameOps CaptureArrayOps{
    &NoKey, &CaptureArrayScalar, &CaptureObjectInArray, &CaptureArrayInArray, &CaptureArrayEnd, false};

std::optional<std::string> FindTag(std::string_view objectText, std::string_view tag) {
    // The text was gathered from a validated object, so it parses.
    const boost::json::object object = boost::json::parse(objectText).as_object();
    // An exact name wins; only without one does the first member that matches regardless of ASCII
    // case count. An exact match that is no string gives nullopt and is not replaced by a looser
    // one.
    const boost::json::value* value = object.if_contains(tag);
    if (value == nullptr)
        for (const auto& member : object)
            if (AsciiEqualsIgnoreCase(member.key(), tag)) {
                value = &member.value();
                break;
            }
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string(value->as_string());
}

// ---- the reader ----

Reader::Reader() {
    // Handlers push while they hold a reference to the current frame, so the frames must not move.
    // Raise this together with max_depth.
    _frames.reserve(72);  // the depth limit, and the root
}

// Keeps only the first failure, and returns false so that a handler can return the call itself.
// The path runs from the outermost frame inwards: a frame named Items, an array frame at Member 2
// and a frame named Price put "Items[2].Price: " before the problem.
bool Reader::Fail(std::string_view problem) {
    if (!_error.empty()) return false;
    for (const Frame& frame : _frames) {
        if (frame.Ops->IsArray) {
            _error += '[';
            _error += std::to_string(frame.Member);
            _error += ']';
        } else if (!frame.Name.empty()) {
            if (!_error.empty()) _error += '.';
            _error.append(frame.Name);
        }
    }
    if (!_error.empty()) _error += ": ";
    _error.append(problem);
    return false;
}

bool Reader::FailInValue(std::string_view problem) {
    Frame& top = Top();
    if (top.Ops->IsArray) ++top.Member;
    return Fail(problem);
}

bool Reader::FailKind(ScalarKind got, std::string_view expected) {
    return Fail(std::string(KindName(got)) + " where " + std::string(expected) + " is expected");
}

bool Reader::FailObject(std::string_view expected) {
    return Fail("an object where " + std::string(expected) + " is expected");
}

bool Reader::FailArray(std::string_view expected) {
    return Fail("an array where " + std::string(expected) + " is expected");
}

namespace {
// The validating parser's events, routed to the innermost frame. Texts that the parser hands
// over in parts (long or escaped) are gathered, unless the value is being skipped.
class Handler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    Reader Events;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }

    bool on_object_begin(boost::system::error_code& ec) {
        return Check(Top().Ops->ObjectBegin(Top(), Events), ec);
    }
    bool on_object_end(std::size_t, boost::system::error_code& ec) { return End(ec); }
    bool on_array_begin(boost::system::error_code& ec) {
        return Check(Top().Ops->ArrayBegin(Top(), Events), ec);
    }
    bool on_array_end(std::size_t, boost::system::error_code& ec) { return End(ec); }

    bool on_key_part(std::string_view part, std::size_t, boost::system::error_code&) {
        _parts.append(part);
        return true;
    }
    bool on_key(std::string_view last, std::size_t, boost::system::error_code& ec) {
        const bool ok = Top().Ops->Key(Top(), Whole(last), Events);
        // Cleared only after the handler has returned, because Whole may have given it a view of
        // _parts; a handler must copy what it wants to keep.
        _parts.clear();
        return Check(ok, ec);
    }

    bool on_string_part(std::string_view part, std::size_t, boost::system::error_code&) {
        if (!Top().Skipping) _parts.append(part);
        return true;
    }
    bool on_string(std::string_view last, std::size_t, boost::system::error_code& ec) {
        if (Top().Skipping) return true;
        return Deliver({ScalarKind::String, Whole(last)}, ec);
    }

    bool on_number_part(std::string_view part, boost::system::error_code&) {
        // Gathered even while skipping; Deliver empties the buffer after each number.
        _parts.append(part);
        return true;
    }
    bool on_int64(std::int64_t value, std::string_view last, boost::system::error_code& ec) {
        Scalar scalar{ScalarKind::Integer, Whole(last)};
        scalar.Int = value;
        return Deliver(scalar, ec);
    }
    bool on_uint64(std::uint64_t value, std::string_view last, boost::system::error_code& ec) {
        Scalar scalar{ScalarKind::Unsigned, Whole(last)};
        scalar.UInt = value;
        return Deliver(scalar, ec);
    }
    // The parser's double is left aside and the text passed on, from which DoubleFromScalar and
    // DecimalFromScalar read the value.
    bool on_double(double, std::string_view last, boost::system::error_code& ec) {
        return Deliver({ScalarKind::Real, Whole(last)}, ec);
    }
    bool on_bool(bool value, boost::system::error_code& ec) {
        Scalar scalar{ScalarKind::Bool, {}};
        scalar.Bool = value;
        return Deliver(scalar, ec);
    }
    bool on_null(boost::system::error_code& ec) { return Deliver({ScalarKind::Null, {}}, ec); }

    bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_comment(std::string_view, boost::system::error_code&) { return true; }

private:
    Frame& Top() { return Events.Top(); }

    // A value that came in one piece is returned as it is, without a copy; otherwise the joined
    // text is, valid until _parts changes.
    std::string_view Whole(std::string_view last) {
        if (_parts.empty()) return last;
        _parts.append(last);
        return _parts;
    }

    bool Deliver(const Scalar& scalar, boost::system::error_code& ec) {
        const bool ok = Top().Ops->Scalar(Top(), scalar, Events);
        _parts.clear();
        return Check(ok, ec);
    }

    bool End(boost::system::error_code& ec) {
        // The container's frame must still be on the stack here, so that its End can use the
        // target and Fail can name the path; after the pop, events go to the enclosing frame
        // again.
        const bool ok = Top().Ops->End(Top(), Events);
        Events.Pop();
        return Check(ok, ec);
    }

    static bool Check(bool ok, boost::system::error_code& ec) {
        if (!ok) ec = boost::json::error::exception;  // the reason is in Events.Error()
        return ok;
    }

    std::string _parts;
};

boost::json::parse_options ParseOptions() {
    boost::json::parse_options options;
    options.max_depth = 64;
    return options;
}
}  // namespace

void Parse(std::string_view text, const FrameOps& rootOps, void* root) {
    boost::json::basic_parser<Handler> parser(ParseOptions());
    parser.handler().Events.Push(rootOps, root);
    boost::system::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!parser.handler().Events.Error().empty()) throw JsonReadError(parser.handler().Events.Error());
    if (ec == boost::json::error::too_deep) throw JsonReadError("The JSON text nests deeper than 64 levels");
    if (ec == boost::json::error::exponent_overflow) {
        // The parser holds exponents in 32 bits and refuses a number whose exponent goes beyond.
        parser.handler().Events.FailInValue("a number's exponent goes beyond +-2147483647 at offset " +
                                            std::to_string(used));
        throw JsonReadError(parser.handler().Events.Error());
    }
    if (ec)
        throw JsonReadError("The text is not valid JSON (" + ec.message() + " at offset " +
                            std::to_string(used) + ")");
    if (used < text.size())
        throw JsonReadError("The JSON value is followed by other content at offset " + std::to_string(used));
}
}  // namespace Parvel::Contracts::Json::detail
