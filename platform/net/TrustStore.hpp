#pragma once
// Internal: extra trusted certificates for the OpenSSL contexts of this area.

#include <string>

namespace net::detail {

// Adds the process's extra certificates and those in `extraPem` to the
// verification store of an OpenSSL SSL_CTX.
void addTrustedCertificates(void* sslContext, const std::string& extraPem);

} // namespace net::detail
