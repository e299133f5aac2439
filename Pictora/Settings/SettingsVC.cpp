/*
 * Shows the settings screen as three groups of rows and carries out what each row stands for.
 * SettingsList is the key to it all: it gives a row its title, icon, logged value and action.
 * SettingsVC builds the screen in loadView, fills the groups in buildRows and serves as the
 * delegate to which each SettingsView reports taps and switch changes. A theme change is written
 * to ThemeChanger, GlobalKeeper and the user defaults before the window takes the new style, and
 * the rows read it back from ThemeChanger. The registration functions at the end make the screens
 * available by storyboard name and supply the loader for store pages.
 */
#include "Pictora/Settings/SettingsVC.hpp"

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/Settings.hpp"
#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Settings/FeedbackVC.hpp"
#include "Pictora/Settings/ReviewDialogVC.hpp"
#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorUtils/Environment/Environment.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "core/Bundle.hpp"
#include "core/Date.hpp"
#include "core/Locale.hpp"
#include "core/UserDefaults.hpp"
#include "net/URLSession.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/ScrollView.hpp"
#include "ui/StoreProductViewController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/Window.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/Switch.hpp"

namespace Pictora {

// Returns keys for ui::localized, not text to show. makeRow also puts the key into the row's
// accessibility identifier, so changing a key changes that as well. The empty string is reached
// only by a value outside the enumeration.
std::string title(SettingsList row) {
    switch (row) {
    case SettingsList::theme: return "settings_dark_theme_switch";
    case SettingsList::share: return "Share Pictora";
    case SettingsList::rate: return "settings_rate_button";
    case SettingsList::terms: return "settings_terms_button";
    case SettingsList::privacy: return "settings_privacy_button";
    case SettingsList::appVersion: return "App Version";
    case SettingsList::support: return "Support";
    case SettingsList::feedback: return "Feedback & Suggestions";
    case SettingsList::faq: return "FAQ";
    case SettingsList::crossOmbrelo: return "Ombrelo";
    case SettingsList::crossVestiro: return "Vestiro";
    case SettingsList::crossTavelo: return "Tavelo";
    }
    return {};
}

// No value means that a tap on the row is not logged. The three promoted apps share "cross", so
// the logged value doesn't tell which of them was tapped.
std::optional<std::string> clickValue(SettingsList row) {
    switch (row) {
    case SettingsList::share: return "share";
    case SettingsList::rate: return "rate";
    case SettingsList::terms: return "terms";
    case SettingsList::privacy: return "privacy";
    case SettingsList::support: return "support";
    case SettingsList::feedback: return "feedback";
    case SettingsList::faq: return "faq";
    case SettingsList::crossOmbrelo:
    case SettingsList::crossVestiro:
    case SettingsList::crossTavelo: return "cross";
    case SettingsList::theme:
    case SettingsList::appVersion: break;
    }
    return std::nullopt;
}

// Must name the same rows as iconName and subtitleKey: configure shows the icon and subtitle by
// this test, and makeRow relies on it before it uses the icon's name.
bool isCrossRow(SettingsList row) {
    return row == SettingsList::crossOmbrelo || row == SettingsList::crossVestiro || row == SettingsList::crossTavelo;
}

namespace {

// Null for rows without an icon, so check isCrossRow before passing the result on as a name.
const char* iconName(SettingsList row) {
    switch (row) {
    case SettingsList::crossOmbrelo: return "ombrelo_app_icon";
    case SettingsList::crossVestiro: return "vestiro_app_icon";
    case SettingsList::crossTavelo: return "tavelo_icon.png";
    default: return nullptr;
    }
}

// Null for rows without a second line; makeRow then clears the label's text.
const char* subtitleKey(SettingsList row) {
    switch (row) {
    case SettingsList::crossOmbrelo: return "Hair styles, age and gender effects";
    case SettingsList::crossVestiro: return "AI avatars and portraits";
    case SettingsList::crossTavelo: return "Retouch and reshape your body";
    default: return nullptr;
    }
}

// Drops every slash at the end, so that adding "/faq.html" gives a single one: "h//" becomes "h".
// An empty setting stays empty, and openWebPage then refuses the address for want of a host.
std::string webRoot() {
    auto root = Settings::current().webSiteRoot;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

// The trained profile's model id, from the AI avatar store that keeps it.
std::optional<std::string> trainedModelId() {
    // There are two ways to have no id: no trained profile, or a profile without a model id. Both
    // give nullopt, and the support mail then has no such line.
    const auto& profile = QuorAITrainedFlow::AITrainedFlowKeeper::shared().vestiroAIProfile();
    return profile ? profile->modelId : std::nullopt;
}

std::shared_ptr<ui::Label> headerLabel(const std::string& identifier, const std::string& text) {
    auto label = ui::View::make<ui::Label>();
    label->setAccessibilityIdentifier(identifier);
    label->setText(text);
    label->setFont(ui::fontNamed("Prompt-Medium", 14));
    label->setTextColor(palette(ThemePalette::OnSurface60));
    return label;
}

} // namespace

// ---------------------------------------------------------------- row

SettingsView::SettingsView() = default;
// Builds no content: loadFromNib calls shared_from_this, which works only once a shared pointer
// owns the row, so that is left to didMake.
SettingsView::SettingsView(const gfx::Rect& frame) : ui::View(frame) {}

// The row is owned by a shared pointer here, as loadFromNib needs for the weak reference in its
// switch handler.
void SettingsView::didMake() {
    ui::View::didMake();
    loadFromNib();
}

void SettingsView::loadFromNib() {
    if (loaded_)
        return;
    // Set before the work starts; a second call would otherwise lay another set of views over the
    // first.
    loaded_ = true;
    auto content = ui::View::make(bounds());
    // The content follows the row's bounds through its autoresizing mask, so it grows from the
    // starting frame to whatever width the stack gives the row.
    content->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);

    auto iconContainer = ui::View::make();
    iconContainer->setAccessibilityIdentifier("settingsRowIcon");
    auto icon = ui::View::make<ui::ImageView>();
    icon->setContentMode(ui::ContentMode::scaleAspectFit);
    icon->layer()->setCornerRadius(9);
    icon->setClipsToBounds(true);
    QuorUtils::addSubview(*iconContainer, icon, QuorUtils::LayoutEdgeInsets::zero());
    // Just below required: a row that hides its icon or arrow collapses it in the stack without a conflict.
    QuorUtils::setSize(*iconContainer, QuorUtils::LayoutSize(36.0, 36.0), ui::LayoutPriority::required - 1);

    auto titleLabel = ui::View::make<ui::Label>();
    titleLabel->setAccessibilityIdentifier("settingsRowTitle");
    auto subtitle = ui::View::make<ui::Label>();
    subtitle->setAccessibilityIdentifier("settingsRowSubtitle");
    subtitle->setTextColor(palette(ThemePalette::OnSurface60));
    auto texts = ui::StackView::make({titleLabel, subtitle});
    texts->setAxis(ui::LayoutAxis::vertical);
    texts->setSpacing(2);

    auto arrow = ui::View::make<ui::ImageView>();
    arrow->setAccessibilityIdentifier("settingsRowArrow");
    arrow->setContentMode(ui::ContentMode::scaleAspectFit);
    if (auto image = ui::Image::named("rightIcon")) {
        // A template image takes the tint that applyColors sets; without this mode the arrow would
        // keep its own colours in both themes.
        auto templated = image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate);
        arrow->setImage(isRightToLeftLanguage() ? templated.imageFlippedForRightToLeftLayoutDirection() : templated);
    }
    QuorUtils::setSize(*arrow, QuorUtils::LayoutSize(18.0, 18.0), ui::LayoutPriority::required - 1);
    auto toggle = ui::View::make<ui::Switch>();
    toggle->setAccessibilityIdentifier("settingsRowSwitch");
    auto version = ui::View::make<ui::Label>();
    version->setAccessibilityIdentifier("settingsRowVersion");
    version->setTextColor(palette(ThemePalette::OnSurface60));

    // Each row gets all five parts, and configure hides those its kind doesn't use. A stack view
    // gives hidden views no room, so the texts move up to the edge when there is no icon.
    auto row = ui::StackView::make({iconContainer, texts, version, toggle, arrow});
    row->setAxis(ui::LayoutAxis::horizontal);
    row->setAlignment(ui::StackViewAlignment::center);
    row->setSpacing(12);
    QuorUtils::addSubview(*content, row, QuorUtils::LayoutEdgeInsets{0, 16, 0, 16});

    auto line = ui::View::make();
    line->setAccessibilityIdentifier("settingsRowDivider");
    line->setBackgroundColor(palette(ThemePalette::OnBg, 0.08));
    line->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(line);
    // The divider starts 16 points in, level with the row's content, but runs through to the
    // trailing edge.
    ui::LayoutConstraint::activate({
        line->leadingAnchor().constraintEqualTo(content->leadingAnchor(), 16),
        line->trailingAnchor().constraintEqualTo(content->trailingAnchor()),
        line->bottomAnchor().constraintEqualTo(content->bottomAnchor()),
        line->heightAnchor().constraintEqualToConstant(1),
    });

    // The row owns the switch and the switch owns this handler, so a strong reference to the row
    // would keep it alive for good.
    std::weak_ptr<SettingsView> weak = std::static_pointer_cast<SettingsView>(shared_from_this());
    toggle->addTarget(ui::ControlEvent::valueChanged, [weak] {
        if (auto self = weak.lock())
            self->switchTapped();
    });

    viewIconContainer = iconContainer;
    imgIcon = icon;
    lblTitle = titleLabel;
    lblSubtitle = subtitle;
    imgArrow = arrow;
    btnSwitch = toggle;
    lblVersion = version;
    divider = line;
    // From here the row owns the content. The members above are weak and would turn empty at the
    // end of this method without it.
    addSubview(content);
}

// Call it once for each row, after listId is set. A second call would add another tap recogniser,
// and one tap would then be reported twice.
void SettingsView::configure() {
    std::weak_ptr<SettingsView> weak = std::static_pointer_cast<SettingsView>(shared_from_this());
    addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock())
            self->tapOnItem();
    }));
    // A row without a kind keeps its parts as loadFromNib left them, and tapOnItem reports nothing
    // for it.
    if (!listId)
        return;
    const auto kind = *listId;
    // One control at the trailing end is visible per row: the switch for theme, the version label
    // for appVersion, the arrow for the rest. Rows for other apps also show the icon and the
    // subtitle.
    if (auto arrow = imgArrow.lock())
        arrow->setHidden(kind == SettingsList::theme || kind == SettingsList::appVersion);
    if (auto toggle = btnSwitch.lock())
        toggle->setHidden(kind != SettingsList::theme);
    if (auto version = lblVersion.lock()) {
        version->setFont(ui::fontNamed("Prompt-Regular", 14));
        version->setHidden(kind != SettingsList::appVersion);
        // A missing version entry gives an empty label rather than an error.
        version->setText(core::Bundle::main().infoString("CFBundleShortVersionString").value_or(""));
    }
    if (auto label = lblTitle.lock())
        label->setFont(ui::fontNamed("Prompt-Regular", 16));
    if (auto label = lblSubtitle.lock()) {
        label->setFont(ui::fontNamed("Prompt-Regular", 12));
        label->setHidden(!isCrossRow(kind));
    }
    if (auto container = viewIconContainer.lock())
        container->setHidden(!isCrossRow(kind));
    applyColors();
}

void SettingsView::applyColors() {
    if (auto icon = imgIcon.lock())
        icon->setTintColor(palette(ThemePalette::OnBg));
    if (auto arrow = imgArrow.lock())
        arrow->setTintColor(palette(ThemePalette::OnBg));
    if (auto label = lblTitle.lock())
        label->setTextColor(palette(ThemePalette::OnBg));
    showTheme();
}

// Any theme other than LIGHT shows the switch as on, so the test is for "not light" and not for
// DARK.
void SettingsView::showTheme() {
    if (auto toggle = btnSwitch.lock())
        toggle->setOn(ThemeChanger::shared().currentTheme != ThemeTypes::LIGHT);
}

// The window's style can change while the row is on screen. The switch is then set from
// ThemeChanger rather than from the new traits, so the stored theme decides.
void SettingsView::traitCollectionDidChange(const ui::TraitCollection& previous) {
    ui::View::traitCollectionDidChange(previous);
    showTheme();
}

// Reports the switch's new position. The row stores nothing itself: the delegate changes the
// theme, and if it is gone the change has no effect.
void SettingsView::switchTapped() {
    auto toggle = btnSwitch.lock();
    if (auto listener = delegate.lock(); listener && toggle)
        listener->themeSwitchChanged(toggle->isOn());
}

// The whole row reacts to a tap, including theme and appVersion; settingsItemTapped ignores those
// two kinds.
void SettingsView::tapOnItem() {
    if (auto listener = delegate.lock(); listener && listId)
        listener->settingsItemTapped(*listId);
}

// ---------------------------------------------------------------- screen

void SettingsVC::loadView() {
    // Used by the button handlers below. The view tree belongs to the controller, so they must not
    // hold it strongly.
    std::weak_ptr<SettingsVC> weak = std::static_pointer_cast<SettingsVC>(sharedController());
    auto root = ui::View::make();

    auto nav = ui::View::make();
    nav->setAccessibilityIdentifier("settingsNav");
    auto close = ui::View::make<BaseButton>();
    close->setAccessibilityIdentifier("settingsClose");
    close->keyEquivalent = ui::KeyCode::escape;
    // If the image is missing, a cross sign as title keeps the button visible and usable.
    if (auto image = ui::Image::named("close"))
        close->setImage(image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
    else
        close->setTitle("\u2715");
    QuorUtils::setSize(*close, QuorUtils::LayoutSize(32.0, 32.0));
    close->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnCloseTapped();
    });
    auto gender = ui::View::make<BaseButton>();
    gender->setAccessibilityIdentifier("settingsGender");
    gender->setTitle(ui::localized("settings_gender_button"));
    gender->titleLabel()->setFont(ui::fontNamed("Prompt-Regular", 14));
    gender->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnGenderTapped();
    });
    auto titleLabel = ui::View::make<ui::Label>();
    titleLabel->setAccessibilityIdentifier("settingsTitle");
    titleLabel->setText(ui::localized("settings_toolbar"));
    titleLabel->setFont(ui::fontNamed("Prompt-Medium", 18));
    // The element type is spelled out because the three pointers have different types and no
    // common one could be deduced.
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{close, gender, titleLabel}) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        nav->addSubview(view);
    }
    auto line = ui::View::make();
    line->setAccessibilityIdentifier("settingsTopLine");
    nav->setTranslatesAutoresizingMaskIntoConstraints(false);
    line->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(nav);
    root->addSubview(line);
    auto safe = root->safeAreaLayoutGuide();
    // The bar starts at the top of the safe area and is 56 points high. The trailing constant of
    // -16 moves the gender button inwards, as the offset is measured from the bar's trailing edge.
    ui::LayoutConstraint::activate({
        nav->topAnchor().constraintEqualTo(safe->topAnchor()),
        nav->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
        nav->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
        nav->heightAnchor().constraintEqualToConstant(56),
        close->leadingAnchor().constraintEqualTo(nav->leadingAnchor(), 16),
        close->centerYAnchor().constraintEqualTo(nav->centerYAnchor()),
        gender->trailingAnchor().constraintEqualTo(nav->trailingAnchor(), -16),
        gender->centerYAnchor().constraintEqualTo(nav->centerYAnchor()),
        titleLabel->centerXAnchor().constraintEqualTo(nav->centerXAnchor()),
        titleLabel->centerYAnchor().constraintEqualTo(nav->centerYAnchor()),
        line->topAnchor().constraintEqualTo(nav->bottomAnchor()),
        line->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
        line->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
        line->heightAnchor().constraintEqualToConstant(1),
    });

    scrollView_ = ui::View::make<ui::ScrollView>();
    scrollView_->setAccessibilityIdentifier("settingsScroll");
    // The bar above already starts below the safe area's top, so an automatic inset would leave a
    // second gap above the rows.
    scrollView_->setContentInsetAdjustmentBehavior(ui::ContentInsetAdjustmentBehavior::never);
    scrollView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(scrollView_);
    ui::LayoutConstraint::activate({
        scrollView_->topAnchor().constraintEqualTo(line->bottomAnchor()),
        scrollView_->bottomAnchor().constraintEqualTo(root->bottomAnchor()),
        scrollView_->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
        scrollView_->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
    });

    // Builds one group: a header above a rounded card that holds the rows. The card clips, so that
    // the first and last rows don't show square corners. Header and card come back in one box,
    // which lets buildRows hide both together.
    auto section = [](const std::shared_ptr<ui::Label>& header, const std::shared_ptr<ui::StackView>& rows) {
        rows->setAxis(ui::LayoutAxis::vertical);
        auto card = ui::View::make();
        card->setBackgroundColor(palette(ThemePalette::Surface));
        card->layer()->setCornerRadius(14);
        card->setClipsToBounds(true);
        QuorUtils::addSubview(*card, rows, QuorUtils::LayoutEdgeInsets::zero());
        auto box = ui::StackView::make({header, card});
        box->setAxis(ui::LayoutAxis::vertical);
        box->setSpacing(8);
        return box;
    };
    auto general = headerLabel("settingsGeneral", ui::localized("settings_general"));
    // The three row stacks stay empty until buildRows fills them from viewDidLoad.
    auto generalRows = ui::StackView::make({});
    auto support = headerLabel("settingsSupport", ui::localized("settings_support"));
    auto supportRows = ui::StackView::make({});
    auto more = headerLabel("settingsMoreApps", ui::localized("settings_more_apps"));
    auto moreRows = ui::StackView::make({});
    auto moreSection = section(more, moreRows);
    moreSection->setAccessibilityIdentifier("settingsMoreAppsSection");
    auto column = ui::StackView::make({section(general, generalRows), section(support, supportRows), moreSection});
    column->setAxis(ui::LayoutAxis::vertical);
    column->setSpacing(24);
    content_ = ui::View::make();
    QuorUtils::addSubview(*content_, column, QuorUtils::LayoutEdgeInsets{16, 16, 24, 16});
    // The content has no constraints to the scroll view; viewDidLayoutSubviews sets its frame and
    // the scrollable size by hand.
    scrollView_->addSubview(content_);

    // These members are weak and depend on the tree that setView takes over below; scrollView_ and
    // content_ hold their views themselves.
    btnClose = close;
    btnGender = gender;
    lblTitle = titleLabel;
    navView = nav;
    topLineView = line;
    viewTryOtherSection = moreSection;
    lblGeneral = general;
    generalStackView = generalRows;
    lblSupport = support;
    supportStackView = supportRows;
    lblMoreApps = more;
    moreAppStackView = moreRows;
    setView(root);
}

void SettingsVC::viewDidLayoutSubviews() {
    BaseVC::viewDidLayoutSubviews();
    // Either view is missing until loadView has created it, and there is nothing to measure then.
    if (!scrollView_ || !content_)
        return;
    const double width = scrollView_->bounds().width();
    // The width is binding and the height of 0 is only a weak wish, so the result is the smallest
    // height at which all rows fit that width.
    auto size = content_->systemLayoutSizeFitting({width, 0}, ui::LayoutPriority::required,
                                                  ui::LayoutPriority::fittingSizeLevel);
    // Setting the frame can bring on another layout pass. The next pass finds the same size,
    // writes nothing, and the passes come to an end.
    if (content_->frame().size != gfx::Size{width, size.height}) {
        content_->setFrame({0, 0, width, size.height});
        scrollView_->setContentSize({width, size.height});
    }
}

// buildRows adds the rows once per loaded view. loadView must have run before it, since the stacks
// are reached through the weak members set there.
void SettingsVC::viewDidLoad() {
    BaseVC::viewDidLoad();
    applyLayoutDirection();
    setupCrossPromotion();
    if (auto label = lblTitle.lock()) {
        // Labels ignore touches by default, so the recogniser below would never fire without this.
        label->setUserInteractionEnabled(true);
        auto tap = std::make_shared<ui::TapGestureRecognizer>([weak = std::weak_ptr(std::static_pointer_cast<SettingsVC>(
                                                                   sharedController()))](ui::GestureRecognizer&) {
            if (auto self = weak.lock())
                self->presentCorrId();
        });
        // Ten taps in a row are needed, so an ordinary tap on the title does nothing.
        tap->numberOfTapsRequired = 10;
        label->addGestureRecognizer(tap);
    }
    buildRows();
}

void SettingsVC::viewWillAppear(bool animated) {
    BaseVC::viewWillAppear(animated);
    if (auto* navigation = navigationController())
        navigation->setNavigationBarHidden(true, false);
    // The bar stays hidden here; the screens pushed above it find it themed.
    setupNavigationBar(role(ThemeRole::background), palette(ThemePalette::OnBg));
    // Logged at every appearance, so returning from a screen that covered this one counts as
    // another opening.
    EventsModule::shared().log(EventName::settingOpen, std::nullopt, 0, true);
    applyColors();
    // The theme may have changed while another screen showed.
    if (auto theme = row(SettingsList::theme))
        theme->showTheme();
}

void SettingsVC::setupCrossPromotion() {
    const auto& links = Settings::current().storeAndSupport;
    auto data = std::make_shared<CrossPromotionData>();
    // An app without a store id in the settings gets nullopt, so the loads below see "no id"
    // instead of an empty string.
    auto id = [](const std::string& value) { return value.empty() ? std::nullopt : std::optional<std::string>(value); };
    data->taveloId = id(links.taveloStoreId);
    data->ombreloId = id(links.ombreloStoreId);
    data->vestiroId = id(links.vestiroStoreId);
    crossPromotion = std::make_shared<CrossPromotion>(sharedController(), data);
    // The loads start as soon as the screen has loaded, not at a tap, and all three carry the same
    // campaign token.
    crossPromotion->loadTaveloProduct(data->taveloId, kCampaignToken);
    crossPromotion->loadOmbreloProduct(data->ombreloId, kCampaignToken);
    crossPromotion->loadVestiroProduct(data->vestiroId, kCampaignToken);
    // promotionDelegate is weak, so crossPromotion must go on holding the object; openPromotedApp
    // finds no delegate once it is gone.
    promotionDelegate = crossPromotion;
}

void SettingsVC::btnCloseTapped() {
    // Presented inside its navigation controller: that is what goes.
    auto* navigation = navigationController();
    ui::dismiss(navigation ? navigation->sharedController() : sharedController(), true);
}

// Without a registered scene of this name the tap does nothing. The sheet is presented over the
// current context, so the settings remain visible around it.
void SettingsVC::btnGenderTapped() {
    auto sheet = ui::Storyboard::instantiate("SettingsVC", "GenderSelectionVC");
    if (!sheet)
        return;
    sheet->modalPresentationStyle = ui::ModalPresentationStyle::overCurrentContext;
    sheet->modalTransitionStyle = ui::ModalTransitionStyle::crossDissolve;
    ui::present(sharedController(), sheet, true);
}

std::shared_ptr<SettingsView> SettingsVC::makeRow(SettingsList kind, bool showsDivider) {
    // The frame is only a starting size: the stack later sets the width, and the constraint at the
    // end of this method holds the height at 56.
    auto item = ui::View::make<SettingsView>(gfx::Rect{0, 0, 358, 56});
    // Must come before configure(), which returns early for a row without a kind and would leave
    // all parts showing.
    item->listId = kind;
    // Uses the key and not the translated title, so the identifier is the same in every language,
    // for example "settingsRow.FAQ".
    item->setAccessibilityIdentifier("settingsRow." + Pictora::title(kind));
    item->configure();
    if (auto label = item->lblTitle.lock())
        label->setText(ui::localized(Pictora::title(kind)));
    if (auto label = item->lblSubtitle.lock())
        label->setText(subtitleKey(kind) ? std::optional(ui::localized(subtitleKey(kind))) : std::nullopt);
    // iconName returns null for the other rows, and null must not be used as an image name. If the
    // image isn't found, the icon stays empty.
    if (isCrossRow(kind))
        if (auto icon = item->imgIcon.lock())
            if (auto image = ui::Image::named(iconName(kind)))
                icon->setImage(*image);
    if (auto line = item->divider.lock())
        line->setHidden(!showsDivider);
    // The row refers back to the controller weakly, because the controller owns the row through
    // its view.
    item->delegate = std::static_pointer_cast<SettingsVC>(sharedController());
    item->heightAnchor().constraintEqualToConstant(56)->setActive(true);
    return item;
}

// The last row of each group has no divider, and each loop finds it by name. Whoever adds a row at
// the end of a group must change that comparison too, or the divider will be missing in the
// middle.
void SettingsVC::buildRows() {
    using L = SettingsList;
    if (auto stack = generalStackView.lock())
        for (auto kind : {L::theme, L::share, L::rate, L::terms, L::privacy, L::appVersion})
            stack->addArrangedSubview(makeRow(kind, kind != L::appVersion));
    if (auto stack = supportStackView.lock())
        for (auto kind : {L::support, L::feedback, L::faq})
            stack->addArrangedSubview(makeRow(kind, kind != L::faq));
    auto section = viewTryOtherSection.lock();
    // Read once per loaded view, so a later change of this state does not alter a screen that is
    // already built. In a restricted session the rows for other apps are not created at all, and
    // row() returns null for them.
    if (QuorVestiroCore::VestiroSessionKeeper::shared().isRestricted()) {
        if (section)
            section->setHidden(true);
        return;
    }
    if (auto stack = moreAppStackView.lock())
        for (auto kind : {L::crossOmbrelo, L::crossVestiro, L::crossTavelo})
            stack->addArrangedSubview(makeRow(kind, kind != L::crossTavelo));
    if (section)
        section->setHidden(false);
}

// Searches the three groups in order and returns the first match. Callers must expect null, since
// a row may not have been built. The cast skips arranged views that aren't settings rows.
std::shared_ptr<SettingsView> SettingsVC::row(SettingsList kind) {
    for (const auto& stack : {generalStackView.lock(), supportStackView.lock(), moreAppStackView.lock()}) {
        if (!stack)
            continue;
        for (const auto& view : stack->arrangedSubviews())
            if (auto item = std::dynamic_pointer_cast<SettingsView>(view); item && item->listId == kind)
                return item;
    }
    return nullptr;
}

void SettingsVC::applyColors() {
    // Calling view() needs a loaded screen, which holds for both callers: viewWillAppear and a
    // change of the switch.
    view()->setBackgroundColor(role(ThemeRole::background));
    if (auto label = lblTitle.lock())
        label->setTextColor(palette(ThemePalette::OnSurface));
    if (auto close = btnClose.lock())
        close->setTintColor(palette(ThemePalette::OnSurface));
    if (auto gender = btnGender.lock())
        gender->setTitleColor(role(ThemeRole::onLightPrimary));
    if (auto line = topLineView.lock())
        line->setBackgroundColor(gfx::Color::clear());
    if (auto nav = navView.lock())
        nav->setBackgroundColor(gfx::Color::clear());
}

// Changes nothing in left-to-right languages, and sets the same values again when repeated, so
// themeSwitchChanged can call it freely.
void SettingsVC::applyLayoutDirection() {
    if (!isRightToLeftLanguage())
        return;
    for (const auto& label : {lblGeneral.lock(), lblSupport.lock(), lblMoreApps.lock()})
        if (label)
            label->setTextAlignment(gfx::TextAlignment::right);
    if (auto close = btnClose.lock())
        close->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::left);
}

void SettingsVC::themeSwitchChanged(bool isOn) {
    // The window is reached through the app delegate. Without one the method stops before storing
    // anything, so the stored theme and the visible one don't drift apart.
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(ui::Application::shared().delegate());
    if (!delegate)
        return;
    auto& keeper = GlobalKeeper::shared();
    // Records the user's first switch once, in memory and in the defaults; later switches skip the
    // write.
    if (!keeper.firstThemeChange) {
        keeper.firstThemeChange = true;
        core::UserDefaults::standard().set("firstThemeChange", true);
    }
    const auto theme = isOn ? ThemeTypes::DARK : ThemeTypes::LIGHT;
    // Stored before the window changes its style: that change can reach the rows'
    // traitCollectionDidChange, which sets the switch from this value and would turn it back if
    // the old theme were still here.
    ThemeChanger::shared().currentTheme = theme;
    keeper.currentTheme = std::string(toString(theme));
    // The defaults get the theme's name as text, the same string that GlobalKeeper holds, so the
    // two must be written together.
    core::UserDefaults::standard().set("currentTheme", *keeper.currentTheme);
    // The override on the window reaches the views inside it, so the other screens in this window
    // follow without a call of their own.
    if (delegate->window)
        delegate->window->setOverrideUserInterfaceStyle(isOn ? ui::UserInterfaceStyle::dark
                                                             : ui::UserInterfaceStyle::light);
    applyLayoutDirection();
    applyColors();
}

void SettingsVC::settingsItemTapped(SettingsList kind) {
    // Logs the tap, not its success: a share or web row whose address is unusable is still
    // recorded.
    auto log = [kind] {
        if (auto value = clickValue(kind))
            EventsModule::shared().log(EventName::settingClick, Parameters{{"btn", *value}}, 0, true);
    };
    const auto root = webRoot();
    switch (kind) {
    case SettingsList::theme:
    case SettingsList::appVersion:
        return;
    case SettingsList::share: shareApp(); break;
    case SettingsList::rate: rateApp(); break;
    case SettingsList::terms: openWebPage(root + "/terms.htm", "settings_terms_button"); break;
    case SettingsList::privacy: openWebPage(root + "/privacy_policy.htm", "settings_privacy_button"); break;
    case SettingsList::support: contactSupport(); break;
    case SettingsList::feedback: openFeedback(); break;
    case SettingsList::faq: openWebPage(root + "/faq.html", "FAQ"); break;
    // The rows for other apps log first and return on their own, as openPromotedApp may switch to
    // another app. The remaining rows act first and log after the switch.
    case SettingsList::crossOmbrelo:
        log();
        openPromotedApp(PromotedApp::ombrelo);
        return;
    case SettingsList::crossVestiro:
        log();
        openPromotedApp(PromotedApp::vestiro);
        return;
    case SettingsList::crossTavelo:
        log();
        openPromotedApp(PromotedApp::tavelo);
        return;
    }
    log();
}

// A share link that can't be parsed or has no scheme ends the tap quietly.
void SettingsVC::shareApp() {
    auto link = core::URL::parse(Settings::current().storeAndSupport.shareLink);
    if (!link || !link->scheme())
        return;
    auto sheet = std::make_shared<ui::ActivityViewController>(
        std::vector<ui::ActivityItem>{std::string("@Pictora"), link->absoluteString()});
    // A sheet shown as a popover needs a view to point from; the screen's own view serves as the
    // anchor.
    sheet->popoverPresentationController()->sourceView = view();
    ui::present(sharedController(), sheet, true);
}

void SettingsVC::rateApp() {
    // The itms-apps scheme leads to the store app instead of the browser. The id setting goes in
    // without its prefix: "123" gives "/app/id123".
    auto link = core::URL::parse("itms-apps://" + Settings::current().storeAndSupport.storeHost + "/app/id" +
                                 Settings::current().analytics.appleAppID);
    if (link)
        ui::Application::shared().open(*link);
}

void SettingsVC::openWebPage(const std::string& urlString, const std::string& titleKey) {
    // Web pages open in the desktop's browser.
    (void)titleKey;
    auto url = core::URL::parse(urlString);
    // Both parts are needed for a web address: with an empty site root, "/terms.htm" has neither
    // and nothing is opened.
    if (!url || !url->scheme() || !url->host())
        return;
    ui::Application::shared().open(*url);
}

std::optional<core::URL> SettingsVC::makeSupportMailURL(const std::string& address, const std::string& subject) {
    // The line breaks at the start leave room for the user's own words above the facts. Opening
    // the mailto address only prepares a draft, so the user can still edit or drop it.
    std::string body = "\n\n\nMDevic: " + deviceModelName();
    body += "\nAppVer: " + core::Bundle::main().infoString("CFBundleShortVersionString").value_or("");
    body += "\niosVer: " + QuorUtils::Environment::osVersion();
    body += "\nTimStap: " + core::Date::now().iso8601String();
    body += "\nLang: " + core::Locale::current().languageCode().value_or("");
    // Lines for ids appear only if there is a value, so their number varies from mail to mail. The
    // version and language lines are always present, if need be with nothing after the label.
    if (const auto& user = GlobalKeeper::shared().customUserId; user && !user->empty())
        body += "\nA: " + *user;
    auto& session = QuorVestiroCore::VestiroSessionKeeper::shared();
    if (auto photo = session.pCorrelationId.get())
        body += "\nD: " + *photo;
    if (auto video = session.vCorrelationId.get())
        body += "\nF: " + *video;
    if (auto model = trainedModelId())
        body += "\nH: " + *model;
    body += "\n-----------------------";
    // Spaces and line breaks can't stand in an address as they are: "a b" becomes "a%20b", and a
    // line break becomes "%0A". The mail address itself is inserted as it stands.
    auto encode = [](const std::string& text) {
        return core::addingPercentEncoding(text, core::URLCharacters::queryAllowed);
    };
    return core::URL::parse("mailto:" + address + "?subject=" + encode(subject) + "&body=" + encode(body));
}

// If the mail address can't be built, the tap has no visible effect.
void SettingsVC::contactSupport() {
    if (auto url = makeSupportMailURL(Settings::current().storeAndSupport.supportEmail, kSupportSubject))
        ui::Application::shared().open(*url);
}

void SettingsVC::openFeedback() {
    // The cast gives null both for a missing scene and for one with a different controller, so one
    // check covers the two cases.
    auto form = std::dynamic_pointer_cast<FeedbackVC>(ui::Storyboard::instantiate("Main", "FeedbackVC"));
    if (!form)
        return;
    form->modalPresentationStyle = ui::ModalPresentationStyle::popover;
    ui::present(sharedController(), form, true);
}

// Tries to open the app itself through its own URL scheme first, and turns to the promotion
// delegate only if no installed app answers to it.
void SettingsVC::openPromotedApp(PromotedApp app) {
    std::string link;
    switch (app) {
    case PromotedApp::tavelo: link = "Tavelo://"; break;
    case PromotedApp::vestiro: link = "Vestiro://"; break;
    case PromotedApp::ombrelo: link = "fb" + Settings::current().storeAndSupport.ombreloSocialAppId + "://"; break;
    }
    auto& application = ui::Application::shared();
    if (auto url = core::URL::parse(link); url && application.canOpenURL(*url)) {
        application.open(*url);
        return;
    }
    // The delegate is held weakly; if it is gone, the tap ends here without effect.
    if (auto delegate = promotionDelegate.lock())
        delegate->openApp(app);
}

// ---------------------------------------------------------------- registration

namespace {
// The store's product page, read from the store's web host.
void loadStorePage(const ui::StoreProductParameters& parameters, ui::StoreProductViewController::LoadCompletion done) {
    auto url = core::URL::parse("https://" + Settings::current().storeAndSupport.storeWebHost + "/app/id" +
                                parameters.itemIdentifier);
    // The scheme is fixed above, so only the host can be missing, as happens with an empty host
    // setting. Each path in this function calls done exactly once, so the store view isn't left
    // waiting.
    if (!url || !url->host()) {
        done(std::unexpected("no store page address"));
        return;
    }
    net::URLRequest request(*url, net::CachePolicy::useProtocolCachePolicy, 30);
    // The address is copied into the handler, because the local variable is gone by the time the
    // answer arrives.
    net::URLSession::shared().data(std::move(request), [done, url = *url](auto result) {
        if (!result || result->response.statusCode != 200) {
            // Without a result there is no status to report, so the text comes from the transport
            // error; otherwise the status code is named.
            done(std::unexpected(result ? "status " + std::to_string(result->response.statusCode)
                                        : result.error().description()));
            return;
        }
        auto page = core::stringFromData(result->data);
        std::string heading;
        auto open = page.find("<title>");
        auto close = page.find("</title>");
        // The opening tag has 7 characters, hence the offsets: with it at 0 and the closing tag at
        // 9, the title is the 2 characters from position 7. The test close > open keeps the length
        // from wrapping round when the tags come in the wrong order.
        if (open != std::string::npos && close != std::string::npos && close > open)
            heading = page.substr(open + 7, close - open - 7);
        // A page without a recognisable title still counts as loaded, with an empty heading.
        done(ui::StoreProductViewController::ProductPage{heading, url});
    });
}
} // namespace

// Call this before any of these screens is asked for. The names must match those passed to
// Storyboard::instantiate, such as "Main" and "FeedbackVC" in openFeedback.
void registerSettingsStoryboards() {
    ui::Storyboard::registerScene("SettingsVC", "SettingsVC", [] { return makeScreen<SettingsVC>(); });
    ui::Storyboard::registerScene("Main", "FeedbackVC", [] { return makeScreen<FeedbackVC>(); });
    ui::Storyboard::registerScene("ReviewDialogVC", "ReviewDialogVC",
                                  [] { return std::make_shared<ReviewDialogVC>(); });
    // Store product views load their page through loadStorePage from here on, until the loader is
    // cleared.
    ui::StoreProductViewController::setLoader(loadStorePage);
}

void unregisterSettingsStoryboards() {
    ui::Storyboard::unregister("SettingsVC");
    ui::Storyboard::unregister("ReviewDialogVC");
    // Clears the loader, so that later product views no longer call loadStorePage.
    ui::StoreProductViewController::setLoader(nullptr);
}

} // namespace Pictora
