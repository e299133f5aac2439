/*
 * Gathers extra trusted certificates as PEM text for the whole process and adds them, with a
 * caller's own, to the store of an OpenSSL context. The text is parsed anew for each context, so
 * adding or removing certificates affects contexts set up later, not those already filled.
 */
#include "TrustStore.hpp"

#include "net/URLSession.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace net {

namespace {
std::mutex trustMutex;
std::string& processPem() {
    static std::string pem;
    return pem;
}

void addPem(X509_STORE* store, const std::string& pem) {
    if (pem.empty())
        return;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        return;
    // The store takes its own reference to a certificate, so the one read here is freed each time
    // round.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert); // a duplicate is harmless
        X509_free(cert);
    }
    BIO_free(bio);
    // Reading past the last certificate leaves an error in the thread's OpenSSL queue, where a
    // later call could mistake it for its own.
    ERR_clear_error();
}
} // namespace

void addProcessTrustedCertificates(const std::string& pem) {
    std::lock_guard lock(trustMutex);
    processPem() += pem;
    // The line break keeps the next text's BEGIN line from running on from this one's end.
    if (!pem.empty() && pem.back() != '\n')
        processPem() += '\n';
}

void removeProcessTrustedCertificates() {
    std::lock_guard lock(trustMutex);
    processPem().clear();
}

namespace detail {
void addTrustedCertificates(void* sslContext, const std::string& extraPem) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!store)
        return;
    std::string pem;
    {
        std::lock_guard lock(trustMutex);
        // Copied so that parsing happens outside the lock.
        pem = processPem();
    }
    addPem(store, pem);
    addPem(store, extraPem);
}

std::string readCertificateFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
} // namespace detail

} // namespace net
