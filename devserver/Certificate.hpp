#pragma once
// A self-signed certificate made at start so TLS can be served without files.

#include <string>

namespace devserver {

struct SelfSignedCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
};

// P-256 key; CN 127.0.0.1; subjectAltName IP 127.0.0.1 and DNS localhost.
// Throws std::runtime_error when OpenSSL fails.
SelfSignedCertificate makeSelfSignedCertificate();

}  // namespace devserver
