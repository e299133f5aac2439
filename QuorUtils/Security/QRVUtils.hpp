#pragma once

#include "QuorUtils/Security/Obfuscator.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorUtils {

// Holds the API key that signs requests ("x-api-secret"). No key is built
// into the program: the application installs its settings' "requestSigningKey"
// at start. The key is never written to a log.
class QRVUtils {
public:
    static QRVUtils& shared();

    std::optional<std::string> apiKey() const;
    const Obfuscator& obfuscator();

    void printObfuscatedBytes(std::string_view text, std::string_view name);
    // Bytes made by printObfuscatedBytes, revealed and kept as the key.
    void installApiKey(const std::vector<std::uint8_t>& bytes);
    // The key as the application's settings hold it; an empty setting leaves
    // the holder without a key.
    void installApiKeyFromSetting(std::string_view setting);

private:
    QRVUtils() = default;
    mutable std::mutex mutex_;
    std::optional<std::string> apiKey_;
    std::once_flag obfuscatorOnce_;
    std::unique_ptr<Obfuscator> obfuscator_;
};

} // namespace QuorUtils
