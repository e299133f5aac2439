#pragma once
// The AI effect and result screens headless in a navigation stack, against
// the local AI platform and gateway of the job fixture, on the manual clock.

#include "QuorAIEditorFlow/tests/JobFixture.hpp"

#include "QuorAIEditorFlow/EffectScreen/EditEffectVC.hpp"
#include "QuorAIEditorFlow/Flow/FlowHandOver.hpp"
#include "QuorAIEditorFlow/Flow/PhotoSourceSequence.hpp"
#include "QuorAIEditorFlow/Result/ShareEffectVC.hpp"
#include "QuorVestiroCore/Base/CoreScenes.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include "imagecache/ImageManager.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/Application.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/testing/Driver.hpp"

#include <cstdlib>
#include <filesystem>

namespace QuorAIEditorFlow::testing {

class EffectScreenTest : public JobTest {
protected:
    EffectScreenTest() {
        library_ = dir_.path() / "Pictures";
        std::filesystem::create_directories(library_);
        photos::PhotoLibrary::resetShared();
        photos::PhotoLibrary::shared().setFolder(library_);
        imagecache::ImageManager::setShared(std::make_shared<imagecache::ImageManager>(
            std::make_shared<imagecache::ImageCache>(dir_.path() / "ImageCache"),
            std::make_shared<imagecache::ImageDownloader>()));
        ui::clearLocalizationCache();
        QuorVestiroCore::registerCoreScenes();
        QuorVestiroCore::loadCoreColors();
        registerEditorFlowScenes();
        // The application's art in the test's main bundle.
        const auto images = bundle_->resourcePath() / "Images";
        std::filesystem::create_directories(images);
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/Images"))
            if (entry.path().filename().string().starts_with("vestiro_"))
                std::filesystem::copy_file(entry.path(), images / entry.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
        ui::Image::clearCache();
    }
    ~EffectScreenTest() override {
        driver.advance(3);
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
        imagecache::ImageManager::setShared(nullptr);
        photos::PhotoLibrary::setAuthorizationPrompt(nullptr);
        photos::PhotoLibrary::resetShared();
        ui::Image::clearCache();
    }

    static void authorizePhotos(photos::AuthorizationStatus status) {
        core::UserDefaults::standard().set("photos.authorization.addOnly",
                                           core::PlistValue(static_cast<std::int64_t>(status)));
    }

    // The dashboard's place, then the effect screen pushed over it as the
    // flow does (a camera photo: no item provider), its job on `service`
    // when one is given.
    std::shared_ptr<EditEffectVC> pushEffectScreen(std::shared_ptr<photos::ItemProvider> provider = nullptr,
                                                   std::shared_ptr<QuorVestiroCore::QuorAIService> service = nullptr) {
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        navigation->setNavigationBarHidden(true, false);
        driver.show(navigation);
        auto screen = std::dynamic_pointer_cast<EditEffectVC>(ui::Storyboard::instantiate("AIEffect", "EditEffectVC"));
        EXPECT_TRUE(screen);
        screen->data = std::make_shared<EditEffectViewData>(std::move(provider));
        if (service)
            screen->viewModel()->webService = std::move(service);
        navigation->pushViewController(screen, false);
        driver.settle();
        return screen;
    }

    // The clock turns at most four times as fast as the wall clock: the
    // server's keep-alives (every real minute) then always beat the client's
    // five minutes on the clock, however slow the machine.
    bool until(const std::function<bool()>& done) {
        return driver.runUntilAlongsideRealWork(done, kServerWork, 0.06, 4);
    }

    // What is presented over the stack or its top screen, topmost.
    std::shared_ptr<ui::ViewController> presented() const {
        if (!navigation)
            return nullptr;
        for (auto from : {std::static_pointer_cast<ui::ViewController>(navigation), navigation->topViewController()}) {
            auto top = from;
            while (top && top->presentedViewController())
                top = top->presentedViewController();
            if (top && top != from)
                return top;
        }
        return nullptr;
    }
    std::shared_ptr<QuorVestiroCore::QuorWarningVC> warning() const {
        return std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(presented());
    }

    // Events logged so far: a marker logged now arrives after them all.
    std::vector<std::string> loggedEvents(const std::string& name) {
        const auto before = rawEvents("silentPush").size();
        QuorVestiroCore::VestiroEventsKeeper::shared().logEvent(QuorVestiroCore::EventName::silentPush);
        driver.time().runUntil([&] { return rawEvents("silentPush").size() > before; });
        return rawEvents(name);
    }
    std::vector<std::string> rawEvents(const std::string& name) {
        driver.runUntilIdle();
        std::vector<std::string> out;
        for (const auto& call : calls().calls("app"))
            if (call.method == "logEvent" && call.args.value("name", std::string()) == name)
                out.push_back(call.args["parameters"].dump());
        return out;
    }
    bool waitForEvents(const std::string& name, std::size_t count) {
        return driver.time().runUntil([&] { return rawEvents(name).size() >= count; });
    }

    std::filesystem::path screenshotPath(const std::string& name) const {
        return std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots" / name
                                                         : dir_.path() / name;
    }

    std::filesystem::path library_;
    ui::testing::Driver driver{ui::DeviceProfile{{390, 844}, 2, {47, 0, 34, 0}}};
    std::shared_ptr<ui::NavigationController> navigation;
};

} // namespace QuorAIEditorFlow::testing
