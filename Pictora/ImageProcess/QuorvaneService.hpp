#pragma once

#include "Pictora/ImageProcess/Models/FeedbackParams.hpp"
#include "Pictora/ImageProcess/Models/JobRequestRecords.hpp"
#include "QuorUtils/Network/EndPointType.hpp"
#include "QuorUtils/Network/NetworkManager.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace Pictora {

// The image-process REST endpoints on the platform host, and the feedback
// endpoint on the feedback host.
class QuorvaneAPI final : public QuorUtils::EndPointType {
public:
    enum class Case { aiFilterUploadData, aiFilterResultCheck, aiFilterApply, feedback };

    static QuorvaneAPI aiFilterUploadData(LambdaParams params, std::string platformHost);
    static QuorvaneAPI aiFilterResultCheck(LambdaStateCheckParams params, std::string platformHost);
    static QuorvaneAPI aiFilterApply(LambdaFilterApplyParams params, std::string platformHost);
    // A form-encoded POST of the feedback to the feedback host's "/feedback".
    static QuorvaneAPI feedback(FeedbackParams params, std::string feedbackHost);

    Case kind() const { return kind_; }

    std::optional<core::URL> baseURL() const override { return std::nullopt; }
    // The whole URL: platform host plus the endpoint's path.
    std::string path() const override;
    QuorUtils::HTTPMethod httpMethod() const override;
    QuorUtils::HTTPTask task() const override;
    std::optional<QuorUtils::HTTPHeaders> headers() const override { return std::nullopt; }

private:
    QuorvaneAPI(Case kind, core::Json parameters, std::string host)
        : kind_(kind), parameters_(std::move(parameters)), host_(std::move(host)) {}
    Case kind_;
    core::Json parameters_;
    std::string host_;
};

// A decoded reply with its HTTP status; no status when no HTTP reply came.
template <class T> struct QuorvaneReply {
    std::expected<T, QuorUtils::ServiceError> result;
    std::optional<std::int64_t> status;
    std::optional<net::URLError> transportError = std::nullopt;
};

// Sends the REST endpoints. Completions run on the session's queue; nothing
// when the request was cancelled.
class QuorvaneService {
public:
    explicit QuorvaneService(std::shared_ptr<QuorUtils::NetworkManaging> networkManager)
        : networkManager_(std::move(networkManager)) {}

    template <class T>
    QuorUtils::RequestTask request(const QuorvaneAPI& api,
                                   std::function<void(std::optional<QuorvaneReply<T>>)> completion) {
        return networkManager_->request<T>(api, [completion = std::move(completion)](auto outcome) {
            if (!outcome) {
                completion(std::nullopt);
                return;
            }
            std::optional<std::int64_t> status;
            if (outcome->response)
                status = outcome->response->statusCode;
            completion(QuorvaneReply<T>{std::move(outcome->result), status, std::move(outcome->transportError)});
        });
    }

    const std::shared_ptr<QuorUtils::NetworkManaging>& networkManager() const { return networkManager_; }

private:
    std::shared_ptr<QuorUtils::NetworkManaging> networkManager_;
};

} // namespace Pictora
