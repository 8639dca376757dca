/*
 * Creates a self-signed CA with OpenSSL in memory and signs server certificates with it. The
 * constructor builds the CA and keeps its key, certificate and PEM text; issuing a server
 * certificate reads that state without changing it. Both paths take the same order: key, unsigned
 * certificate, issuer, extensions, then the signature, which covers all that was set before it.
 * Failures found along the way surface as std::runtime_error.
 */
#include "tools/fake_service/TestCertificateAuthority.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace Quelby::Kiosk::FakeService {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertificatePtr = std::unique_ptr<X509, CertificateDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// Reports the earliest entry in the calling thread's OpenSSL error queue, cut to the buffer if it
// is longer.
[[noreturn]] void ThrowOpenSslError(const char* what) {
    char detail[256] = {};
    ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
    throw std::runtime_error(std::string(what) + ": " + detail);
}

// Success is any positive result, not just 1, because X509_sign returns the signature's length.
void Check(int result, const char* what) {
    if (result <= 0) {
        ThrowOpenSslError(what);
    }
}

KeyPtr MakeKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        ThrowOpenSslError("generating a key");
    }
    return key;
}

// The issuer is needed for values derived from it, such as the authority key identifier; a
// self-signed certificate passes itself. There is no configuration database, so a value can't
// refer to a named section.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) {
        ThrowOpenSslError("building a certificate extension");
    }
    // X509_add_ext stores a copy, so the extension is freed here on success and failure alike,
    // before Check can throw.
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    Check(added, "adding a certificate extension");
}

// Returns a certificate without issuer, extensions or signature; the caller adds them in that
// order.
CertificatePtr MakeCertificate(EVP_PKEY* subjectKey, const std::string& commonName) {
    CertificatePtr certificate(X509_new());
    if (!certificate) {
        ThrowOpenSslError("creating a certificate");
    }
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    Check(X509_set_version(certificate.get(), 2), "setting the certificate version");

    // A random serial keeps certificates of different runs apart in any client cache.
    unsigned char serialBytes[16];
    Check(RAND_bytes(serialBytes, sizeof serialBytes), "making a serial number");
    // With the top bit clear, the DER integer needs no extra leading zero byte and stays within 16
    // bytes: a first byte of 0xe3 becomes 0x63.
    serialBytes[0] &= 0x7f;
    BIGNUM* serial = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
    // The number is written into the serial field the certificate already owns. The BIGNUM is then
    // freed before a failure can throw; BN_free accepts null.
    const bool serialSet = serial != nullptr &&
                           BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get())) != nullptr;
    BN_free(serial);
    if (!serialSet) {
        ThrowOpenSslError("setting the serial number");
    }

    // Back-dated an hour so that small clock differences never make it "not yet valid".
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60L * 60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7L * 24 * 60 * 60);
    Check(X509_set_pubkey(certificate.get(), subjectKey), "setting the public key");

    X509_NAME* name = X509_get_subject_name(certificate.get());
    // The name belongs to the certificate and is edited in place. OpenSSL limits a common name to
    // 64 characters, so a longer one throws here.
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0),
          "setting the subject name");
    return certificate;
}

std::string CertificateToPem(X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_X509(bio.get(), certificate), "writing a certificate");
    char* data = nullptr;
    // The data pointer refers to the BIO's own memory without a terminating zero, so the text is
    // copied by length before the BIO is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string KeyToPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the private key is written unencrypted.
    Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "writing a key");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

struct TestCertificateAuthority::Impl {
    KeyPtr Key;
    CertificatePtr Certificate;
    std::string CertificatePem;
};

TestCertificateAuthority::TestCertificateAuthority(std::string commonName) : _impl(std::make_unique<Impl>()) {
    _impl->Key = MakeKey();
    _impl->Certificate = MakeCertificate(_impl->Key.get(), commonName);
    X509* certificate = _impl->Certificate.get();
    // Using its own subject as issuer, and its own key below, makes the certificate self-signed.
    Check(X509_set_issuer_name(certificate, X509_get_subject_name(certificate)), "setting the issuer");
    AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Hashes the public key set by MakeCertificate. Issued certificates copy this identifier to
    // point back at the CA.
    AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
    Check(X509_sign(certificate, _impl->Key.get(), EVP_sha256()), "signing the CA certificate");
    _impl->CertificatePem = CertificateToPem(certificate);
}

// Defaulted here, where Impl is complete, as unique_ptr needs for deletion. A moved-from object
// holds no Impl and may only be destroyed or assigned to.
TestCertificateAuthority::~TestCertificateAuthority() = default;
TestCertificateAuthority::TestCertificateAuthority(TestCertificateAuthority&&) noexcept = default;
TestCertificateAuthority& TestCertificateAuthority::operator=(TestCertificateAuthority&&) noexcept = default;

const std::string& TestCertificateAuthority::CertificatePem() const {
    return _impl->CertificatePem;
}

PemIdentity TestCertificateAuthority::IssueServerCertificate(const std::vector<std::string>& dnsNames,
                                                             const std::vector<std::string>& ipAddresses) const {
    KeyPtr key = MakeKey();
    const std::string commonName = !dnsNames.empty() ? dnsNames.front()
                                   : !ipAddresses.empty() ? ipAddresses.front()
                                                          : std::string("fake service");
    CertificatePtr certificate = MakeCertificate(key.get(), commonName);
    Check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(_impl->Certificate.get())),
          "setting the issuer");
    AddExtension(certificate.get(), _impl->Certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), _impl->Certificate.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate.get(), _impl->Certificate.get(), NID_ext_key_usage, "serverAuth");
    // "always" makes this fail if the CA certificate has no subject key identifier.
    AddExtension(certificate.get(), _impl->Certificate.get(), NID_authority_key_identifier, "keyid:always");

    std::string alternativeNames;
    for (const auto& dnsName : dnsNames) {
        alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + dnsName;
    }
    for (const auto& ipAddress : ipAddresses) {
        alternativeNames += (alternativeNames.empty() ? "IP:" : ",IP:") + ipAddress;
    }
    if (!alternativeNames.empty()) {
        AddExtension(certificate.get(), _impl->Certificate.get(), NID_subject_alt_name, alternativeNames);
    }
    // Signed with the CA's key, while the returned PEM holds the server's own new key.
    Check(X509_sign(certificate.get(), _impl->Key.get(), EVP_sha256()), "signing the server certificate");
    return PemIdentity{CertificateToPem(certificate.get()), KeyToPem(key.get())};
}

}  // namespace Quelby::Kiosk::FakeService
