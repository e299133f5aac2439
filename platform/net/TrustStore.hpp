#pragma once
// Internal: extra trusted certificates for the OpenSSL contexts of this area.

#include <filesystem>
#include <string>

namespace net::detail {

// Adds the process's extra certificates and those in `extraPem` to the
// verification store of an OpenSSL SSL_CTX.
void addTrustedCertificates(void* sslContext, const std::string& extraPem);

// The text of a certificate file; empty when it cannot be read.
std::string readCertificateFile(const std::filesystem::path& path);

} // namespace net::detail
