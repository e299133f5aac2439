/*
 * Builds a short-lived TLS identity in memory with OpenSSL and hands it back as two PEM strings.
 * The steps run in a fixed order: key, certificate fields, extensions, signature, PEM text. The
 * signature covers what was set before it, so a new field or extension has to go in ahead of the
 * signing step. The key, certificate and memory buffers sit in owning pointers, so a throw part
 * way releases them.
 */
#include "devserver/Certificate.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace devserver {
namespace {

// The free function is a template argument, so the deleter holds no state and the pointers stay
// the size of a raw one.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// Takes the oldest error off OpenSSL's per-thread queue for the message; the text is cut to fit
// the buffer and stays terminated.
[[noreturn]] void fail(const char* what) {
    unsigned long code = ERR_get_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    throw std::runtime_error(std::string("devserver certificate: ") + what + ": " + text);
}

void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate because it signs itself. The "hash" key
    // identifier is computed from the subject's public key, so that key must be set before this
    // runs.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail("extension");
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not adding worked.
    X509_EXTENSION_free(ext);
    if (!ok) fail("add extension");
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO and carry no terminator, so they are copied out by size.
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

SelfSignedCertificate makeSelfSignedCertificate() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("key");

    CertPtr cert(X509_new());
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    if (!cert || X509_set_version(cert.get(), 2) != 1) fail("certificate");

    // A random serial so a client never confuses two runs' certificates.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) fail("serial");
    // Clearing the top bit keeps the number positive in its 16 bytes, as 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BnPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) fail("serial");

    // Starting an hour back tolerates a client clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    if (X509_set_pubkey(cert.get(), key.get()) != 1) fail("public key");

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("devserver"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The name is copied here, so its entries have to be complete first.
    if (X509_set_issuer_name(cert.get(), name) != 1) fail("issuer");

    // Its own authority, so a client can trust it as the one CA file.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");

    // Success returns the signature's size, not 1, hence the test against zero.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) fail("sign");

    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio) fail("memory");
    if (PEM_write_bio_X509(certBio.get(), cert.get()) != 1) fail("write certificate");
    if (PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("write key");
    return {bioText(certBio.get()), bioText(keyBio.get())};
}

}  // namespace devserver
