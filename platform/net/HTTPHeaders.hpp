#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Header fields of a request or response. Names compare case-insensitively;
// a name keeps the spelling it was first set with.
class HTTPHeaders {
public:
    // Replaces any field of that name.
    void set(std::string_view name, std::string_view value);
    // Appends to a field of that name, joining the values with ",".
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }
    // True only when a field is spelled exactly so.
    bool containsExactly(std::string_view name) const;

    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    std::map<std::string, std::string> dictionary() const;
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

} // namespace net
