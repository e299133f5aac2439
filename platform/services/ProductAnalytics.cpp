/*
 * Collects analytics calls as JSON entries in memory and writes them to the log in batches. The
 * public calls build an entry and pass it to enqueue(), which stamps it with the current user;
 * flush() empties the list, driven by a repeating timer, by the caller or by the destructor. The
 * mutex guards the list and the user id. Clients come from make(), which uses a replaceable
 * factory.
 */
#include "services/ProductAnalytics.hpp"

#include "services/ServiceLog.hpp"

#include "dispatch/Timer.hpp"

#include <iostream>

namespace services {

namespace {

constexpr std::string_view kLog = "productAnalytics";

class LocalProductAnalytics final : public ProductAnalytics,
                                    public std::enable_shared_from_this<LocalProductAnalytics> {
public:
    LocalProductAnalytics(std::string apiKey, ProductAnalyticsOptions options)
        : apiKey_(std::move(apiKey)), options_(options) {}

    ~LocalProductAnalytics() override {
        // The timer is stopped first; the last flush then writes what is still pending.
        if (timer_)
            timer_->invalidate();
        flush();
    }

    // Kept apart from the constructor because shared_from_this() needs an owning shared_ptr, which
    // exists only after make_shared returns. The timer holds a weak pointer, so it does not keep
    // the client alive.
    void start() {
        std::weak_ptr<LocalProductAnalytics> weak = shared_from_this();
        // Dividing by 1000.0 keeps fractions: 30000 gives 30 seconds and 500 gives 0.5, where
        // integer division would give 0.
        timer_ = dispatch::Timer::scheduledTimer(options_.flushIntervalMillis / 1000.0, true, [weak] {
            if (auto self = weak.lock())
                self->flush();
        });
    }

    void track(const std::string& event, const Parameters& properties) override {
        enqueue({{"call", "track"}, {"event", event}, {"properties", toJson(properties)}});
    }

    void identify(const Parameters& userProperties) override {
        enqueue({{"call", "identify"}, {"userProperties", toJson(userProperties)}});
    }

    void identify(const Identify& identify) override {
        enqueue({{"call", "identify"}, {"operations", toJson(identify)}});
    }

    void setUserId(const std::optional<std::string>& userId) override {
        {
            std::lock_guard lock(mutex_);
            userId_ = userId;
        }
        enqueue({{"call", "setUserId"}, {"userId", userId ? core::Json(*userId) : core::Json()}});
    }

    void flush() override {
        std::vector<core::Json> batch;
        {
            std::lock_guard lock(mutex_);
            // Swapping leaves an empty list behind and lets the log be written without the lock,
            // so track() does not wait for it.
            batch.swap(pending_);
        }
        for (const auto& entry : batch)
            ServiceLog::append(kLog, entry);
    }

private:
    void enqueue(core::Json entry) {
        {
            std::lock_guard lock(mutex_);
            // Stamped now and not at flush time, so an event tracked before a change of user keeps
            // the earlier id. Without a user it is null.
            entry["userId"] = userId_ ? core::Json(*userId_) : core::Json();
            pending_.push_back(entry);
        }
        // Identify and user id entries have no "event", so only their call name is printed.
        if (options_.logLevel == ProductAnalyticsOptions::LogLevel::debug)
            std::cerr << "[ProductAnalytics] " << entry.value("call", "") << ' '
                      << entry.value("event", std::string()) << '\n';
    }

    std::string apiKey_;
    ProductAnalyticsOptions options_;
    std::shared_ptr<dispatch::Timer> timer_;
    std::mutex mutex_;
    std::vector<core::Json> pending_;
    std::optional<std::string> userId_;
};

std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}

ProductAnalytics::Factory& factory() {
    static ProductAnalytics::Factory f;
    return f;
}

} // namespace

// Keeps the order of the operations, which matters: clearAll before set leaves the new value,
// after it does not.
core::Json toJson(const Identify& identify) {
    core::Json out = core::Json::array();
    for (const auto& op : identify.operations) {
        if (auto set = std::get_if<Identify::Set>(&op))
            out.push_back({{"op", "set"}, {"name", set->name}, {"value", set->value}});
        else if (auto unset = std::get_if<Identify::Unset>(&op))
            out.push_back({{"op", "unset"}, {"name", unset->name}});
        else
            out.push_back({{"op", "clearAll"}});
    }
    return out;
}

std::shared_ptr<ProductAnalytics> makeLocalProductAnalytics(const std::string& apiKey,
                                                            const ProductAnalyticsOptions& options) {
    auto client = std::make_shared<LocalProductAnalytics>(apiKey, options);
    client->start();
    return client;
}

std::shared_ptr<ProductAnalytics> ProductAnalytics::make(const std::string& apiKey,
                                                         const ProductAnalyticsOptions& options) {
    Factory f;
    {
        std::lock_guard lock(factoryMutex());
        // Copied under the lock and called outside it, so a factory may itself call make() or
        // setFactory() without a deadlock.
        f = factory();
    }
    return f ? f(apiKey, options) : makeLocalProductAnalytics(apiKey, options);
}

void ProductAnalytics::setFactory(Factory f) {
    std::lock_guard lock(factoryMutex());
    factory() = std::move(f);
}

} // namespace services
