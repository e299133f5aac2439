#pragma once

#include "QuorUtils/Network/NetworkManager.hpp"
#include "QuorVestiroCore/Analysis/EffectAnalysisRecords.hpp"
#include "QuorVestiroCore/Service/AIEffectApplyParams.hpp"
#include "QuorVestiroCore/Service/AIEffectResponse.hpp"
#include "QuorVestiroCore/Service/AIJobBlocks.hpp"
#include "QuorVestiroCore/Service/AIResultResponse.hpp"
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"
#include "QuorVestiroCore/Service/QuorAISignUrlParams.hpp"
#include "core/Data.hpp"
#include "core/URL.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace QuorVestiroCore {

// The REST client of every AI job. Decoding requests complete with nothing
// when cancelled, else with the result and the HTTP response (the caller
// reads the status). Completions run on the session's queue. No retries.
class QuorAIService {
public:
    template <class T> using Completion = QuorUtils::RequestCompletion<T>;
    using BoolCompletion = std::function<void(bool)>;

    // The longest JSON answer taken from the AI platform: a job's status with
    // every picture address is some tens of kilobytes. A longer one fails with
    // ServiceError::replyTooLarge().
    static constexpr std::uint64_t kMaximumReplyBytes = 1u << 20;

    // Without a manager the service makes its own over a session of its own
    // (45 s per request) with the given API version.
    explicit QuorAIService(std::shared_ptr<QuorUtils::NetworkManaging> networkManager = nullptr,
                           std::optional<int> apiVersion = std::nullopt,
                           AIServiceHosts hosts = AIServiceHosts::current());
    virtual ~QuorAIService() = default;

    virtual QuorUtils::RequestTask requestUploadUrls(const QuorAISignUrlParams& params,
                                                     Completion<AIVestiroResponse> completion);
    virtual QuorUtils::RequestTask requestEffectUploadUrl(const QuorAISignUrlParams& params,
                                                          Completion<AIEffectResponse> completion);
    // From here on the platform's requests of this service carry the gateway key.
    virtual QuorUtils::RequestTask applyEffect(const AIEffectApplyParams& params,
                                               Completion<AIEffectApplyResponse> completion);
    virtual QuorUtils::RequestTask applySuperResolution(const AIEffectApplyParams& params,
                                                        Completion<AIEffectApplyResponseWithoutData> completion);
    // The state of an effect or super-resolution job.
    virtual QuorUtils::RequestTask fetchEffectState(const AIEffectStateFetchparams& params,
                                                    Completion<LambdaResultResponse> completion);
    // True only when the server took the photo (a 2xx status).
    virtual QuorUtils::RequestTask uploadJPEG(const core::Data& data, const core::URL& url,
                                              BoolCompletion completion);
    // The same exchange without a content type.
    virtual QuorUtils::RequestTask uploadData(const core::Data& data, const core::URL& url,
                                              BoolCompletion completion);
    virtual QuorUtils::RequestTask fetchResult(const VestiroResultParams& params,
                                               Completion<AIResultResponse> completion);
    // From here on the events service's requests of this service carry the platform key.
    virtual QuorUtils::RequestTask registerUserDevice(const EventsUserDeviceParams& params,
                                                      Completion<AIResultResponse> completion);
    // True only when the platform accepted the cancel (a 2xx status).
    virtual QuorUtils::RequestTask discardOperation(const std::string& correlationId,
                                                    const std::string& operationType, BoolCompletion completion);

    const std::shared_ptr<QuorUtils::NetworkManaging>& networkManager() const { return networkManager_; }
    const AIServiceHosts& hosts() const { return hosts_; }

    // The request as it leaves: with "x-api-key" when its URL lies under the
    // hosts the last key set belongs to.
    net::URLRequest scoped(net::URLRequest request) const;

protected:
    template <class T>
    QuorUtils::RequestTask send(const QuorUtils::RequestProviding& endpoint, Completion<T> completion) {
        auto request = scoped(endpoint.urlRequest());
        if (!request.maximumResponseBytes)
            request.maximumResponseBytes = kMaximumReplyBytes;
        return networkManager_->request<T>(QuorUtils::ProvidedRequest(std::move(request)), std::move(completion));
    }
    QuorUtils::RequestTask exchange(net::URLRequest request, BoolCompletion completion);
    void setKey(std::string value, std::vector<std::string> hosts);

private:
    struct ScopedKey {
        std::string value;
        std::vector<std::string> prefixes;
    };

    std::shared_ptr<QuorUtils::NetworkManaging> networkManager_;
    AIServiceHosts hosts_;
    mutable std::mutex keyMutex_;
    std::optional<ScopedKey> key_;
};

} // namespace QuorVestiroCore
