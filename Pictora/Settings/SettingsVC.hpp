#pragma once

#include "Pictora/Settings/CrossPromotion.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"

#include "core/URL.hpp"
#include "ui/View.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ui {
class ImageView;
class Label;
class ScrollView;
class StackView;
class Switch;
} // namespace ui

namespace Pictora {

class BaseButton;

// The rows of the settings screen, in their order.
enum class SettingsList {
    theme, share, rate, terms, privacy, appVersion, support, feedback, faq, crossOmbrelo, crossVestiro, crossTavelo,
};
// The localization key of the row's title.
std::string title(SettingsList row);
// The "btn" value of the row's "settingClick" event; nothing for rows without an action.
std::optional<std::string> clickValue(SettingsList row);
bool isCrossRow(SettingsList row);

class SettingsDelegate {
public:
    virtual ~SettingsDelegate() = default;
    virtual void themeSwitchChanged(bool isOn) = 0;
    virtual void settingsItemTapped(SettingsList row) = 0;
};

// One row: icon, title and subtitle, then an arrow, the theme switch or the
// version, and a divider below.
class SettingsView : public ui::View {
public:
    SettingsView();
    explicit SettingsView(const gfx::Rect& frame);
    std::string className() const override { return "SettingsView"; }

    std::weak_ptr<ui::View> viewIconContainer;
    std::weak_ptr<ui::ImageView> imgIcon;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Label> lblSubtitle;
    std::weak_ptr<ui::ImageView> imgArrow;
    std::weak_ptr<ui::Switch> btnSwitch;
    std::weak_ptr<ui::Label> lblVersion;
    std::weak_ptr<ui::View> divider;
    std::weak_ptr<SettingsDelegate> delegate;
    std::optional<SettingsList> listId;

    void didMake() override;
    void loadFromNib();
    // Once, after listId is set.
    void configure();
    void applyColors();
    // The theme switch shows the theme the application shows.
    void showTheme();
    void traitCollectionDidChange(const ui::TraitCollection& previous) override;
    void switchTapped();
    void tapOnItem();

private:
    bool loaded_ = false;
};

class SettingsVM : public BaseViewModel {};

// The main settings screen (storyboard "SettingsVC"): theme, sharing, the
// store page, web pages in the desktop's browser, support mail, the feedback
// form and the maker's other apps.
class SettingsVC : public BaseVC<SettingsVM>, public SettingsDelegate {
public:
    std::string className() const override { return "SettingsVC"; }
    bool hidesNavigationBar() const override { return true; }

    std::weak_ptr<BaseButton> btnClose;
    // Opens the gender sheet, where the stored gender preference is changed.
    std::weak_ptr<BaseButton> btnGender;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::View> navView;
    std::weak_ptr<ui::View> topLineView;
    std::weak_ptr<ui::View> viewTryOtherSection;
    std::weak_ptr<ui::Label> lblGeneral;
    std::weak_ptr<ui::StackView> generalStackView;
    std::weak_ptr<ui::Label> lblSupport;
    std::weak_ptr<ui::StackView> supportStackView;
    std::weak_ptr<ui::Label> lblMoreApps;
    std::weak_ptr<ui::StackView> moreAppStackView;

    std::shared_ptr<CrossPromotion> crossPromotion;
    std::weak_ptr<CrossPromotionDelegate> promotionDelegate;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void btnCloseTapped();
    void btnGenderTapped();
    std::shared_ptr<SettingsView> makeRow(SettingsList row, bool showsDivider);
    void buildRows();
    void applyColors();
    void applyLayoutDirection();
    void setupCrossPromotion();

    void themeSwitchChanged(bool isOn) override;
    void settingsItemTapped(SettingsList row) override;

    void shareApp();
    void rateApp();
    void openWebPage(const std::string& urlString, const std::string& titleKey);
    void contactSupport();
    std::optional<core::URL> makeSupportMailURL(const std::string& address, const std::string& subject);
    void openFeedback();
    void openPromotedApp(PromotedApp app);

    // The row of a kind, when the screen shows it.
    std::shared_ptr<SettingsView> row(SettingsList kind);

    static constexpr const char* kSupportSubject = "Pictora iOS App Feedback";
    static constexpr const char* kCampaignToken = "faceCrossPromoNewSettings";

private:
    std::shared_ptr<ui::ScrollView> scrollView_;
    std::shared_ptr<ui::View> content_;
};

// "SettingsVC", "Main"'s "FeedbackVC" and "ReviewDialogVC", and the store
// sheet's page loader.
void registerSettingsStoryboards();
void unregisterSettingsStoryboards();

} // namespace Pictora
