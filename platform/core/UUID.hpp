#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // A new random (version 4) identifier.
    UUID();
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"; either case is accepted.
    static std::optional<UUID> fromString(std::string_view text);

    // Upper case with hyphens, as the platform prints it.
    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    auto operator<=>(const UUID&) const = default;

private:
    Bytes bytes_{};
};

// Fills the buffer from the system's random source.
void systemRandomBytes(void* buffer, std::size_t count);

} // namespace core
