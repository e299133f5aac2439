/*
 * Declares a value type that describes one call to the AI services, for a network layer that works
 * through the EndPointType interface. An instance is obtained from a static factory, which pairs
 * the case with its parameter record, and has no setters afterwards. The overrides compute their
 * answers from that stored state on each call.
 */
#pragma once

#include "QuorUtils/Network/EndPointType.hpp"
#include "QuorVestiroCore/Service/AIEffectApplyParams.hpp"
#include "QuorVestiroCore/Service/AIJobBlocks.hpp"
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"
#include "QuorVestiroCore/Service/QuorAISignUrlParams.hpp"

namespace QuorVestiroCore {

// The AI services' REST endpoints, each with its request record.
class QuorvaneAPI final : public QuorUtils::EndPointType {
public:
    enum class Case {
        aiEffectUrls,
        aiEffectApply,
        superResApply,
        aiEffectStateFetch,
        newFaceSwapSignUrl,
        vestiroResultCheck,
        eventsUserDevice,
    };

    static QuorvaneAPI aiEffectUrls(const QuorAISignUrlParams& params, const AIServiceHosts& hosts);
    static QuorvaneAPI aiEffectApply(const AIEffectApplyParams& params, const AIServiceHosts& hosts);
    // Takes the same record type as aiEffectApply; the case tag is what sends it to another
    // address.
    static QuorvaneAPI superResApply(const AIEffectApplyParams& params, const AIServiceHosts& hosts);
    static QuorvaneAPI aiEffectStateFetch(const AIEffectStateFetchparams& params, const AIServiceHosts& hosts);
    static QuorvaneAPI newFaceSwapSignUrl(const QuorAISignUrlParams& params, const AIServiceHosts& hosts);
    static QuorvaneAPI vestiroResultCheck(const VestiroResultParams& params, const AIServiceHosts& hosts);
    static QuorvaneAPI eventsUserDevice(const EventsUserDeviceParams& params, const AIServiceHosts& hosts);

    Case kind() const { return kind_; }

    // The events service's base for the device registration; else nothing,
    // the path being the whole URL.
    std::optional<core::URL> baseURL() const override;
    std::string path() const override;
    QuorUtils::HTTPMethod httpMethod() const override;
    QuorUtils::HTTPTask task() const override;
    std::optional<QuorUtils::HTTPHeaders> headers() const override { return std::nullopt; }

private:
    // Private, so outside code cannot pair a case with another case's parameters; the factories do
    // the pairing.
    QuorvaneAPI(Case kind, core::Json parameters, AIServiceHosts hosts)
        : kind_(kind), parameters_(std::move(parameters)), hosts_(std::move(hosts)) {}
    Case kind_;
    core::Json parameters_;
    // Held by value, so the endpoint does not depend on the lifetime of the hosts passed to the
    // factory.
    AIServiceHosts hosts_;
};

} // namespace QuorVestiroCore
