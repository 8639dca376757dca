#pragma once

#include <gtest/gtest.h>

#include <string>

#include "contracts/Json.h"

namespace Parvel::Contracts::Tests {

// Written and read back, the record equals itself and writes the same text again.
template <class T>
void ExpectRoundTrip(const T& record) {
    const std::string written = Json::Write(record);
    const T back = Json::Read<T>(written);
    EXPECT_TRUE(back == record) << written;
    EXPECT_EQ(Json::Write(back), written);
}

}  // namespace Parvel::Contracts::Tests
