#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Pictora {

// Opaque session and photo identifiers: a random number (kind 0) or the
// bundle identifier with the time (kind 1), passed through a fixed character
// substitution.
class SessionManager {
public:
    static SessionManager& shared();

    // Set once by the persisted global state.
    std::optional<std::string> uid;

    // Kind 0: 8 characters from a random 8-digit number. Kind 1: from
    // "<bundle identifier>:<whole seconds since 1970>", "" without a bundle
    // identifier. "" for any other kind.
    std::string makeSessionId(int kind = 0) const;

    // The substitution: each character shifted along the alphabet by the
    // position of the key character at its index; "" when a character is
    // outside the alphabet.
    static std::string substitute(std::string_view plain);
    static std::string_view alphabet();
};

} // namespace Pictora
