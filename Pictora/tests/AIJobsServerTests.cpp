// The AI effect and face illusion jobs' models against the local services
// server program with the bundled settings, a photo handed to them here:
// upload, the offered effects, the result, its 4K upscale and the save to the
// photo library. The dashboard's roads to the same jobs are the home road tests.

#include "RoadSupport.hpp"
#include "ShellSupport.hpp"

#include "Pictora/App/Settings.hpp"
#include "QuorAIEditorFlow/EffectJob/EditEffectVM.hpp"
#include "QuorAIEditorFlow/IllusionJob/EditIllusionVM.hpp"
#include "QuorAIEditorFlow/Share/ShareEffectVM.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/Codec.hpp"
#include "net/Reachability.hpp"
#include "photos/PhotoLibrary.hpp"
#include "services/RemoteConfig.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace std::chrono_literals;

namespace {

using namespace QuorAIEditorFlow;

// The machine's network as the VPN test sees it: one wired interface, so a
// tunnel of the machine running the tests does not turn jobs away.
class OneInterfaceUp : public net::NetworkInterfaceProvider {
public:
    std::optional<std::vector<net::NetworkInterface>> interfaces() const override {
        net::NetworkInterface wired{"eth0"};
        wired.isUp = wired.isRunning = wired.hasAddress = true;
        return std::vector{wired};
    }
};

template <class State> struct Names {
    explicit Names(QuorVestiroCore::VestiroBaseVM& vm) {
        vm.state.sink([this](const std::shared_ptr<const QuorVestiroCore::ViewState>& state) {
            if (auto value = dynamic_cast<const QuorVestiroCore::EnumViewState<State>*>(state.get()))
                names.push_back(toString(value->value));
        }).store(bag);
    }
    bool has(const std::string& name) const { return std::ranges::find(names, name) != names.end(); }
    std::vector<std::string> names;
    rx::DisposeBag bag;
};

class AIJobsServerTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        net::setInterfaceProvider(std::make_shared<OneInterfaceUp>());
        setenv("PICTORA_PHOTO_LIBRARY", (dir_ / "Pictures").c_str(), 1);
        std::filesystem::create_directories(dir_ / "Pictures");
        photos::PhotoLibrary::resetShared();
        QuorVestiroCore::VestiroSessionKeeper::resetShared();
        QuorVestiroCore::VestiroEditKeeper::shared().reset();
    }
    void TearDown() override {
        QuorVestiroCore::VestiroEditKeeper::shared().reset();
        QuorVestiroCore::VestiroSessionKeeper::resetShared();
        photos::PhotoLibrary::resetShared();
        unsetenv("PICTORA_PHOTO_LIBRARY");
        net::setInterfaceProvider(nullptr);
        ShellTest::TearDown();
    }

    // The bundled settings file with the server's address in place of its
    // default, loaded and applied as the program does at start.
    void startWithBundledSettings(const std::string& server) { roadtest::applyBundledSettings(dir_, server); }
};

TEST_F(AIJobsServerTest, AnEffectResultIsUpscaledAndSavedAndAnIllusionIsMadeThroughTheBundledSettings) {
    devservertest::RunningDevserver server;
    ASSERT_TRUE(server.address.starts_with("http://127.0.0.1:")) << server.address;
    startWithBundledSettings(server.address);
    auto photo = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    ASSERT_TRUE(photo);
    QuorVestiroCore::VestiroEditKeeper::shared().editOrgImg.set(*photo);

    auto effect = std::make_shared<EditEffectVM>();
    Names<EditEffectViewState> effectStates(*effect);
    effect->bind();
    effect->requestUploadUrl();
    ASSERT_TRUE(clock.runUntil([&] { return !effectStates.names.empty(); }));
    ASSERT_EQ(effectStates.names, std::vector<std::string>{"gotEffects"});
    ASSERT_FALSE(effect->effects.empty());
    effect->tappedIndex = 1;
    effect->applyEffect();
    ASSERT_TRUE(clock.runUntil([&] { return effectStates.names.size() == 2; }));
    ASSERT_EQ(effectStates.names.back(), "gotEffectedImage");
    const std::string result = effect->effectResults.at(1);

    core::UserDefaults::standard().set("photos.authorization.addOnly",
                                       core::PlistValue(static_cast<std::int64_t>(photos::AuthorizationStatus::authorized)));
    auto share = std::make_shared<ShareEffectVM>();
    std::vector<std::string> shareStates;
    std::optional<gfx::Image> upscaled;
    rx::DisposeBag bag;
    share->state.sink([&](const std::shared_ptr<const QuorVestiroCore::ViewState>& state) {
        if (auto value = dynamic_cast<const ShareEffectState*>(state.get())) {
            shareStates.push_back(toString(value->kind));
            if (value->kind == ShareEffectState::Kind::superResDownloaded)
                upscaled = value->image;
        }
    }).store(bag);
    share->corrId = effect->aiEffectResponse->data.correlation_id;
    share->urlStr = result;
    share->prepareImagePath();
    share->startSuperResolution();
    for (int tick = 0; tick < 20 && !upscaled; ++tick) {
        clock.runUntil([&] { return share->lastImageId.has_value() || !shareStates.empty(); });
        clock.advance(3);
        // A pause for the poll's answer, not a verdict: an upscale not yet done is asked again next tick.
        clock.runUntil([&] { return upscaled.has_value() || !shareStates.empty(); }, 2s);
    }
    ASSERT_TRUE(upscaled) << (shareStates.empty() ? "" : shareStates.back());
    EXPECT_EQ(std::max(upscaled->pixelWidth(), upscaled->pixelHeight()), 3840);
    share->saveImageToPhotos(*upscaled, share->saveCompletion());
    ASSERT_TRUE(clock.runUntil([&] { return shareStates.size() == 2; }));
    EXPECT_EQ(shareStates.back(), "savedToGallery");
    EXPECT_EQ(photos::PhotoLibrary::shared().pickerImageAssets().size(), 1u);

    // The face illusion offers the bundled custom effect first (the remote
    // values of a run that fetched none) and makes it from a prompt.
    QuorVestiroCore::VestiroSessionKeeper::shared().applyRemoteValues(*services::makeLocalRemoteConfig());
    auto illusion = std::make_shared<EditIllusionVM>();
    Names<EditIllusionViewState> illusionStates(*illusion);
    illusion->bind();
    illusion->requestUploadUrl();
    ASSERT_TRUE(clock.runUntil([&] { return !illusionStates.names.empty(); }));
    ASSERT_EQ(illusionStates.names, std::vector<std::string>{"gotEffects"});
    ASSERT_EQ(illusion->effects.at(0).id, EditIllusionVM::kCustomPromptEffectId);
    illusion->tappedIndex = 0;
    illusion->customPrompt = "ocean waves at dusk";
    illusion->applyEffect();
    ASSERT_TRUE(clock.runUntil([&] { return illusionStates.names.size() == 2; }));
    EXPECT_EQ(illusionStates.names.back(), "gotEffectedImage");
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
