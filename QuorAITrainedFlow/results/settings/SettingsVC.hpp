#pragma once
// The AI module's own settings screen and its web page screen. Only the
// history opens them, and only where the history shows its settings button.

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"

#include "core/URL.hpp"
#include "ui/View.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ui {
class Button;
class Label;
class StackView;
} // namespace ui

namespace QuorAITrainedFlow {

// Configuration of the screen's links, set once at launch.
struct SettingsLinks {
    std::string storeHost;
    std::string shareLink;
    std::string supportEmail;
    std::string taveloStoreId;
    std::string pictoraStoreId;
    std::string ombreloStoreId;

    static SettingsLinks current();
    static void configure(SettingsLinks links);
};

// The row kinds; the raw value is the row view's tag.
enum class SettingsRow { share = 1, rate = 2, terms = 3, privacy = 4, support = 5, feedback = 6, faq = 7 };

std::optional<SettingsRow> settingsRow(int tag);
// The localization key of the row's title.
std::string titleKey(SettingsRow row);
// The row's web page: the configuration's address or the default one;
// nothing for rows without a page or an address that is no URL.
std::optional<core::URL> webPage(SettingsRow row);

class SettingsViewModel : public QuorVestiroCore::VestiroBaseVM {};
class SettingsWebVM : public QuorVestiroCore::VestiroBaseVM {};

class SettingsWebVMData : public QuorVestiroCore::ViewModelData {
public:
    std::optional<std::string> title;
    std::optional<core::URL> url;
};

class SettingsVC : public QuorVestiroCore::VestiroBaseVC<SettingsViewModel> {
public:
    static constexpr const char* kSupportSubject = "Vestiro iOS App Feedback";

    std::string className() const override { return "SettingsVC"; }

    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Button> btnClose;
    std::weak_ptr<ui::StackView> generalStackView;
    std::weak_ptr<ui::StackView> generalStackView2;
    std::weak_ptr<ui::Label> lblVersion;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState&) override {}

    void btnCloseClicked();
    // `sender` is the row's control; its superview's tag names the row.
    void generalActionTapped(const ui::View& sender);
    void appsActionTapped(int tag);

    // The "mailto:" address of the support mail, or nothing.
    static std::optional<core::URL> supportMailURL();
    // The mail's diagnostic lines; the user line only for a known (non-empty) user.
    static std::string supportMailBody(const std::string& userId);

private:
    std::weak_ptr<ui::View> appsView_;
    std::weak_ptr<SettingsVC> weakSelf();
    void openStorePage(const std::string& storeId);
};

// Stands in for the page view: the desktop has no embedded browser here, so
// a page loaded into it is handed to the desktop's browser and its address shown.
class SettingsWebView : public ui::View {
public:
    std::string className() const override { return "WKWebView"; }
    void didMake() override;
    void layoutSubviews() override;
    void load(const core::URL& url, double timeout);
    const std::optional<core::URL>& loadedURL() const { return loaded_; }

private:
    std::optional<core::URL> loaded_;
    std::weak_ptr<ui::Label> note_;
    std::weak_ptr<ui::Label> address_;
};

class SettingsWebVC : public QuorVestiroCore::VestiroBaseVC<SettingsWebVM> {
public:
    std::string className() const override { return "SettingsWebVC"; }

    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Button> btnBack;
    std::weak_ptr<SettingsWebView> webView;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState&) override {}

    void btnCloseTapped();
};

void registerSettingsScenes();

} // namespace QuorAITrainedFlow
