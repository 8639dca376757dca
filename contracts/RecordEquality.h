#pragma once

#include <memory>

namespace Parvel::Contracts {
// Records hold nested records by shared pointer; two records are equal when their nested records
// are equal in value (both empty, or both present and equal), not when they share the object.
template <class T>
bool SameValue(const std::shared_ptr<T>& left, const std::shared_ptr<T>& right) {
    if (!left || !right) return !left && !right;
    return left == right || *left == *right;
}
}  // namespace Parvel::Contracts
