/*
 * Table-driven checks of two decisions: whether a host string means this machine, and whether a
 * certificate chain is accepted for a host, given a CA as PEM text. Two test authorities issue the
 * certificates at run time, and their PEM is turned into DER bytes before it goes into a chain.
 * Acceptance needs a loopback host, a chain issued by the given CA and a certificate that names
 * the host; the refused rows break one of these or pass empty or malformed input.
 */
#include "Quelby.Kiosk.Shell/platform/ServiceTrust.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "tools/fake_service/TestCertificateAuthority.h"

namespace {

using namespace Quelby::Kiosk;
using Shell::Platform::IsLoopbackHost;
using Shell::Platform::IsTrustedServiceCertificate;

// With der null, i2d_X509 allocates the buffer itself, so it is copied into the vector and
// released with OPENSSL_free.
std::vector<std::uint8_t> DerOf(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    std::vector<std::uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    X509_free(certificate);
    return bytes;
}

TEST(ServiceTrustTests, LoopbackHosts) {
    struct Case {
        const char* host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},   {"127.1.2.3", true},     {"localhost", true},   {"::1", true},
        {"[::1]", true},       {"128.0.0.1", false},    {"127.0.0.1.example.com", false},
        {"127.0.0.", false},   {"localhost.evil", false}, {"example.com", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

class ServiceCertificateTests : public ::testing::Test {
protected:
    FakeService::TestCertificateAuthority serviceCa{"Service CA"};
    FakeService::TestCertificateAuthority otherCa{"Unrelated CA"};
};

TEST_F(ServiceCertificateTests, OnlyTheServiceCaForALoopbackHostItNames) {
    const auto served = DerOf(serviceCa.IssueServerCertificate({"localhost"}, {"127.0.0.1"}).CertificatePem);
    // Same names as served, so only the issuer can cause the refusal.
    const auto foreign = DerOf(otherCa.IssueServerCertificate({"localhost"}, {"127.0.0.1"}).CertificatePem);
    // Names a host that is not loopback, so the "kiosk.example" row can fail only on the host
    // rule.
    const auto otherName = DerOf(serviceCa.IssueServerCertificate({"kiosk.example"}, {"127.0.0.2"}).CertificatePem);
    const std::string& caPem = serviceCa.CertificatePem();
    struct Case {
        const char* what;
        std::string host;
        std::vector<std::vector<std::uint8_t>> chain;
        std::string ca;
        bool trusted;
    } cases[] = {
        {"service certificate by address", "127.0.0.1", {served}, caPem, true},
        {"service certificate by name", "localhost", {served}, caPem, true},
        {"issued by another CA", "127.0.0.1", {foreign}, caPem, false},
        {"service CA but not a loopback host", "kiosk.example", {otherName}, caPem, false},
        {"loopback host the certificate does not name", "127.0.0.1", {otherName}, caPem, false},
        {"no CA file", "127.0.0.1", {served}, "", false},
        {"CA text that is no certificate", "127.0.0.1", {served}, "not a certificate", false},
        {"empty chain", "127.0.0.1", {}, caPem, false},
        {"garbage chain", "127.0.0.1", {{1, 2, 3}}, caPem, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsTrustedServiceCertificate(c.host, c.chain, c.ca), c.trusted) << c.what;
}

}  // namespace
