#pragma once

#include "core/Json.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Pictora {

using Parameters = std::map<std::string, core::Json>;

// Where the main module's events go: the analytics gateway once it is wired
// in, a recording sink in tests. Called on the main queue.
class AnalyticsSink {
public:
    virtual ~AnalyticsSink() = default;
    virtual void logEvent(const std::string& name, const Parameters& parameters, bool flattenArrays) = 0;
    virtual void logSessionRecordingEvent(const std::string& name, const Parameters& parameters) = 0;
    virtual void setUserProperty(const std::string& name, const std::optional<std::string>& value) = 0;
    // A non-fatal error for the crash reporter.
    virtual void recordError(const std::string& domain, const std::string& description) = 0;

    // The process's sink; a console sink until the application sets another.
    static AnalyticsSink& shared();
    static void setShared(std::shared_ptr<AnalyticsSink> sink);
};

// Writes every call as one JSON line to standard error.
class ConsoleAnalyticsSink : public AnalyticsSink {
public:
    void logEvent(const std::string& name, const Parameters& parameters, bool flattenArrays) override;
    void logSessionRecordingEvent(const std::string& name, const Parameters& parameters) override;
    void setUserProperty(const std::string& name, const std::optional<std::string>& value) override;
    void recordError(const std::string& domain, const std::string& description) override;
};

} // namespace Pictora
