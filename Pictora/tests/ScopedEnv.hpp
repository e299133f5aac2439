/*
 * Overrides one environment variable from construction to destruction, then puts back the earlier
 * value, or unsets the variable if there was none.
 */
#pragma once

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>

namespace shelltest {

// A variable set, or unset, for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied first, because setenv may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Unset for the scope.
    ScopedEnv(const char* name, std::nullptr_t) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Held as a bare pointer, so the string must outlive this object.
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace shelltest
