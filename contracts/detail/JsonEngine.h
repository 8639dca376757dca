#pragma once

// Internals of contracts/Json.h: value codecs, the record writer and the frames that the parser's
// events are routed through. Not for use outside the contracts library's Json.h.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "contracts/JsonMembers.h"
#include "contracts/ValueTypes.h"

namespace Parvel::Contracts::Json::detail {
// ---- text forms shared by the codecs (Json.cpp) ----

void AppendEscaped(std::string& out, std::string_view text);                      // with the quotes
void AppendBase64(std::string& out, const std::uint8_t* data, std::size_t size);  // with the quotes
void AppendDouble(std::string& out, double value);
void AppendInteger(std::string& out, std::int64_t value);
void AppendUnsigned(std::string& out, std::uint64_t value);
// Gives false for a text it cannot decode; the byte codec turns that into the error message.
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes);
bool AsciiEqualsIgnoreCase(std::string_view left, std::string_view right);

inline void AppendName(std::string& out, std::string_view name) {
    // Declared names are plain identifiers: no escapes needed.
    out += '"';
    out.append(name);
    out += "\":";
}

// ---- parser events ----

enum class ScalarKind : std::uint8_t {
    String,
    Integer,   // fits std::int64_t: Int
    Unsigned,  // above std::int64_t: UInt
    Real,      // has a fraction or an exponent
    Bool,
    Null,
};

// One scalar value of the text. Text is the string's value, or the number's own text.
struct Scalar {
    // Text is a view, so a codec that keeps the characters has to copy them, as the text codec
    // does with assign.
    ScalarKind Kind;
    std::string_view Text;
    std::int64_t Int = 0;
    std::uint64_t UInt = 0;
    bool Bool = false;
};

class Reader;
struct Frame;

// How a container (the root, a record, an array, a map, a skipped or captured value) takes the
// events that arrive while it is the innermost one. Each returns false after Reader::Fail.
struct FrameOps {
    // In an object, the key comes before its value: records and maps use it to remember where the
    // following scalar, object or array goes.
    bool (*Key)(Frame&, std::string_view, Reader&);
    bool (*Scalar)(Frame&, const detail::Scalar&, Reader&);
    bool (*ObjectBegin)(Frame&, Reader&);
    bool (*ArrayBegin)(Frame&, Reader&);
    // No End function here pops its own frame; taking it off the stack is left to whoever sends
    // the event.
    bool (*End)(Frame&, Reader&);
    bool IsArray;  // for the error path
};

// The pointers are untyped so that one stack can hold frames for all record and value types. The
// functions in Ops cast Target back to the type they were written for, so Push must be given a
// table and a target that belong together, such as ArrayOps<V> with a std::vector<V>.
struct Frame {
    const FrameOps* Ops = nullptr;
    void* Target = nullptr;
    // A tagged object's frame uses it too, for the shared_ptr that is filled when the object ends.
    void* Slot = nullptr;       // map frames: the value of the current key
    std::string_view Name;      // record frames: the current member, for the error path
    // Starts at -1 so that an array's first increment gives index 0. In a record, -1 means that
    // the current key is not declared and its value is dropped.
    int Member = -1;            // record frames: the current member's index; arrays: the current index
    std::uint64_t Present = 0;  // record frames: the members that the text has set so far
    bool Skipping = false;      // the current value is not kept: its text need not be gathered
};

class Reader {
public:
    Reader();

    // The stack must not be empty. The reference is good until the next Push, which may move the
    // frames to a larger block, so nothing may use a Frame& after pushing.
    Frame& Top() { return _frames.back(); }
    // Keeps the address of ops, not a copy, so the table must outlive the frame; the tables passed
    // here are static.
    void Push(const FrameOps& ops, void* target, bool skipping = false) {
        Frame frame;
        frame.Ops = &ops;
        frame.Target = target;
        frame.Skipping = skipping;
        _frames.push_back(frame);
    }
    void Pop() { _frames.pop_back(); }

    // Records the failure with the path of the member being read; returns false.
    bool Fail(std::string_view problem);
    // The same for a failure that the parser finds inside a value before handing it over: in an
    // array, that value is the next element.
    bool FailInValue(std::string_view problem);
    bool FailNull() { return Fail("null for a member that cannot be empty"); }
    bool FailKind(ScalarKind got, std::string_view expected);
    bool FailObject(std::string_view expected);
    bool FailArray(std::string_view expected);

    const std::string& Error() const { return _error; }

    // A buffer that lives as long as the reading, for a value gathered as text.
    std::string& NewCapture() { return _captures.emplace_back(); }

private:
    std::vector<Frame> _frames;
    // A deque, because adding at its end leaves the existing strings where they are. Open frames
    // hold pointers to these strings, and a vector would break them when it grows.
    std::deque<std::string> _captures;
    std::string _error;
};

// Parses text into the root frame's target; throws JsonReadError.
void Parse(std::string_view text, const FrameOps& rootOps, void* root);

// Pushed for the value of an undeclared key with a null target, so these functions have nowhere to
// store anything.
extern const FrameOps SkipOps;
extern const FrameOps CaptureObjectOps;
extern const FrameOps CaptureArrayOps;
void AppendScalarJson(std::string& out, const Scalar& scalar);

// ---- codecs: how a value of type V is written and read ----

template <class V, class Enable = void>
struct Codec;

// Scalar codecs define Write and FromScalar; these defaults reject objects and arrays.
template <class Derived>
struct ScalarCodec {
    // Derived is still incomplete when this base class is instantiated. Naming Derived::Expected
    // inside the function body works because the body is compiled later, once Derived is complete.
    static bool ObjectBegin(void*, Reader& reader) { return reader.FailObject(Derived::Expected); }
    static bool ArrayBegin(void*, Reader& reader) { return reader.FailArray(Derived::Expected); }
};

template <>
struct Codec<bool> : ScalarCodec<Codec<bool>> {
    static constexpr std::string_view Expected = "a flag";
    static void Write(std::string& out, bool value) { out += value ? "true" : "false"; }
    // Strict: a 0 or 1, or the text "true", is refused rather than converted.
    static bool FromScalar(bool& value, const Scalar& scalar, Reader& reader) {
        if (scalar.Kind == ScalarKind::Bool) {
            value = scalar.Bool;
            return true;
        }
        return scalar.Kind == ScalarKind::Null ? reader.FailNull() : reader.FailKind(scalar.Kind, Expected);
    }
};

template <class I>
bool IntegerFromScalar(I& value, const Scalar& scalar, Reader& reader, std::string_view expected) {
    switch (scalar.Kind) {
        case ScalarKind::Integer:
            if (std::in_range<I>(scalar.Int)) {
                value = static_cast<I>(scalar.Int);
                return true;
            }
            break;
        case ScalarKind::Unsigned:
            if (std::in_range<I>(scalar.UInt)) {
                value = static_cast<I>(scalar.UInt);
                return true;
            }
            break;
        case ScalarKind::Real:
            // A whole number beyond 64 bits comes as a double: it does not fit either.
            if (scalar.Text.find_first_of(".eE") != std::string_view::npos)
                return reader.FailKind(scalar.Kind, expected);
            break;
        case ScalarKind::Null:
            return reader.FailNull();
        default:
            return reader.FailKind(scalar.Kind, expected);
    }
    return reader.Fail(std::string("the number ") + std::string(scalar.Text) + " does not fit " +
                       std::string(expected));
}

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> : ScalarCodec<Codec<I>> {
    static constexpr std::string_view Expected = sizeof(I) <= 4 ? "a 32-bit integer" : "a 64-bit integer";
    static void Write(std::string& out, I value) {
        // Signed and unsigned types take separate paths, so that widening to 64 bits keeps the
        // value: a std::uint64_t above the signed range would come out negative through
        // AppendInteger.
        if constexpr (std::is_signed_v<I>)
            AppendInteger(out, value);
        else
            AppendUnsigned(out, value);
    }
    static bool FromScalar(I& value, const Scalar& scalar, Reader& reader) {
        return IntegerFromScalar(value, scalar, reader, Expected);
    }
};

bool DoubleFromScalar(double& value, const Scalar& scalar, Reader& reader);

template <>
struct Codec<double> : ScalarCodec<Codec<double>> {
    static constexpr std::string_view Expected = "a number";
    static void Write(std::string& out, double value) { AppendDouble(out, value); }
    static bool FromScalar(double& value, const Scalar& scalar, Reader& reader) {
        return DoubleFromScalar(value, scalar, reader);
    }
};

bool DecimalFromScalar(Decimal& value, const Scalar& scalar, Reader& reader);

template <>
struct Codec<Decimal> : ScalarCodec<Codec<Decimal>> {
    static constexpr std::string_view Expected = "a decimal number";
    // No quotes, so it becomes a JSON number, with the places that the decimal carries: 12.50 is
    // not shortened to 12.5.
    static void Write(std::string& out, const Decimal& value) { out += value.ToString(); }
    static bool FromScalar(Decimal& value, const Scalar& scalar, Reader& reader) {
        return DecimalFromScalar(value, scalar, reader);
    }
};

template <>
struct Codec<std::string> : ScalarCodec<Codec<std::string>> {
    static constexpr std::string_view Expected = "a text";
    static void Write(std::string& out, const std::string& value) { AppendEscaped(out, value); }
    static bool FromScalar(std::string& value, const Scalar& scalar, Reader& reader) {
        if (scalar.Kind == ScalarKind::String) {
            // Copies the characters, since scalar.Text is a view of memory that the record does
            // not own.
            value.assign(scalar.Text);
            return true;
        }
        return scalar.Kind == ScalarKind::Null ? reader.FailNull() : reader.FailKind(scalar.Kind, Expected);
    }
};

template <>
struct Codec<std::vector<std::uint8_t>> : ScalarCodec<Codec<std::vector<std::uint8_t>>> {
    static constexpr std::string_view Expected = "a Base64 text";
    static void Write(std::string& out, const std::vector<std::uint8_t>& value) {
        AppendBase64(out, value.data(), value.size());
    }
    static bool FromScalar(std::vector<std::uint8_t>& value, const Scalar& scalar, Reader& reader) {
        // For a text, Fail runs when decoding gives false, and its own false becomes the result.
        // An empty vector is not null: a null is refused below.
        if (scalar.Kind == ScalarKind::String)
            return DecodeBase64(scalar.Text, value) || reader.Fail("the text is not valid Base64");
        return scalar.Kind == ScalarKind::Null ? reader.FailNull() : reader.FailKind(scalar.Kind, Expected);
    }
};

// Date-time, date-time with offset and time span: one text form each.
template <class V>
struct TextFormCodec : ScalarCodec<TextFormCodec<V>> {
    static constexpr std::string_view Expected = std::is_same_v<V, TimeSpan> ? "a time span text"
                                                 : std::is_same_v<V, DateTime>
                                                     ? "a date-time text"
                                                     : "a date-time text with offset";
    static constexpr std::string_view Range = std::is_same_v<V, TimeSpan>   ? "a time span"
                                              : std::is_same_v<V, DateTime> ? "a date-time"
                                                                            : "a date-time with offset";
    static void Write(std::string& out, const V& value) {
        out += '"';
        out += value.ToString();
        out += '"';
    }
    static bool FromScalar(V& value, const Scalar& scalar, Reader& reader) {
        if (scalar.Kind == ScalarKind::String) {
            ParseFailure failure = ParseFailure::NotTheForm;
            if (auto parsed = V::TryParse(scalar.Text, &failure)) {
                value = *parsed;
                return true;
            }
            if (failure == ParseFailure::OutOfRange)
                return reader.Fail(std::string("'") + std::string(scalar.Text) + "' is beyond the range of " +
                                   std::string(Range));
            return reader.Fail(std::string("'") + std::string(scalar.Text) + "' is not " +
                               std::string(Expected));
        }
        return scalar.Kind == ScalarKind::Null ? reader.FailNull() : reader.FailKind(scalar.Kind, Expected);
    }
};

template <>
struct Codec<DateTime> : TextFormCodec<DateTime> {};
template <>
struct Codec<DateTimeOffset> : TextFormCodec<DateTimeOffset> {};
template <>
struct Codec<TimeSpan> : TextFormCodec<TimeSpan> {};

// Holds for enumerations whose EnumNames has a Values list. It lets NamedEverywhere ask about any
// enumeration without a compile error for those that declare no names.
template <class E>
concept HasEnumNames = requires {
    EnumNames<E>::Values;
};

// An enumeration by the name of its value; a value without a name as its number.
template <class E>
struct NamedEnumCodec : ScalarCodec<NamedEnumCodec<E>> {
    using U = std::underlying_type_t<E>;
    static constexpr std::string_view Expected = "an enumeration name or number";
    static void Write(std::string& out, E value) {
        // The first matching entry wins. When two names share one value, the one listed first is
        // written, while both are accepted in reading.
        for (const auto& [named, name] : EnumNames<E>::Values)
            if (named == value) return AppendEscaped(out, name);
        Codec<U>::Write(out, static_cast<U>(value));
    }
    static bool FromScalar(E& value, const Scalar& scalar, Reader& reader) {
        if (scalar.Kind == ScalarKind::String) {
            // The exact pass runs over the whole list before the pass that ignores case. With the
            // names "Ab" and "AB", the text "AB" therefore gives the second, although the first
            // would match it without case. The comma expression assigns the value and then returns
            // true.
            for (const auto& [named, name] : EnumNames<E>::Values)
                if (name == scalar.Text) return value = named, true;
            for (const auto& [named, name] : EnumNames<E>::Values)
                if (AsciiEqualsIgnoreCase(name, scalar.Text)) return value = named, true;
            return reader.Fail(std::string("'") + std::string(scalar.Text) + "' names no value");
        }
        // Anything but a text must be an integer that fits the underlying type. The number is not
        // looked up among the names, which lets a value written as its number be read back.
        U number{};
        if (!IntegerFromScalar(number, scalar, reader, Expected)) return false;
        value = static_cast<E>(number);
        return true;
    }
};

// An enumeration as its number; any number of the underlying type is kept, named or not.
template <class E>
struct NumberEnumCodec : ScalarCodec<NumberEnumCodec<E>> {
    using U = std::underlying_type_t<E>;
    static constexpr std::string_view Expected = Codec<U>::Expected;
    static void Write(std::string& out, E value) { Codec<U>::Write(out, static_cast<U>(value)); }
    // A text is refused here even if it spells a declared name, because IntegerFromScalar takes
    // nothing but whole numbers.
    static bool FromScalar(E& value, const Scalar& scalar, Reader& reader) {
        U number{};
        if (!IntegerFromScalar(number, scalar, reader, Expected)) return false;
        value = static_cast<E>(number);
        return true;
    }
};

template <class E>
constexpr bool NamedEverywhere() {
    // The branch has to be decided at compile time: EnumNames<E>::Everywhere may not be named for
    // an enumeration without names.
    if constexpr (HasEnumNames<E>)
        return EnumNames<E>::Everywhere;
    else
        return false;
}

// Picks the form used wherever the enumeration appears. One that is not named everywhere is
// written as a number, unless a single member asks for names through ByNameMember.
template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>>
    : std::conditional_t<NamedEverywhere<E>(), NamedEnumCodec<E>, NumberEnumCodec<E>> {};

// Any JSON value, gathered as compact text.
template <>
struct Codec<UntypedValue> {
    static constexpr std::string_view Expected = "any value";
    static void Write(std::string& out, const UntypedValue& value) {
        if (value.JsonText.empty())
            out += "null";
        else
            out += value.JsonText;
    }
    // Null is kept as empty text, not as "null"; UntypedValue treats the two as equal and Write
    // turns both into null. Other scalars are appended in their JSON form after the old text is
    // cleared.
    static bool FromScalar(UntypedValue& value, const Scalar& scalar, Reader&) {
        value.JsonText.clear();
        if (scalar.Kind != ScalarKind::Null) AppendScalarJson(value.JsonText, scalar);
        return true;
    }
    static bool ObjectBegin(void* slot, Reader& reader) {
        auto& text = static_cast<UntypedValue*>(slot)->JsonText;
        // assign replaces what an earlier occurrence of the same member left behind. The capture
        // frame then appends to this same string inside the record, so no copy is needed at the
        // end.
        text.assign(1, '{');
        reader.Push(CaptureObjectOps, &text);
        return true;
    }
    static bool ArrayBegin(void* slot, Reader& reader) {
        auto& text = static_cast<UntypedValue*>(slot)->JsonText;
        text.assign(1, '[');
        reader.Push(CaptureArrayOps, &text);
        return true;
    }
};

// A nullable value: null empties it, anything else is read as the value.
template <class V>
struct Codec<std::optional<V>> {
    static constexpr std::string_view Expected = Codec<V>::Expected;
    static void Write(std::string& out, const std::optional<V>& value) {
        if (value)
            Codec<V>::Write(out, *value);
        else
            out += "null";
    }
    static bool FromScalar(std::optional<V>& value, const Scalar& scalar, Reader& reader) {
        if (scalar.Kind == ScalarKind::Null) {
            value.reset();
            return true;
        }
        // The general branch parses into a temporary first, so that a failure does not leave the
        // optional holding a half-made value. For texts the kind check alone decides, so the
        // optional can be filled directly.
        if constexpr (std::is_same_v<V, std::string>) {
            // The common case, without a temporary.
            if (scalar.Kind != ScalarKind::String) return reader.FailKind(scalar.Kind, Expected);
            value.emplace(scalar.Text);
            return true;
        } else {
            V parsed{};
            if (!Codec<V>::FromScalar(parsed, scalar, reader)) return false;
            value = std::move(parsed);
            return true;
        }
    }
    // The optional is given a fresh V before the codec of V sees the event, because a pushed frame
    // needs an address inside it to write to. This requires V to be default constructible. If V
    // takes no objects, the reading fails with the optional already filled.
    static bool ObjectBegin(void* slot, Reader& reader) {
        auto& value = *static_cast<std::optional<V>*>(slot);
        value.emplace();
        return Codec<V>::ObjectBegin(&*value, reader);
    }
    static bool ArrayBegin(void* slot, Reader& reader) {
        auto& value = *static_cast<std::optional<V>*>(slot);
        value.emplace();
        return Codec<V>::ArrayBegin(&*value, reader);
    }
};

// Declared ahead of the codecs that call it; the definition needs MemberTraits, which in turn
// needs the codecs.
template <class T>
T MakeEmpty();

template <class T>
void WriteRecord(std::string& out, const T& record);

// Separates records held by pointer into three groups. Without a Written list a record is written
// and read as its declared type. With a list but no Tag it is written as its actual kind and
// refused in reading. With both, the tag picks the kind to read.
template <class R>
concept HasDerivedKinds = requires {
    typename DerivedKinds<R>::Written;
};

template <class R>
concept TaggedKinds = HasDerivedKinds<R> && requires {
    DerivedKinds<R>::Tag;
};

// A nested record: null empties it, an object is read into a new record built by its
// constructor. A record with derived kinds is written as the kind it actually is, and read as the
// kind that its tag names, or refused when the text cannot say which kind it is.
template <class R>
struct Codec<std::shared_ptr<R>, std::enable_if_t<Record<R>>> {
    static constexpr std::string_view Expected = "an object";
    static void Write(std::string& out, const std::shared_ptr<R>& value);
    // Objects arrive through ObjectBegin, so null is the one scalar that is accepted here.
    static bool FromScalar(std::shared_ptr<R>& value, const Scalar& scalar, Reader& reader) {
        if (scalar.Kind != ScalarKind::Null) return reader.FailKind(scalar.Kind, Expected);
        value.reset();
        return true;
    }
    static bool ObjectBegin(void* slot, Reader& reader);
    static bool ArrayBegin(void*, Reader& reader) { return reader.FailArray(Expected); }
};

template <class T>
struct RecordOps;

// A record held by value (a value type): it cannot be null; an object is read into it afresh.
template <class R>
struct Codec<R, std::enable_if_t<Record<R>>> {
    static constexpr std::string_view Expected = "an object";
    static void Write(std::string& out, const R& value) { WriteRecord(out, value); }
    static bool FromScalar(R&, const Scalar& scalar, Reader& reader) {
        return scalar.Kind == ScalarKind::Null ? reader.FailNull() : reader.FailKind(scalar.Kind, Expected);
    }
    static bool ObjectBegin(void* slot, Reader& reader) {
        auto& value = *static_cast<R*>(slot);
        // Starts from the constructor's values, so members that the text leaves out do not keep
        // what the slot held before.
        value = MakeEmpty<R>();
        reader.Push(RecordOps<R>::Ops, &value);
        return true;
    }
    static bool ArrayBegin(void*, Reader& reader) { return reader.FailArray(Expected); }
};

template <class V>
struct ArrayOps;

// A list (a byte array is Base64 text instead, above).
template <class V>
struct Codec<std::vector<V>, std::enable_if_t<!std::is_same_v<V, std::uint8_t>>> {
    static constexpr std::string_view Expected = "an array";
    static void Write(std::string& out, const std::vector<V>& values) {
        out += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) out += ',';
            Codec<V>::Write(out, values[i]);
        }
        out += ']';
    }
    static bool FromScalar(std::vector<V>&, const Scalar& scalar, Reader& reader) {
        return scalar.Kind == ScalarKind::Null ? reader.FailNull() : reader.FailKind(scalar.Kind, Expected);
    }
    static bool ObjectBegin(void*, Reader& reader) { return reader.FailObject(Expected); }
    static bool ArrayBegin(void* slot, Reader& reader) {
        auto& values = *static_cast<std::vector<V>*>(slot);
        // Without this, a member that occurs twice in the text would have its second list appended
        // to the first.
        values.clear();
        reader.Push(ArrayOps<V>::Ops, &values);
        return true;
    }
};

template <class V>
struct MapOps;

// A map from text to a value, one member per entry.
template <class V>
struct Codec<std::map<std::string, V>> {
    static constexpr std::string_view Expected = "an object";
    static void Write(std::string& out, const std::map<std::string, V>& values) {
        out += '{';
        bool first = true;
        // A std::map iterates in key order, so entries are written sorted by key, whatever order
        // they were read or added in.
        for (const auto& [key, value] : values) {
            if (!first) out += ',';
            first = false;
            // Unlike declared member names, keys are free text and may hold quotes or control
            // characters, so they go through escaping.
            AppendEscaped(out, key);
            out += ':';
            Codec<V>::Write(out, value);
        }
        out += '}';
    }
    static bool FromScalar(std::map<std::string, V>&, const Scalar& scalar, Reader& reader) {
        return scalar.Kind == ScalarKind::Null ? reader.FailNull() : reader.FailKind(scalar.Kind, Expected);
    }
    static bool ObjectBegin(void* slot, Reader& reader) {
        auto& values = *static_cast<std::map<std::string, V>*>(slot);
        values.clear();
        reader.Push(MapOps<V>::Ops, &values);
        return true;
    }
    static bool ArrayBegin(void*, Reader& reader) { return reader.FailArray(Expected); }
};

// std::is_base_of is also true for a class and itself, so the last condition is needed: without it
// a plain std::map would match both this codec and the one above.
template <class M>
concept DerivedTextMap = requires {
    typename M::mapped_type;
}
&&std::is_base_of_v<std::map<std::string, typename M::mapped_type>, M> &&
    !std::is_same_v<std::map<std::string, typename M::mapped_type>, M>;

// A record that is a map from text: written and read as the map it is.
template <class M>
struct Codec<M, std::enable_if_t<DerivedTextMap<M>>> {
    using Map = std::map<std::string, typename M::mapped_type>;
    static constexpr std::string_view Expected = "an object";
    static void Write(std::string& out, const M& value) { Codec<Map>::Write(out, value); }
    static bool FromScalar(M& value, const Scalar& scalar, Reader& reader) {
        return Codec<Map>::FromScalar(value, scalar, reader);
    }
    static bool ObjectBegin(void* slot, Reader& reader) {
        // Two steps on purpose. The slot was made from an M*, so it has to be cast back to M*
        // first; the conversion to the base then adjusts the address if the map is not at the
        // start of M.
        Map& base = *static_cast<M*>(slot);
        return Codec<Map>::ObjectBegin(&base, reader);
    }
    static bool ArrayBegin(void*, Reader& reader) { return reader.FailArray(Expected); }
};

// ---- containers ----

inline bool NoKey(Frame&, std::string_view, Reader&) {
    // Stands in the Key place of containers whose values have no keys, arrays and the root, so
    // that the table holds no null pointer.
    return true;
}
// For containers that have nothing left to do at their end, since their values were stored in
// place as they arrived.
inline bool NoEnd(Frame&, Reader&) {
    return true;
}

template <class V>
struct ArrayOps {
    // std::vector<bool> packs its flags into bits and has no bool objects to refer to, so Next
    // could not return a V& for it.
    static_assert(!std::is_same_v<V, bool>, "a list of flags is not supported");
    // Appends an empty element and returns it to be filled in place. Growing the vector may move
    // earlier elements, which does no harm: the next element starts after the frames of the
    // previous one are closed. The index is advanced first, so an error in the third element is
    // reported with Member at 2.
    static V& Next(Frame& frame) {
        auto& values = *static_cast<std::vector<V>*>(frame.Target);
        ++frame.Member;
        values.emplace_back();
        return values.back();
    }
    static bool OnScalar(Frame& frame, const Scalar& scalar, Reader& reader) {
        V& value = Next(frame);
        return Codec<V>::FromScalar(value, scalar, reader);
    }
    static bool OnObjectBegin(Frame& frame, Reader& reader) {
        return Codec<V>::ObjectBegin(&Next(frame), reader);
    }
    static bool OnArrayBegin(Frame& frame, Reader& reader) {
        return Codec<V>::ArrayBegin(&Next(frame), reader);
    }
    static constexpr FrameOps Ops{&NoKey, &OnScalar, &OnObjectBegin, &OnArrayBegin, &NoEnd, true};
};

template <class V>
struct MapOps {
    using Map = std::map<std::string, V>;
    static bool OnKey(Frame& frame, std::string_view key, Reader&) {
        auto& values = *static_cast<Map*>(frame.Target);
        // A repeated key: the later value stays.
        auto [it, inserted] = values.try_emplace(std::string(key));
        // Empties the old value, so that nothing of it mixes with the later one.
        if (!inserted) it->second = V{};
        // The address stays good while the value is read, because a std::map does not move its
        // entries when others are added.
        frame.Slot = &it->second;
        return true;
    }
    static bool OnScalar(Frame& frame, const Scalar& scalar, Reader& reader) {
        return Codec<V>::FromScalar(*static_cast<V*>(frame.Slot), scalar, reader);
    }
    static bool OnObjectBegin(Frame& frame, Reader& reader) {
        return Codec<V>::ObjectBegin(frame.Slot, reader);
    }
    static bool OnArrayBegin(Frame& frame, Reader& reader) {
        return Codec<V>::ArrayBegin(frame.Slot, reader);
    }
    static constexpr FrameOps Ops{&OnKey, &OnScalar, &OnObjectBegin, &OnArrayBegin, &NoEnd, false};
};

// ---- members ----

template <class M>
struct MemberTraits;

// Traits give every sort of declared member the same shape: its value type, its codec, whether the
// text may set it, whether the constructor takes it, and how to get it for writing. The code below
// works through these and does not need to know the sorts.
template <class T, class V>
struct MemberTraits<FieldMember<T, V>> {
    using Value = V;
    using Code = Codec<V>;
    static constexpr bool Readable = true;  // set from the text
    static constexpr bool Parameter = false;
    template <class R>
    static const V& Get(const FieldMember<T, V>& m, const R& record) {
        return record.*m.Pointer;
    }
};

// The constructor takes this member, but it is also a field that can be assigned. It therefore
// counts as an argument when a record is made, while its value is read straight into the field
// with no rebuild.
template <class T, class V>
struct MemberTraits<ConstructorFieldMember<T, V>> {
    using Value = V;
    using Code = Codec<V>;
    static constexpr bool Readable = true;
    static constexpr bool Parameter = true;
    template <class R>
    static const V& Get(const ConstructorFieldMember<T, V>& m, const R& record) {
        return record.*m.Pointer;
    }
};

template <class T, class E>
struct MemberTraits<ByNameMember<T, E>> {
    using Value = E;
    using Code = NamedEnumCodec<E>;
    // The codec is named outright instead of going through Codec<E>, so this member is written by
    // name even if the enumeration is a number elsewhere.
    static constexpr bool Readable = true;
    static constexpr bool Parameter = false;
    template <class R>
    static const E& Get(const ByNameMember<T, E>& m, const R& record) {
        return record.*m.Pointer;
    }
};

template <class T, class V, class G>
struct MemberTraits<PropertyMember<T, V, G>> {
    using Value = std::remove_cvref_t<V>;
    using Code = Codec<Value>;
    static constexpr bool Readable = true;
    static constexpr bool Parameter = false;
    // decltype(auto) passes on a reference when the getter returns one, which avoids a copy.
    // std::invoke accepts a member function pointer as well as a callable object.
    template <class R>
    static decltype(auto) Get(const PropertyMember<T, V, G>& m, const R& record) {
        return std::invoke(m.Get, record);
    }
};

template <class T, class G>
struct MemberTraits<ReadOnlyMember<T, G>> {
    using Value = std::remove_cvref_t<std::invoke_result_t<G, const T&>>;
    using Code = Codec<Value>;
    // Written but left out of the table of readable members. If the text holds its name, the value
    // is skipped like that of an undeclared key.
    static constexpr bool Readable = false;
    static constexpr bool Parameter = false;
    template <class R>
    static decltype(auto) Get(const ReadOnlyMember<T, G>& m, const R& record) {
        return std::invoke(m.Get, record);
    }
};

// The value is known through a getter alone, so one read from the text cannot be assigned. It
// reaches the record by way of Rebuild.
template <class T, class G>
struct MemberTraits<ConstructorParameterMember<T, G>> {
    using Value = std::remove_cvref_t<std::invoke_result_t<G, const T&>>;
    using Code = Codec<Value>;
    static constexpr bool Readable = true;
    static constexpr bool Parameter = true;
    template <class R>
    static decltype(auto) Get(const ConstructorParameterMember<T, G>& m, const R& record) {
        return std::invoke(m.Get, record);
    }
};

// The order of this tuple matters in three ways: members are written in it, constructor arguments
// are passed in it, and the position gives the member's bit in Frame::Present. Reordering a
// declaration changes all three.
template <class T>
using MembersOf = decltype(T::JsonMembers());

template <class T>
constexpr std::size_t MemberCount = std::tuple_size_v<MembersOf<T>>;

template <class T, std::size_t I>
using TraitsOf = MemberTraits<std::tuple_element_t<I, MembersOf<T>>>;

// ---- writing ----

template <class T>
void WriteRecord(std::string& out, const T& record) {
    // The fold over the comma operator runs the lambda once per member, from left to right, so the
    // text follows the declaration order.
    out += '{';
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                // A constexpr copy, so that the member's type and traits are settled at compile
                // time; JsonMembers() must be usable in constant expressions.
                constexpr auto member = std::get<I>(T::JsonMembers());
                using Traits = MemberTraits<std::remove_cv_t<decltype(member)>>;
                if constexpr (I != 0) out += ',';
                AppendName(out, member.Name);
                Traits::Code::Write(out, Traits::Get(member, record));
            }(),
            ...);
    }
    (std::make_index_sequence<MemberCount<T>>{});
    out += '}';
}

template <class R>
void WriteActualKind(std::string& out, const R& value, KindList<>) {
    // The end of the list: no declared kind matched. A concrete R is then written with its own
    // members, which leaves out those that an undeclared derived type adds. An abstract R has no
    // form of its own and is refused.
    if constexpr (std::is_abstract_v<R>)
        throw std::logic_error("A record of a kind that is not declared cannot be written");
    else
        WriteRecord(out, value);
}

template <class R, class K, class... Rest>
void WriteActualKind(std::string& out, const R& value, KindList<K, Rest...>) {
    // The first kind that the cast accepts is taken, and a cast to a base also succeeds for what
    // derives from it. If B derives from A, the list must name B before A, or a B would be written
    // as an A.
    if (const auto* kind = dynamic_cast<const K*>(&value))
        WriteRecord(out, *kind);
    else
        WriteActualKind(out, value, KindList<Rest...>{});
}

template <class R>
void Codec<std::shared_ptr<R>, std::enable_if_t<Record<R>>>::Write(std::string& out,
                                                                   const std::shared_ptr<R>& value) {
    if (!value)
        out += "null";
    else if constexpr (HasDerivedKinds<R>)
        WriteActualKind(out, *value, typename DerivedKinds<R>::Written{});
    else
        WriteRecord(out, *value);
}

// ---- reading records ----

template <class T>
constexpr bool HasConstructorParameters() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return (TraitsOf<T, I>::Parameter || ...);
    }
    (std::make_index_sequence<MemberCount<T>>{});
}

template <class T, std::size_t I>
using ParameterValue = typename TraitsOf<T, I>::Value;

// The record as its constructor makes it: parameters, if any, empty (null, false or 0).
template <class T>
T MakeEmpty() {
    // Plain records must be default constructible; those with parameters need no default
    // constructor, as they are called with empty arguments instead.
    if constexpr (!HasConstructorParameters<T>())
        return T{};
    else
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            // Arguments are the parameter members in declaration order, so the constructor must
            // take them in that order. With a parameter A, a field B and a parameter C, the call
            // is T(A's empty value, C's empty value).
            return std::apply([](auto&&... args) { return T(std::forward<decltype(args)>(args)...); },
                              std::tuple_cat([] {
                                  // A member that is no parameter adds an empty tuple, which
                                  // std::tuple_cat makes disappear.
                                  if constexpr (TraitsOf<T, I>::Parameter)
                                      return std::tuple<ParameterValue<T, I>>{};
                                  else
                                      return std::tuple<>{};
                              }()...));
        }
    (std::make_index_sequence<MemberCount<T>>{});
}

// A constructor parameter arrived: the record is built again through its constructor with the
// parameters so far, and the members that the text has already set are carried over, so the
// result is as if the parameters were given first.
template <class M>
constexpr bool IsProperty = false;
template <class T, class V, class G>
constexpr bool IsProperty<PropertyMember<T, V, G>> = true;

// value is the parameter at position P, and present holds the bits of the members read before it.
// Its cost is one construction per arriving parameter.
template <class T, std::size_t P>
void Rebuild(T& record, ParameterValue<T, P> value, std::uint64_t present) {
    constexpr auto members = T::JsonMembers();
    // Takes the new value for P and copies the other parameters out of the old record. This must
    // come before the fields are moved below, since a getter might otherwise see a field that has
    // been emptied.
    auto arguments = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::tuple_cat([&] {
            if constexpr (!TraitsOf<T, I>::Parameter)
                return std::tuple<>{};
            else if constexpr (I == P)
                return std::tuple<ParameterValue<T, I>>(std::move(value));
            else
                return std::tuple<ParameterValue<T, I>>(TraitsOf<T, I>::Get(std::get<I>(members), record));
        }()...);
    }
    (std::make_index_sequence<MemberCount<T>>{});
    T fresh = std::apply([](auto&&... args) { return T(std::forward<decltype(args)>(args)...); },
                         std::move(arguments));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                using M = std::tuple_element_t<I, MembersOf<T>>;
                // A setter may store something other than what its getter returns, so a
                // property could not be carried over faithfully.
                static_assert(!IsProperty<M>,
                              "a record built through its constructor declares no setter property");
                if constexpr (requires { std::get<I>(members).Pointer; }) {
                    if (present & (std::uint64_t{1} << I))
                        fresh.*(std::get<I>(members).Pointer) =
                            std::move(record.*(std::get<I>(members).Pointer));
                }
            }(),
            ...);
    }
    (std::make_index_sequence<MemberCount<T>>{});
    // Assigns into the existing object instead of replacing it, so the frame's Target stays valid
    // for the members that follow.
    record = std::move(fresh);
}

// The table of one record's readable members, built from its declaration.
struct MemberOps {
    std::string_view Name;
    bool (*Scalar)(Frame&, const detail::Scalar&, Reader&);
    bool (*ObjectBegin)(Frame&, Reader&);
    bool (*ArrayBegin)(Frame&, Reader&);
};

template <class T, std::size_t I>
struct MemberReader {
    using Member = std::tuple_element_t<I, MembersOf<T>>;
    using Traits = MemberTraits<Member>;
    using Value = typename Traits::Value;
    static constexpr Member Declared = std::get<I>(T::JsonMembers());

    static bool OnScalar(Frame& frame, const detail::Scalar& scalar, Reader& reader) {
        T& record = *static_cast<T*>(frame.Target);
        // A member with a Pointer is a field and is read in place. The others are read into a
        // temporary, so that the setter or the constructor is called with a complete value, or not
        // at all.
        if constexpr (requires { Declared.Pointer; }) {
            return Traits::Code::FromScalar(record.*Declared.Pointer, scalar, reader);
        } else {
            Value value{};
            if (!Traits::Code::FromScalar(value, scalar, reader)) return false;
            if constexpr (Traits::Parameter)
                Rebuild<T, I>(record, std::move(value), frame.Present);
            else
                (record.*Declared.Set)(std::move(value));
            return true;
        }
    }
    static bool OnObjectBegin(Frame& frame, Reader& reader) {
        // Nested values are filled through frames after this call returns, so they need a lasting
        // address. A field has one, a setter's argument does not.
        if constexpr (requires { Declared.Pointer; })
            return Traits::Code::ObjectBegin(&(static_cast<T*>(frame.Target)->*Declared.Pointer), reader);
        else
            return reader.FailObject(Traits::Code::Expected);  // properties take scalar values only
    }
    static bool OnArrayBegin(Frame& frame, Reader& reader) {
        if constexpr (requires { Declared.Pointer; })
            return Traits::Code::ArrayBegin(&(static_cast<T*>(frame.Target)->*Declared.Pointer), reader);
        else
            return reader.FailArray(Traits::Code::Expected);
    }
};

template <class T>
constexpr std::size_t ReadableCount = []<std::size_t... I>(std::index_sequence<I...>) {
    // The added 0 gives the fold a value for a record without members; the conversion makes it a
    // count of size_t instead of a sum of flags.
    return (std::size_t{TraitsOf<T, I>::Readable} + ... + 0);
}
(std::make_index_sequence<MemberCount<T>>{});

// The name that a text's member is matched by.
template <class M>
constexpr std::string_view ReadName(const M& member) {
    // A constructor parameter is looked up by its ParameterName, whereas WriteRecord writes its
    // Name. The two may differ by no more than ASCII letter case if written text is to be read
    // back.
    if constexpr (requires { member.ParameterName; })
        return member.ParameterName;
    else
        return member.Name;
}

template <class T>
constexpr auto BuildMemberTable() {
    std::array<MemberOps, ReadableCount<T>> table{};
    // The table leaves out members that cannot be read, so its rows do not line up with the
    // declaration. This array leads back from row to position: with three members of which the
    // second is read-only, it is {0, 2}, and row 1 stands for member 2.
    std::array<std::size_t, ReadableCount<T>> indices{};
    std::size_t next = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if constexpr (TraitsOf<T, I>::Readable) {
                    table[next] =
                        MemberOps{ReadName(std::get<I>(T::JsonMembers())), &MemberReader<T, I>::OnScalar,
                                  &MemberReader<T, I>::OnObjectBegin, &MemberReader<T, I>::OnArrayBegin};
                    indices[next] = I;
                    ++next;
                }
            }(),
            ...);
    }
    (std::make_index_sequence<MemberCount<T>>{});
    // Both arrays share their row numbers: first is searched by name, second gives the bit for
    // Frame::Present.
    return std::pair{table, indices};
}

// Exact name first, else ignoring ASCII letter case; -1 when the record does not declare it.
int FindMember(const MemberOps* table, std::size_t count, std::string_view key);

template <class T>
struct RecordOps {
    // Frame::Present is a 64-bit mask with one bit per declared position, read-only members
    // included.
    static_assert(MemberCount<T> <= 64, "a record declares at most 64 members");
    static constexpr auto Table = BuildMemberTable<T>();

    static bool OnKey(Frame& frame, std::string_view key, Reader&) {
        // Looks the key up once and leaves the row in the frame for the value event that follows.
        frame.Member = FindMember(Table.first.data(), Table.first.size(), key);
        frame.Skipping = frame.Member < 0;
        // Takes the name from the static table, not from the key: the view stays valid after this
        // event, and error paths show the declared spelling even when the text used other letter
        // case.
        frame.Name = frame.Member < 0 ? std::string_view() : Table.first[frame.Member].Name;
        return true;
    }
    // Goes through the second array, since Rebuild tests bits by declared position and not by
    // table row. Must not be called while Member is -1.
    static void MarkPresent(Frame& frame) { frame.Present |= std::uint64_t{1} << Table.second[frame.Member]; }
    static bool OnScalar(Frame& frame, const detail::Scalar& scalar, Reader& reader) {
        if (frame.Member < 0) return true;
        // The bit is set after this call, so a Rebuild inside it sees the members that came before
        // the current one.
        if (!Table.first[frame.Member].Scalar(frame, scalar, reader)) return false;
        MarkPresent(frame);
        return true;
    }
    static bool OnObjectBegin(Frame& frame, Reader& reader) {
        // Nothing is stored for an undeclared key, but a frame is still needed: without it the
        // nested keys would arrive here and be taken for members of this record.
        if (frame.Member < 0) return reader.Push(SkipOps, nullptr, true), true;
        // Has to come before the call below. That call may push a frame, the stack may then move,
        // and this frame reference would no longer be valid.
        MarkPresent(frame);
        return Table.first[frame.Member].ObjectBegin(frame, reader);
    }
    static bool OnArrayBegin(Frame& frame, Reader& reader) {
        if (frame.Member < 0) return reader.Push(SkipOps, nullptr, true), true;
        MarkPresent(frame);
        return Table.first[frame.Member].ArrayBegin(frame, reader);
    }
    static constexpr FrameOps Ops{&OnKey, &OnScalar, &OnObjectBegin, &OnArrayBegin, &NoEnd, false};
};

// The text's one value: the record's object.
template <class T>
struct RootOps {
    // Null is refused as well: the text must hold an object.
    static bool OnScalar(Frame&, const detail::Scalar& scalar, Reader& reader) {
        return reader.FailKind(scalar.Kind, "an object");
    }
    static bool OnObjectBegin(Frame& frame, Reader& reader) {
        // Reads into the target as it stands, without resetting it. The caller passes a record
        // already made, as ReadTaggedKind does with MakeEmpty.
        reader.Push(RecordOps<T>::Ops, frame.Target);
        return true;
    }
    static bool OnArrayBegin(Frame&, Reader& reader) { return reader.FailArray("an object"); }
    static constexpr FrameOps Ops{&NoKey, &OnScalar, &OnObjectBegin, &OnArrayBegin, &NoEnd, false};
};
// ---- nested records with derived kinds ----

// A tagged object is gathered as text first, since its tag may come after the members it decides
// on; at its end the tag picks the kind and the text is read again as that kind.
bool CaptureKey(Frame& frame, std::string_view key, Reader& reader);
// These gather an object's content as text for the tagged frame. Tagged objects nested inside it
// stay plain text at this point and are resolved when the gathered text is read again.
bool CaptureObjectScalar(Frame& frame, const Scalar& scalar, Reader& reader);
bool CaptureObjectIn(Frame& frame, Reader& reader);
bool CaptureArrayIn(Frame& frame, Reader& reader);
// The tag member's text (exact name first, else ignoring letter case), or nullopt when the object
// has none or it is not a text.
std::optional<std::string> FindTag(std::string_view objectText, std::string_view tag);

template <class R>
bool ReadTaggedKind(std::shared_ptr<R>& slot, const std::string& text, std::string_view, KindList<>) {
    // Reached when the tag is missing or names none of the listed kinds: the object is read as the
    // declared type R, which must therefore be constructible itself.
    auto record = std::make_shared<R>(MakeEmpty<R>());
    Parse(text, RootOps<R>::Ops, record.get());
    // The slot is set after Parse has succeeded. If Parse throws, the slot keeps its former value
    // and the new record is released.
    slot = std::move(record);
    return true;
}

template <class R, class K, class... Rest>
bool ReadTaggedKind(std::shared_ptr<R>& slot, const std::string& text, std::string_view tag,
                    KindList<K, Rest...>) {
    // The comparison is exact, letter case included, unlike the search for the tag member itself.
    // The first kind whose FullTypeName equals the tag is used.
    if (tag != K::FullTypeName) return ReadTaggedKind(slot, text, tag, KindList<Rest...>{});
    auto record = std::make_shared<K>(MakeEmpty<K>());
    Parse(text, RootOps<K>::Ops, record.get());
    slot = std::move(record);
    return true;
}

template <class R>
struct TaggedObjectOps {
    static bool OnEnd(Frame& frame, Reader& reader) {
        auto& text = *static_cast<std::string*>(frame.Target);
        // Closes the brace that ObjectBegin put at the start; the text must be a complete object
        // before the tag is searched and the text is parsed again.
        text += '}';
        auto& slot = *static_cast<std::shared_ptr<R>*>(frame.Slot);
        const auto tag = FindTag(text, DerivedKinds<R>::Tag);
        // The second Parse is a reading of its own and reports errors by throwing. The catch turns
        // that into a failure of this Reader, which adds the path of the outer member and keeps to
        // the rule that frame functions return false.
        try {
            // No tag, or one that is not a text: the declared record.
            if (!tag) return ReadTaggedKind(slot, text, {}, KindList<>{});
            return ReadTaggedKind(slot, text, *tag, typename DerivedKinds<R>::Tagged{});
        } catch (const std::exception& error) {
            return reader.Fail(error.what());
        }
    }
    // Differs from an ordinary capture in its end function, where the gathered text is turned into
    // a record.
    static inline const FrameOps Ops{
        &CaptureKey, &CaptureObjectScalar, &CaptureObjectIn, &CaptureArrayIn, &OnEnd, false};
};

template <class R>
bool Codec<std::shared_ptr<R>, std::enable_if_t<Record<R>>>::ObjectBegin(void* slot, Reader& reader) {
    auto& value = *static_cast<std::shared_ptr<R>*>(slot);
    if constexpr (TaggedKinds<R>) {
        // The text is temporary and has no place in the record, so the Reader keeps it until the
        // reading is over.
        std::string& text = reader.NewCapture();
        text.assign(1, '{');
        reader.Push(TaggedObjectOps<R>::Ops, &text);
        // Set on the new top frame, so it must follow the Push. Target holds the gathered text,
        // which leaves Slot for the pointer to be filled at the end.
        reader.Top().Slot = slot;
        return true;
    } else if constexpr (HasDerivedKinds<R>) {
        // Makes a declaration without a Tag admit that its kinds can be written but not read, so
        // that leaving the Tag out by mistake stops the compilation.
        static_assert(!DerivedKinds<R>::Readable, "derived kinds without a tag declare Readable = false");
        return reader.Fail("an object cannot be read here: it does not say which kind of record it is");
    } else {
        // The record is owned by its slot before any of its members is read, since the frame keeps
        // a bare pointer to it. If a later member fails, the partly filled record stays in the
        // slot.
        value = std::make_shared<R>(MakeEmpty<R>());
        reader.Push(RecordOps<R>::Ops, value.get());
        return true;
    }
}
}  // namespace Parvel::Contracts::Json::detail
