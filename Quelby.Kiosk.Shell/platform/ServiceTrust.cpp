/*
 * Decides whether a certificate chain presented by a loopback host leads to the service's own CA.
 * ReadServiceCaPem gets the CA text from the file named in the environment, and
 * IsTrustedServiceCertificate checks a DER chain against such text with OpenSSL. Hosts other than
 * loopback ones are refused before any certificate is parsed.
 */
#include "Quelby.Kiosk.Shell/platform/ServiceTrust.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace Quelby::Kiosk::Shell::Platform {

namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct StackFree {
    // Frees the certificates as well as the stack, so whatever is pushed must be handed over to
    // it.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr FromDer(const std::vector<std::uint8_t>& der) {
    // d2i_X509 advances the pointer it is given, hence the local copy. It returns null for bytes
    // that do not parse.
    const unsigned char* data = der.data();
    return X509Ptr(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
}

// Loads every certificate of the PEM text; false when there is none.
bool AddAnchors(X509_STORE& store, std::string_view caPem) {
    // The BIO reads caPem in place, and the explicit size is needed because a string_view need not
    // end in a zero.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size())));
    if (!bio) return false;
    int added = 0;
    while (X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        if (X509_STORE_add_cert(&store, certificate.get()) == 1) ++added;
    }
    return added > 0;
}

std::string_view WithoutBrackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool IsIpAddress(std::string_view host) {
    return host.find(':') != std::string_view::npos ||
           host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> ReadServiceCaPem() {
    const char* path = std::getenv(ServiceCaFileVariable);
    // No path means no service CA, which is not an error; a file that cannot be read throws. An
    // empty file throws too, because streaming no characters sets the failbit.
    if (path == nullptr || *path == '\0') return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    if (!file || !(content << file.rdbuf())) {
        throw std::runtime_error(std::string("Cannot read the service CA file ") + path);
    }
    return content.str();
}

bool IsLoopbackHost(std::string_view host) {
    host = WithoutBrackets(host);
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8, written as a dotted quad.
    if (host.substr(0, 4) != "127.") return false;
    int parts = 1;
    for (const char c : host) {
        if (c == '.') {
            ++parts;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return parts == 4 && host.back() != '.';
}

// The chain must start with the server's own certificate. The others only help to build a path and
// are not trusted in themselves: the path has to end at a certificate from caPem.
bool IsTrustedServiceCertificate(std::string_view host, const std::vector<std::vector<std::uint8_t>>& chainDer,
                                 std::string_view caPem) {
    if (!IsLoopbackHost(host) || chainDer.empty() || caPem.empty()) return false;
    const X509Ptr leaf = FromDer(chainDer.front());
    if (!leaf) return false;
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    for (std::size_t i = 1; i < chainDer.size(); ++i) {
        X509Ptr certificate = FromDer(chainDer[i]);
        if (!certificate || sk_X509_push(intermediates.get(), certificate.get()) == 0) return false;
        // The stack owns the certificate now; without the release it would be freed twice.
        certificate.release();
    }
    // Only the service CA: the system store is the web engine's business, not this check's.
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || !AddAnchors(*store, caPem)) return false;
    // The context only borrows the store, leaf and intermediates. Declared last, it is destroyed
    // before them.
    std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1) {
        return false;
    }
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    const std::string name(WithoutBrackets(host));
    const int named = IsIpAddress(name) ? X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str())
                                        : X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size());
    if (named != 1) return false;
    // Compared with 1 because an error can give a negative value, which would otherwise count as
    // true.
    return X509_verify_cert(context.get()) == 1;
}

}  // namespace Quelby::Kiosk::Shell::Platform
