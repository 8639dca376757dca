// Any bytes as a client's opening request to the fake service, and as a message it receives.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/fake_service/FakeService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)Quelby::Kiosk::FakeService::ReadClientRequest(bytes, "/kiosk");
    (void)Quelby::Kiosk::FakeService::MessageTypeNameOf(bytes);
    return 0;
}
