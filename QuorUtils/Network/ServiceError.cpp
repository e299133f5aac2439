/*
 * Switches on kind to word or compare a ServiceError, reading just the payload field that kind
 * uses. A generalError without a msg gets a fixed sentence.
 */
#include "QuorUtils/Network/ServiceError.hpp"

namespace QuorUtils {

std::string ServiceError::errorDescription() const {
    switch (kind) {
    case Kind::generalError:
        return msg.value_or("There was a problem with the server.");
    case Kind::apiSecretError:
        return "There was a problem with the provided api secret: " + std::string(core::toString(code));
    case Kind::wrongDataFormat:
        return "Wrong data format.";
    case Kind::networkError:
        return "There was a problem with the connection.";
    }
    return {};
}

bool ServiceError::operator==(const ServiceError& other) const {
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::generalError:
        return msg == other.msg;
    case Kind::apiSecretError:
        return code == other.code;
    // These kinds carry no payload, so matching kinds suffice; whatever msg or code holds is
    // ignored.
    default:
        return true;
    }
}

} // namespace QuorUtils
