#pragma once

// The one JSON engine of the contracts library. Every record declares its members once
// (contracts/JsonMembers.h); Write and Read work for every such record from that declaration.
//
// Writing: one compact object, declared names exactly, nulls written, inherited members included.
// Reading: exactly one JSON value (nesting at most 64 deep), a member matched by exact name else by
// name ignoring ASCII letter case, applied in text order (the later one stays); missing members
// keep the constructor's values, undeclared members are skipped. Reading goes straight from the
// validating parser's events into the record, without an intermediate document.
//
// Both are reentrant: they share no state between calls.

#include <stdexcept>
#include <string>
#include <string_view>

#include "contracts/JsonMembers.h"
#include "contracts/detail/JsonEngine.h"

namespace Parvel::Contracts::Json {
// Any failure to read a text: not JSON, content after the value, too deep, invalid UTF-8, or a
// member whose value does not fit it; what() names the member and the problem.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
std::string Write(const T& record) {
    static_assert(Record<T>, "Json::Write needs a record that declares JsonMembers()");
    std::string out;
    detail::WriteRecord(out, record);
    return out;
}

template <class T>
T Read(std::string_view text) {
    static_assert(Record<T>, "Json::Read needs a record that declares JsonMembers()");
    T record = detail::MakeEmpty<T>();
    detail::Parse(text, detail::RootOps<T>::Ops, &record);
    return record;
}
}  // namespace Parvel::Contracts::Json
