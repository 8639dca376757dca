/*
 * Compares monitor definitions by value and hashes the same three members, texts and interval
 * alike.
 */
#include "contracts/Monitors.h"

#include <functional>

namespace Parvel::Contracts {
bool MainMonitor::Equals(const MainMonitor* other) const {
    return other != nullptr && Name == other->Name && Interval == other->Interval &&
           ChildMonitorsJson == other->ChildMonitorsJson;
}

std::size_t MainMonitor::GetHashCode() const {
    // An absent text hashes to a fixed constant, so two absent texts agree here as they do in
    // Equals.
    const auto text = [](const std::optional<std::string>& value) {
        return value ? std::hash<std::string>{}(*value) : std::size_t{0x9e3779b9};
    };
    std::size_t hash = text(Name);
    hash = hash * 31 + std::hash<std::int64_t>{}(Interval);
    return hash * 31 + text(ChildMonitorsJson);
}
}  // namespace Parvel::Contracts
