#pragma once

#include <string>

namespace net {

// A failed transfer. Codes keep the platform's numbers, so code that compares
// them (a cancelled transfer is -999) reads as it does elsewhere.
struct URLError {
    enum class Code : int {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        httpTooManyRedirects = -1007,
        badServerResponse = -1011,
        // The reply's body, decoded, is longer than the request allows.
        dataLengthExceedsMaximum = -1103,
        notConnectedToInternet = -1009,
        // A redirect from https to plain http.
        appTransportSecurityRequiresSecureConnection = -1022,
        cannotCreateFile = -3000,
        cannotWriteToFile = -3003,
        cannotOpenFile = -3001,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
    };

    Code code = Code::unknown;
    std::string message;

    int errorCode() const { return static_cast<int>(code); }
    // Cancelling is an outcome of its own: callers usually do nothing then.
    bool isCancelled() const { return code == Code::cancelled; }
    std::string description() const;
    bool operator==(const URLError& other) const { return code == other.code; }
};

const char* toString(URLError::Code code);

} // namespace net
