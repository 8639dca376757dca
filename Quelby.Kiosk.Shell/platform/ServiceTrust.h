#pragma once

// Trust for the local peripheral service beyond the system store: one optional PEM file of extra CA
// certificates named by KIOSK_SERVICE_CA_FILE. The transport adds it to its TLS context; the web
// engine, which keeps a trust store of its own, asks here whether a certificate it refused belongs
// to the local service. Thread-safe (no shared state).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quelby::Kiosk::Shell::Platform {

inline constexpr const char* ServiceCaFileVariable = "KIOSK_SERVICE_CA_FILE";

// The PEM text of the file named by KIOSK_SERVICE_CA_FILE; nothing when the variable is unset or
// empty. Throws std::runtime_error when the variable names a file that cannot be read.
std::optional<std::string> ReadServiceCaPem();

bool IsLoopbackHost(std::string_view host);

// Whether a certificate chain (DER, leaf first) presented by `host` may be trusted as the local
// service's: the host is a loopback name or address, the chain verifies with the CAs of `caPem` as
// the only trust anchors, and the leaf names the host. Any parse failure gives false.
bool IsTrustedServiceCertificate(std::string_view host, const std::vector<std::vector<std::uint8_t>>& chainDer,
                                 std::string_view caPem);

}  // namespace Quelby::Kiosk::Shell::Platform
