#pragma once

#include "services/Types.hpp"

#include <variant>
#include <vector>

namespace services {

// A list of user-property operations sent in one identify call.
struct Identify {
    struct Set {
        std::string name;
        core::Json value;
    };
    struct Unset {
        std::string name;
    };
    struct ClearAll {};
    using Operation = std::variant<Set, Unset, ClearAll>;

    std::vector<Operation> operations;

    Identify& set(std::string name, core::Json value) {
        operations.push_back(Set{std::move(name), std::move(value)});
        return *this;
    }
    Identify& unset(std::string name) {
        operations.push_back(Unset{std::move(name)});
        return *this;
    }
    Identify& clearAll() {
        operations.push_back(ClearAll{});
        return *this;
    }
};

core::Json toJson(const Identify& identify);

struct ProductAnalyticsOptions {
    enum class LogLevel { off, debug };
    // How often batched events go out, in milliseconds.
    int flushIntervalMillis = 30'000;
    LogLevel logLevel = LogLevel::off;
};

// A client of the product-analytics service. The local client batches calls
// and writes them to the "productAnalytics" log every flush interval (on the
// process clock), on flush() and when it goes; at debug level it also prints
// each call to standard error.
class ProductAnalytics {
public:
    virtual ~ProductAnalytics() = default;

    using Factory = std::function<std::shared_ptr<ProductAnalytics>(const std::string& apiKey,
                                                                    const ProductAnalyticsOptions& options)>;
    // A new client; the local one unless a factory has been set.
    static std::shared_ptr<ProductAnalytics> make(const std::string& apiKey,
                                                  const ProductAnalyticsOptions& options);
    // nullptr restores the local client.
    static void setFactory(Factory factory);

    virtual void track(const std::string& event, const Parameters& properties) = 0;
    // Sets each property to its value.
    virtual void identify(const Parameters& userProperties) = 0;
    virtual void identify(const Identify& identify) = 0;
    virtual void setUserId(const std::optional<std::string>& userId) = 0;
    virtual void flush() = 0;
};

std::shared_ptr<ProductAnalytics> makeLocalProductAnalytics(const std::string& apiKey,
                                                            const ProductAnalyticsOptions& options);

} // namespace services
