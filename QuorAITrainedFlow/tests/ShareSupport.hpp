#pragma once
// Finished avatar jobs of the local AI platform for the picture and video
// screens: the job's pictures as a pager list, a service that counts the
// 4K polls it hears back from, and a photo library and image cache of the
// test's own.

#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/tests/TrainedFixture.hpp"

#include "imagecache/ImageManager.hpp"

namespace QuorAITrainedFlow::testing {

inline constexpr const char* kSuperResPath = "/ai/superres";

class PollCountingService : public QuorVestiroCore::QuorAIService {
public:
    using QuorAIService::QuorAIService;
    QuorUtils::RequestTask fetchEffectState(const QuorVestiroCore::AIEffectStateFetchparams& params,
                                            Completion<QuorVestiroCore::LambdaResultResponse> completion) override {
        return QuorAIService::fetchEffectState(params, [count = stateReplies.shared(), completion](auto outcome) {
            completion(std::move(outcome));
            ++*count;
        });
    }
    QuorVestiroCore::testing::AnswerCount stateReplies;
};

class ShareTest : public TrainedTest {
protected:
    ShareTest() {
        imagecache::ImageManager::setShared(std::make_shared<imagecache::ImageManager>(
            std::make_shared<imagecache::ImageCache>(dir_.path() / "ImageCache"),
            std::make_shared<imagecache::ImageDownloader>()));
        authorizePhotos(photos::AuthorizationStatus::authorized);
    }
    ~ShareTest() override { imagecache::ImageManager::setShared(nullptr); }

    void authorizePhotos(photos::AuthorizationStatus status) {
        core::UserDefaults::standard().set("photos.authorization.addOnly",
                                           core::PlistValue(static_cast<std::int64_t>(status)));
    }

    // A job of the path run to its end on the local platform, with its results.
    std::shared_ptr<AIVestiroResult> finishedJob(QuorVestiroCore::VestiroPathType path,
                                                 std::optional<std::string> collection,
                                                 void (UploadPhotoVM::*check)()) {
        serveRemoteValues();
        FaceSwapKeeper::shared().reset();
        setPath(path, collection);
        FaceSwapKeeper::shared().selectedStyles = {"motion_styles_female_1"};
        pickSelfies(1);
        auto vm = makeVM();
        UploadStateLog log(*vm);
        EXPECT_TRUE(uploadAndCreate(*vm, log));
        if (!vm->currentResult || !vm->currentResult->correlation)
            return nullptr;
        EXPECT_TRUE(platform_->waitForIdle(*vm->currentResult->correlation, kServerWork));
        checkOnce(*vm, check);
        EXPECT_EQ(vm->currentResult->state, ResultState::endSuccess);
        return vm->currentResult;
    }

    std::shared_ptr<AIVestiroResult> finishedAvatarJob() {
        return finishedJob(QuorVestiroCore::VestiroPathType::aiAvatar, "ai_avatar", &UploadPhotoVM::checkVestiroResult);
    }

    // Every picture of the job in pager order.
    static std::vector<std::shared_ptr<ShareAvatarUrlItem>> pagerItems(const AIVestiroResult& job) {
        std::vector<std::shared_ptr<ShareAvatarUrlItem>> items;
        for (const auto& category : job.results.value_or(std::vector<QuorVestiroCore::AIVestiroCategory>{})) {
            const auto urls = category.image_urls.value_or(std::vector<std::string>{});
            for (std::size_t i = 0; i < urls.size(); ++i) {
                auto item = std::make_shared<ShareAvatarUrlItem>();
                item->category = category;
                item->url = urls[i];
                item->urlIndex = static_cast<int>(i);
                items.push_back(item);
            }
        }
        return items;
    }

    std::shared_ptr<PollCountingService> pollCountingService() const {
        return std::make_shared<PollCountingService>(nullptr, 2, hosts());
    }

    // One polling interval on the manual clock and the reply of its poll.
    bool pollOnce(const std::shared_ptr<PollCountingService>& service, double seconds = 3.0) {
        const int before = service->stateReplies;
        time_.advance(seconds);
        return time_.runUntil([&] { return service->stateReplies > before; }) &&
               (time_.runUntilIdle(), true);
    }

    std::size_t libraryCount() const { return photos::PhotoLibrary::shared().pickerImageAssets().size(); }
};

} // namespace QuorAITrainedFlow::testing
