#pragma once

#include "core/Json.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace services {

// Event parameters and user properties: text keys, JSON values (strings,
// Booleans, numbers, arrays).
using Parameters = std::map<std::string, core::Json>;

// An error a service reports (or is asked to record).
struct ServiceError {
    std::string domain;
    int code = 0;
    std::string description;

    std::string localizedDescription() const { return description; }
};

core::Json toJson(const Parameters& parameters);
core::Json toJson(const ServiceError& error);

namespace detail {

// The process's instance of one service: the local implementation unless a
// test (or the application) has put another in its place.
template <class T> class SharedSlot {
public:
    explicit SharedSlot(std::function<std::shared_ptr<T>()> makeDefault)
        : makeDefault_(std::move(makeDefault)) {}

    std::shared_ptr<T> get() {
        std::lock_guard lock(mutex_);
        if (!current_)
            current_ = makeDefault_();
        return current_;
    }
    void set(std::shared_ptr<T> value) {
        std::shared_ptr<T> old;
        std::lock_guard lock(mutex_);
        old = std::exchange(current_, std::move(value));
    }

private:
    std::mutex mutex_;
    std::function<std::shared_ptr<T>()> makeDefault_;
    std::shared_ptr<T> current_;
};

} // namespace detail

} // namespace services
