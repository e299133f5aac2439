#pragma once
// The picture and video screens headless in a navigation stack over the
// dashboard's place, with the module's scenes, the core's colours and the
// application's art, on the manual clock.

#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/tests/ShareSupport.hpp"

#include "QuorVestiroCore/Base/CoreScenes.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include "ui/Application.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Resources.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/testing/Driver.hpp"

#include <cstdlib>
#include <filesystem>

namespace QuorAITrainedFlow::testing {

class ShareScreenTest : public ShareTest {
protected:
    ShareScreenTest() {
        ui::clearLocalizationCache();
        QuorVestiroCore::loadCoreColors();
        registerModuleScenes();
        const auto images = bundle_->resourcePath() / "Images";
        std::filesystem::create_directories(images);
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/Images"))
            if (entry.path().filename().string().starts_with("vestiro_"))
                std::filesystem::copy_file(entry.path(), images / entry.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
        ui::Image::clearCache();
    }
    ~ShareScreenTest() override {
        driver.advance(3);
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
        photos::PhotoLibrary::setAuthorizationPrompt(nullptr);
        ui::Image::clearCache();
    }

    // The dashboard's place with `below` over it, then the scene pushed with its record.
    template <class VC>
    std::shared_ptr<VC> push(const char* scene, std::shared_ptr<QuorVestiroCore::ViewModelData> record,
                             std::shared_ptr<ui::ViewController> below = nullptr) {
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        navigation->setNavigationBarHidden(true, false);
        driver.show(navigation);
        if (below)
            navigation->pushViewController(below, false);
        auto screen = std::dynamic_pointer_cast<VC>(ui::Storyboard::instantiate(kShareStoryboard, scene));
        EXPECT_TRUE(screen);
        if (!screen)
            return nullptr;
        screen->data = std::move(record);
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
    std::vector<core::Json> loggedEvents(const std::string& name) {
        const auto before = rawEvents("silentPush").size();
        QuorVestiroCore::VestiroEventsKeeper::shared().logEvent(QuorVestiroCore::EventName::silentPush);
        driver.time().runUntil([&] { return rawEvents("silentPush").size() > before; });
        return rawEvents(name);
    }
    std::vector<core::Json> rawEvents(const std::string& name) {
        driver.runUntilIdle();
        std::vector<core::Json> out;
        for (const auto& call : calls().calls("app"))
            if (call.method == "logEvent" && call.args.value("name", std::string()) == name)
                out.push_back(call.args["parameters"]);
        return out;
    }
    bool waitForEvents(const std::string& name, std::size_t count) {
        return driver.time().runUntil([&] { return rawEvents(name).size() >= count; });
    }

    std::filesystem::path screenshotPath(const std::string& name) const {
        return std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots" / name
                                                         : dir_.path() / name;
    }

    ui::testing::Driver driver{ui::DeviceProfile{{390, 844}, 2, {47, 0, 34, 0}}};
    std::shared_ptr<ui::NavigationController> navigation;
};

// A screen under the identifier of another screen group, recording that it showed.
class StandIn : public ui::ViewController {
public:
    explicit StandIn(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return name_; }

private:
    std::string name_;
};

} // namespace QuorAITrainedFlow::testing
