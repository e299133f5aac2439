/*
 * Keeps one process-wide key behind a mutex and builds the scrambler for it on first use. Either
 * install method replaces the key, and apiKey returns a copy taken under the lock.
 */
#include "QuorUtils/Security/QRVUtils.hpp"

namespace QuorUtils {

QRVUtils& QRVUtils::shared() {
    static QRVUtils instance;
    return instance;
}

std::optional<std::string> QRVUtils::apiKey() const {
    std::lock_guard lock(mutex_);
    return apiKey_;
}

const Obfuscator& QRVUtils::obfuscator() {
    // Concurrent first callers wait for a single construction. The pointer is not replaced
    // afterwards, so the returned reference lasts as long as this object.
    std::call_once(obfuscatorOnce_, [this] {
        obfuscator_ = std::make_unique<Obfuscator>(
            std::initializer_list<std::string_view>{"QRVUtils", "Obfuscator", "CryptoUtils"});
    });
    return *obfuscator_;
}

void QRVUtils::printObfuscatedBytes(std::string_view text, std::string_view name) {
    obfuscator().printObfuscatedBytes(text, name);
}

void QRVUtils::installApiKey(const std::vector<std::uint8_t>& bytes) {
    // Revealed before locking, so the mutex covers just the assignment.
    std::string key = obfuscator().reveal(bytes);
    std::lock_guard lock(mutex_);
    apiKey_ = std::move(key);
}

void QRVUtils::installApiKeyFromSetting(std::string_view setting) {
    std::lock_guard lock(mutex_);
    if (setting.empty())
        apiKey_.reset();
    else
        apiKey_ = std::string(setting);
}

} // namespace QuorUtils
