/*
 * Builds session identifier strings and passes them through a repeating-key character shift over
 * one fixed alphabet. makeSessionId assembles a plain text, and substitute turns it into the
 * returned string. Both report failure as an empty string.
 */
#include "Pictora/Shell/SessionManager.hpp"

#include "core/Bundle.hpp"
#include "dispatch/Clock.hpp"

#include <cmath>
#include <random>

namespace Pictora {

namespace {

constexpr std::string_view kAlphabet = "5UndmD.YhBV_Wpc:9aOqeCRAwEFlxGtJjKoZ84f2uNM6I03PQibk17TrLzsXvSgHy";
constexpr std::string_view kKey = "VTEarDjs1t1i3KvPH0B_psAXG_q";
static_assert(kAlphabet.size() == 65);
static_assert(kKey.size() == 27);

} // namespace

SessionManager& SessionManager::shared() {
    static SessionManager instance;
    return instance;
}

std::string_view SessionManager::alphabet() {
    return kAlphabet;
}

std::string SessionManager::substitute(std::string_view plain) {
    std::string out;
    out.reserve(plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const auto p = kAlphabet.find(plain[i]);
        const auto k = kAlphabet.find(kKey[i % kKey.size()]);
        if (p == std::string_view::npos || k == std::string_view::npos)
            return {};
        // The sum wraps at the alphabet's 65 characters: positions 60 and 10 add up to 70 and give
        // position 5.
        out.push_back(kAlphabet[(p + k) % kAlphabet.size()]);
    }
    return out;
}

std::string SessionManager::makeSessionId(int kind) const {
    std::string plain;
    if (kind == 0) {
        // One engine per thread, seeded on first use, so concurrent callers need no lock.
        thread_local std::mt19937 engine{std::random_device{}()};
        // Both bounds are inclusive, so the number has eight digits without padding.
        std::uniform_int_distribution<int> pick(10'000'000, 99'999'999);
        plain = std::to_string(pick(engine));
    } else if (kind == 1) {
        auto identifier = core::Bundle::main().identifier();
        if (!identifier || identifier->empty())
            return {};
        plain = *identifier + ":" + std::to_string(static_cast<long long>(std::trunc(dispatch::wallTime())));
    } else {
        return {};
    }
    // A bundle identifier with a character outside the alphabet, such as a hyphen, makes the whole
    // result empty.
    return substitute(plain);
}

} // namespace Pictora
