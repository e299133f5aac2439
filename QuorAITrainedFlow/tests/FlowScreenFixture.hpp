#pragma once
// The avatar flow's screens in a headless 375-point phone: the application's
// and the module's art, the module's scenes, and recording stand-ins for the
// screens other parts of the module own.

#include "QuorVestiroCore/tests/CoreFixture.hpp"
#include "QuorAITrainedFlow/tests/StandInScenes.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorVestiroCore/Base/CoreScenes.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Label.hpp"
#include "ui/testing/Driver.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace flowtest {

// A scene of an unexpected class under an identifier.
class Impostor : public ui::ViewController {
public:
    std::string className() const override { return "Impostor"; }
};

inline const std::vector<std::string>& standInScenes() {
    static const std::vector<std::string> scenes{"SelectStyleVC", "ImportPhotoVC", "ImportPhoto2VC", "UploadPhotoVC",
                                                 "PacksVC"};
    return scenes;
}

class FlowScreenTest : public QuorVestiroCore::testing::CoreTest {
protected:
    FlowScreenTest() {
        // The application's art, as the program's main bundle has it.
        const auto images = bundle_->resourcePath() / "Images";
        std::filesystem::create_directories(images);
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/Images"))
            if (entry.path().filename().string().starts_with("vestiro_"))
                std::filesystem::copy_file(entry.path(), images / entry.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
        ui::Image::clearCache();
        ui::clearLocalizationCache();
        QuorVestiroCore::registerCoreScenes();
        QuorVestiroCore::loadCoreColors();
        QuorAnalytics::AnalyticsManager::shared().configure(configuration());
        QuorAITrainedFlow::registerModuleScenesOnce();
        QuorAITrainedFlow::registerModuleScenes();
        registerStandIns(standInScenes(), true);
        QuorAITrainedFlow::AITrainedFlowKeeper::resetShared();
        QuorAITrainedFlow::FaceSwapKeeper::shared().reset();
    }
    ~FlowScreenTest() override {
        driver.runUntilIdle();
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
        QuorAITrainedFlow::FaceSwapKeeper::shared().reset();
        QuorAITrainedFlow::AITrainedFlowKeeper::resetShared();
        // The module's real scenes back over the stand-ins, for the tests after these.
        QuorAITrainedFlow::registerModuleScenes();
    }

    // A home screen in a navigation stack, shown.
    std::shared_ptr<ui::ViewController> showHome() {
        home = std::make_shared<ui::ViewController>();
        nav = std::make_shared<ui::NavigationController>(home);
        driver.show(nav);
        driver.advance(1);
        return home;
    }
    // The "Avatar" scene pushed over a fresh home screen.
    template <class T> std::shared_ptr<T> pushed(const std::string& identifier) {
        showHome();
        auto screen = std::dynamic_pointer_cast<T>(ui::Storyboard::instantiate("Avatar", identifier));
        EXPECT_TRUE(screen);
        nav->pushViewController(screen, true);
        driver.advance(1);
        return screen;
    }
    std::shared_ptr<ui::ViewController> top() const { return nav ? nav->topViewController() : nullptr; }
    std::string topName() const { return top() ? top()->className() : std::string(); }
    // The top-most screen presented over `over` or over the top of its stack.
    std::shared_ptr<ui::ViewController> presented(const std::shared_ptr<ui::ViewController>& over) const {
        auto at = over;
        if (auto stack = std::dynamic_pointer_cast<ui::NavigationController>(over);
            stack && !stack->presentedViewController() && stack->topViewController())
            at = stack->topViewController();
        const auto start = at;
        while (at && at->presentedViewController())
            at = at->presentedViewController();
        return at == start ? nullptr : at;
    }
    // The id of the warning shown over the window, if any.
    std::optional<std::string> shownWarning() const {
        auto warning = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(presented(nav));
        if (!warning)
            return std::nullopt;
        return warning->viewModel()->warningId.value_or("");
    }

    // Parameters of every AI-flow event of that name the analytics received.
    std::vector<nlohmann::json> loggedEvents(const std::string& name) {
        driver.runUntilIdle();
        std::vector<nlohmann::json> out;
        for (const auto& call : calls().calls("app"))
            if (call.method == "logEvent" && call.args.value("name", std::string()) == name)
                out.push_back(nlohmann::json::parse(call.args["parameters"].dump()));
        return out;
    }
    // Every event logged so far has reached the analytics.
    std::vector<nlohmann::json> eventsAfterFlush(const std::string& name) {
        const auto marks = loggedEvents("silentPush").size();
        QuorVestiroCore::VestiroEventsKeeper::shared().logEvent(QuorVestiroCore::EventName::silentPush);
        driver.time().runUntil([&] { return loggedEvents("silentPush").size() > marks; });
        return loggedEvents(name);
    }

    static void setPath(std::optional<QuorVestiroCore::VestiroPathType> path) {
        QuorVestiroCore::VestiroEventsKeeper::shared().path.set(path);
    }
    static std::string textOf(const std::weak_ptr<ui::Label>& label) {
        auto l = label.lock();
        return l && l->text() ? *l->text() : std::string();
    }
    static bool visible(const std::weak_ptr<ui::View>& view) {
        auto v = view.lock();
        return v && ui::testing::Driver::isVisible(*v);
    }

    std::filesystem::path screenshotPath(const std::string& name) const {
        return std::getenv("PICTORA_UPDATE_SCREENSHOTS")
                   ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots" / name
                   : dir_.path() / name;
    }

    ui::testing::Driver driver{ui::DeviceProfile{{375, 812}, 2, {44, 0, 34, 0}}};
    std::shared_ptr<ui::ViewController> home;
    std::shared_ptr<ui::NavigationController> nav;
};

} // namespace flowtest
