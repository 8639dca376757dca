#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Quelby::Kiosk::FakeService {

// A certificate with its private key, both as PEM text.
struct PemIdentity {
    std::string CertificatePem;
    std::string PrivateKeyPem;
};

// A certificate authority made in memory for one run, so that no private key ever lands on disk
// or in the repository. It issues server certificates for the names a test asks for (also wrong
// ones, to prove that a client refuses them). Immutable after construction; safe to share.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(std::string commonName = "Fake peripheral service test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(TestCertificateAuthority&&) noexcept;
    TestCertificateAuthority& operator=(TestCertificateAuthority&&) noexcept;

    const std::string& CertificatePem() const;

    // A leaf certificate for TLS servers, valid now, carrying the names as subject alternative
    // names (DNS entries and IP address entries).
    PemIdentity IssueServerCertificate(const std::vector<std::string>& dnsNames,
                                       const std::vector<std::string>& ipAddresses) const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace Quelby::Kiosk::FakeService
