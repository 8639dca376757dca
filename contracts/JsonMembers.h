#pragma once

// How a record declares its JSON members, once, for the one engine in Json.h that writes and reads
// every record. A record provides
//
//     static constexpr auto JsonMembers() { return Json::Members(...); }
//
// listing its members in declared order (the order they are written in); a derived record starts
// its list with its base's: Json::Inherit(Base::JsonMembers(), ...).

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Parvel::Contracts::Json {
// A public data member: written, and set from the text.
template <class T, class V>
struct FieldMember {
    std::string_view Name;
    V T::*Pointer;
};

// A property with a getter and a public setter: the getter's value is written, the text's value
// goes through the setter.
template <class T, class V, class Getter>
struct PropertyMember {
    std::string_view Name;
    Getter Get;
    void (T::*Set)(V);
};

// A property without a public setter: written, never set from the text.
template <class T, class Getter>
struct ReadOnlyMember {
    std::string_view Name;
    Getter Get;
};

// A read-only property that is also a parameter of the record's one constructor: written, and on
// reading the record is built through that constructor with the text's value. Parameters are
// passed in the order they are listed. The text's member is matched by the parameter's name, which
// is the property's own unless declared otherwise.
template <class T, class Getter>
struct ConstructorParameterMember {
    std::string_view Name;
    Getter Get;
    std::string_view ParameterName;
};

// A public field that is also a parameter of the record's one constructor, which stores it
// unchanged: written, and set from the text like a field, any kind of value (lists, records).
// A record without a constructor without arguments is created with these parameters empty.
template <class T, class V>
struct ConstructorFieldMember {
    std::string_view Name;
    V T::*Pointer;
};

// An enumeration member written by the name of its value (EnumNames<E> lists the names) where the
// enumeration is otherwise written as its number.
template <class T, class E>
struct ByNameMember {
    std::string_view Name;
    E T::*Pointer;
};

// Specialise for an enumeration whose values have names on the wire:
//     template <> struct EnumNames<E> {
//         static constexpr bool Everywhere = true; // false: by name only through Json::ByName
//         static constexpr std::array<std::pair<E, std::string_view>, N> Values{...};
//     };
template <class E>
struct EnumNames;

template <class T, class V>
constexpr FieldMember<T, V> Field(std::string_view name, V T::*pointer) {
    return {name, pointer};
}

template <class T, class V, class Getter>
constexpr PropertyMember<T, V, Getter> Property(std::string_view name, Getter get, void (T::*set)(V)) {
    return {name, get, set};
}

template <class T, class Getter>
constexpr ReadOnlyMember<T, Getter> ReadOnly(std::string_view name, Getter get) {
    return {name, get};
}

template <class T, class Getter>
constexpr ConstructorParameterMember<T, Getter> ConstructorParameter(std::string_view name, Getter get) {
    return {name, get, name};
}

template <class T, class Getter>
constexpr ConstructorParameterMember<T, Getter> ConstructorParameter(std::string_view name, Getter get,
                                                                     std::string_view parameterName) {
    return {name, get, parameterName};
}

template <class T, class V>
constexpr ConstructorFieldMember<T, V> ConstructorField(std::string_view name, V T::*pointer) {
    return {name, pointer};
}

template <class T, class E>
constexpr ByNameMember<T, E> ByName(std::string_view name, E T::*pointer) {
    return {name, pointer};
}

template <class... M>
constexpr auto Members(M... members) {
    return std::make_tuple(members...);
}

template <class BaseMembers, class... M>
constexpr auto Inherit(BaseMembers baseMembers, M... members) {
    return std::tuple_cat(baseMembers, std::make_tuple(members...));
}

template <class... K>
struct KindList {};

// Specialise for a record whose members may hold one of its derived records:
//     template <> struct DerivedKinds<Base> {
//         using Written = KindList<...>;   // written with the members of the first kind it is
//         // Reading an object, one of:
//         static constexpr bool Readable = false;                    // refused: no kind marker
//         static constexpr std::string_view Tag = "code";            // the kind whose FullTypeName
//         using Tagged = KindList<...>;                              // equals the tag, else Base
//     };
template <class Base>
struct DerivedKinds;

template <class T>
concept Record = requires {
    T::JsonMembers();
};
}  // namespace Parvel::Contracts::Json
