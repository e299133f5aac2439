#pragma once
// An installation with the local AI platform on the fixture's server, the
// manual clock, the served remote configuration, a photo library of selfies
// and empty avatar stores.

#include "QuorVestiroCore/tests/CoreFixture.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/tests/StoreSupport.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVM.hpp"
#include "QuorUtils/Persistence/UserDefaults.hpp"
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "devserver/services/ai/AIPlatformService.hpp"
#include "gfx/Codec.hpp"
#include "net/Reachability.hpp"
#include "photos/PhotoLibrary.hpp"
#include "dispatch/Testing.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace QuorAITrainedFlow::testing {

inline constexpr const char* kPlatformKey = "0b7e4d1a-6c2f-4e9b-8a35-7d1f0c9e2b64";
inline constexpr const char* kSignedUrlPath = "/ai/platform/image-process/signed-url";
inline constexpr const char* kStatePath = "/ai/platform/image-process/state-fetching";
// Real time the server's face work may take (sanitized builds on a loaded machine are slow).
inline constexpr auto kServerWork = dispatch::testing::kHangCeiling;

// The machine's network as the checks see it.
class Interfaces : public net::NetworkInterfaceProvider {
public:
    explicit Interfaces(std::vector<std::string> up) : up_(std::move(up)) {}
    std::optional<std::vector<net::NetworkInterface>> interfaces() const override {
        std::vector<net::NetworkInterface> all;
        for (const auto& name : up_) {
            net::NetworkInterface i{name};
            i.isUp = i.isRunning = i.hasAddress = true;
            all.push_back(i);
        }
        return all;
    }

private:
    std::vector<std::string> up_;
};

// The AI service, keeping the photos it sends and counting the status answers.
class RecordingService : public QuorVestiroCore::QuorAIService {
public:
    using QuorAIService::QuorAIService;
    QuorUtils::RequestTask uploadJPEG(const core::Data& data, const core::URL& url, BoolCompletion completion) override {
        {
            std::lock_guard lock(mutex_);
            photos_.push_back({data, url.absoluteString()});
        }
        return QuorAIService::uploadJPEG(data, url, std::move(completion));
    }
    QuorUtils::RequestTask fetchResult(const QuorVestiroCore::VestiroResultParams& params,
                                       Completion<QuorVestiroCore::AIResultResponse> completion) override {
        return QuorAIService::fetchResult(params, [count = statusAnswers.shared(), completion](auto outcome) {
            completion(std::move(outcome));
            ++*count;
        });
    }
    std::vector<std::pair<core::Data, std::string>> photos() const {
        std::lock_guard lock(mutex_);
        return photos_;
    }
    QuorVestiroCore::testing::AnswerCount statusAnswers;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<core::Data, std::string>> photos_;
};

// Every state a view model publishes, by name.
struct UploadStateLog {
    explicit UploadStateLog(UploadPhotoVM& vm) {
        vm.state.sink([this](const std::shared_ptr<const QuorVestiroCore::ViewState>& state) {
            if (auto value = dynamic_cast<const QuorVestiroCore::EnumViewState<UploadPhotoViewState>*>(state.get()))
                names.push_back(toString(value->value));
        }).store(bag);
    }
    bool has(const std::string& name) const { return std::ranges::find(names, name) != names.end(); }
    std::string last() const { return names.empty() ? std::string() : names.back(); }
    std::vector<std::string> names;
    rx::DisposeBag bag;
};

class TrainedTest : public QuorVestiroCore::testing::CoreTest {
protected:
    TrainedTest() {
        net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{"eth0"}));
        QuorAnalytics::AnalyticsManager::shared().configure(configuration());
        devserver::AIPlatformOptions options;
        options.platformKey = kPlatformKey;
        platform_ = std::make_shared<devserver::AIPlatformService>(*server_, options);
        server_->registerService(platform_);
        QuorVestiroCore::AIServiceHosts::setCurrent(hosts());
        std::filesystem::create_directories(library_);
        photos::PhotoLibrary::resetShared();
        photos::PhotoLibrary::shared().setFolder(library_);
        AITrainedFlowKeeper::resetShared();
        FaceSwapKeeper::shared().reset();
    }
    ~TrainedTest() override {
        // Held jobs never finish; others may still be making results.
        if (auto cid = platform_->lastCorrelationId(); cid && !holding_)
            platform_->waitForIdle(*cid, kServerWork);
        server_->stop();
        FaceSwapKeeper::shared().reset();
        AITrainedFlowKeeper::resetShared();
        photos::PhotoLibrary::resetShared();
        net::setInterfaceProvider(nullptr);
        QuorVestiroCore::AIServiceHosts::setCurrent({});
    }

    QuorVestiroCore::AIServiceHosts hosts() const {
        QuorVestiroCore::AIServiceHosts hosts;
        hosts.platformURL = server_->url("/ai/platform");
        hosts.superResolutionURL = server_->url("/ai/superres");
        hosts.eventsURL = server_->url("/ai/events");
        hosts.platformKey = kPlatformKey;
        return hosts;
    }

    // The AI entries of the local server, with some replaced, fetched once.
    // The packs the tests run ask for one picture a style, so that the
    // server's real work stays short in sanitized builds.
    void serveRemoteValues(const core::Json& changes = core::Json::object()) {
        auto entries = core::Json::parse(R"({
            "ai_avatar_selections":[{"prompt_id":"ai_avatar_female_1","title":"Portraits 1","gender":"female",
                                     "output_image_count":1}],
            "mix_duo_selections":[{"prompt_id":"mix_duo_female_1","title":"Duo Portrait 1","gender":"female",
                                   "output_image_count":1}]})");
        for (auto it = changes.begin(); it != changes.end(); ++it)
            entries[it.key()] = *it;
        useServerRemoteConfig();
        serveEntries(entries);
        ASSERT_TRUE(fetch());
    }

    // `count` selfies in the library, picked for the first person in order.
    std::vector<photos::PhotoPickerResult> pickSelfies(int count, std::optional<gfx::Size> size = std::nullopt,
                                                      const char* fixture = "astronaut.png") {
        std::vector<photos::PhotoPickerResult> picked;
        for (int i = 0; i < count; ++i) {
            auto name = "selfie" + std::to_string(picks_++) + ".png";
            std::filesystem::copy_file(std::filesystem::path(PICTORA_SOURCE_DIR) / "devserver/tests/fixtures" / fixture,
                                       library_ / name);
        }
        auto assets = photos::PhotoLibrary::shared().pickerImageAssets();
        for (const auto& asset : assets) {
            if (static_cast<int>(picked.size()) == count)
                break;
            if (std::ranges::find(taken_, asset.localIdentifier) != taken_.end())
                continue;
            taken_.push_back(asset.localIdentifier);
            picked.push_back({asset.localIdentifier, std::make_shared<photos::ItemProvider>(asset.localIdentifier)});
        }
        auto person = addPerson("female");
        person->photoPickerResults = picked;
        std::vector<std::string> ids;
        for (const auto& p : picked) {
            ids.push_back(p.assetIdentifier);
            if (size)
                person->assetWidths[p.assetIdentifier] = *size;
        }
        person->selectedIds = ids;
        return picked;
    }

    // The job's first person (made when there is none).
    std::shared_ptr<FaceSwapPerson> addPerson(std::optional<std::string> gender) {
        auto& job = FaceSwapKeeper::shared();
        if (job.people.empty())
            job.people.push_back(std::make_shared<FaceSwapPerson>(gender, std::nullopt, std::nullopt, std::nullopt,
                                                                  std::map<std::string, gfx::Size>{}));
        return job.people.front();
    }

    // A creating screen's view model for the current path, with the list of
    // the path's kind and the photos of every person.
    std::shared_ptr<UploadPhotoVM> makeVM() {
        auto vm = std::make_shared<UploadPhotoVM>();
        service_ = std::make_shared<RecordingService>(nullptr, 2, hosts());
        vm->webService = service_;
        auto path = QuorVestiroCore::VestiroEventsKeeper::shared().path.get();
        std::optional<std::string> name;
        if (path)
            name = std::string(core::toString(*path));
        vm->results = AITrainedFlowKeeper::shared().resultsFor(name).value_or(AIVestiroResultList{});
        std::vector<photos::PhotoPickerResult> all;
        for (const auto& person : FaceSwapKeeper::shared().people)
            if (person->photoPickerResults)
                all.insert(all.end(), person->photoPickerResults->begin(), person->photoPickerResults->end());
        vm->pickerResults = all;
        return vm;
    }

    void setPath(QuorVestiroCore::VestiroPathType path, std::optional<std::string> collection) {
        QuorVestiroCore::VestiroEventsKeeper::shared().path.set(path);
        FaceSwapKeeper::shared().collection = std::move(collection);
    }

    // Runs the main queue until the log holds one of these states.
    bool waitForState(const UploadStateLog& log, std::vector<std::string> names,
                      std::chrono::milliseconds timeout = dispatch::testing::kHangCeiling) {
        return time_.runUntil(
            [&] {
                return std::ranges::any_of(names, [&](const std::string& n) { return log.has(n); });
            },
            timeout);
    }

    std::vector<devserver::Request> requestsTo(const std::string& path, const std::string& method = {}) const {
        std::vector<devserver::Request> found;
        for (const auto& r : server_->requests())
            if (r.path.starts_with(path) && (method.empty() || r.method == method))
                found.push_back(r);
        return found;
    }

    std::string stored(AITrainedFlowKeeper::Keys key) const {
        auto bytes = AITrainedFlowKeeper::storedData(key);
        return bytes ? core::stringFromData(*bytes) : std::string("<missing>");
    }
    core::Json storedJson(AITrainedFlowKeeper::Keys key) const { return core::Json::parse(stored(key), nullptr, false); }

    // Jobs wait after their marker until released.
    void holdJobs(bool hold = true) {
        holding_ = hold;
        platform_->setHoldAvatarJobs(hold);
    }

    // The next PUT of photo `index` of a job gets no answer. Dropped twice:
    // a client retries once on a kept-alive connection that died.
    void dropPhotoUpload(int index) {
        server_->addFault("PUT", "/ai/storage.net/uploads/:cid/photo" + std::to_string(index) + ".jpeg",
                          devserver::Fault::drop().times(2));
    }

    // The pipeline to the marker, then the record to creating as the
    // creating screen moves it; false when the upload did not finish.
    bool uploadAndCreate(UploadPhotoVM& vm, UploadStateLog& log) {
        vm.startProcess();
        if (!waitForState(log, {"imageUploadCompleted", "checkDirectCreating", "operationFailed"}) ||
            log.has("operationFailed"))
            return false;
        vm.updateResultState(ResultState::creating);
        return true;
    }

    // One status check of the view model, run until its answer is handled.
    void checkOnce(UploadPhotoVM& vm, void (UploadPhotoVM::*check)()) {
        const int before = service_->statusAnswers;
        (vm.*check)();
        ASSERT_TRUE(time_.runUntil([&] { return service_->statusAnswers > before; }));
        settleStore();
    }

    std::shared_ptr<devserver::AIPlatformService> platform_;
    std::shared_ptr<RecordingService> service_;
    bool holding_ = false;
    std::filesystem::path library_ = dir_.path() / "Pictures";
    int picks_ = 0;
    std::vector<std::string> taken_;
};

} // namespace QuorAITrainedFlow::testing
