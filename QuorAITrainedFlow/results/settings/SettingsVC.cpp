/*
 * Builds the settings screen from code, handles its taps, and provides the page screen that its
 * terms, privacy and FAQ rows push. loadView makes rows whose tags carry their meaning;
 * viewDidLoad colours them, viewWillAppear fills in their titles, and a tap reads the tag back to
 * choose the action. Rows with a web address go to the page screen, which opens the address in the
 * browser and shows a note; the others share, mail, ask for feedback or open the store. The links
 * and store ids used for this sit in one mutex-guarded value that can be replaced at run time.
 */
#include "QuorAITrainedFlow/results/settings/SettingsVC.hpp"

#include "QuorAITrainedFlow/flow/ModuleBundle.hpp"
#include "QuorAITrainedFlow/results/ModuleArt.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"

#include "QuorUtils/Environment/Environment.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Views/QuorVestiroConstants.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include "core/Bundle.hpp"
#include "core/Date.hpp"
#include "core/Locale.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"

#include <mutex>

namespace QuorAITrainedFlow {

using namespace QuorVestiroCore;

namespace {

// Points per row. Each stack's height is this times its number of rows, and the stack divides it
// equally.
constexpr double kRowHeight = 54;
// Tags of the parts inside a row. They stay outside 1 to 7, the tags of the rows themselves, so a
// search by row tag cannot stop at a part.
constexpr int kTitleTag = 11;
constexpr int kArrowTag = 13;
constexpr int kLineTag = 14;

// The row's arrow in the secondary text colour of the appearance.
void showRowArrow(ui::ImageView& arrow) {
    // A missing icon gives an empty image, not a failure.
    arrow.setImage(moduleIcon("vestiro_settingsRightArrow").value_or(ui::Image()));
    arrow.setTintColor(namedColorOr("VestiroAppText1"));
}

// A function-local static is created on first use, and C++ makes that creation thread-safe, so
// links can be read or set from any thread at any time.
std::mutex& linksMutex() {
    static std::mutex mutex;
    return mutex;
}
// Returns a reference to the shared value, so callers must hold linksMutex for as long as they use
// it.
SettingsLinks& storedLinks() {
    static SettingsLinks links;
    return links;
}

// A row: title, arrow, separator and a control covering it.
class SettingsRowView : public ui::View {
public:
    std::string className() const override { return "SettingsRowView"; }
    void layoutSubviews() override {
        ui::View::layoutSubviews();
        const auto b = bounds();
        // The control carries no tag and lands in the default branch, which makes it cover the
        // row. In a row 300 wide and 54 high the title is 240 wide, the arrow sits at (264, 17)
        // and the line lies at y 53.
        for (const auto& sub : subviews()) {
            switch (sub->tag()) {
            case kTitleTag: sub->setFrame({16, 0, b.width() - 60, b.height()}); break;
            case kArrowTag: sub->setFrame({b.width() - 36, (b.height() - 20) / 2, 20, 20}); break;
            case kLineTag: sub->setFrame({16, b.height() - 1, b.width() - 32, 1}); break;
            default: sub->setFrame(b); break;
            }
        }
    }
};

} // namespace

// Hands out a copy made under the lock, so the caller can read it without holding anything and
// keeps one consistent set even if configure runs meanwhile.
SettingsLinks SettingsLinks::current() {
    std::lock_guard lock(linksMutex());
    return storedLinks();
}

void SettingsLinks::configure(SettingsLinks links) {
    std::lock_guard lock(linksMutex());
    storedLinks() = std::move(links);
}

// Row tags run from 1 to 7. Anything else gives no row, including the 0 that stands for a missing
// parent in generalActionTapped.
std::optional<SettingsRow> settingsRow(int tag) {
    if (tag < 1 || tag > 7)
        return std::nullopt;
    return static_cast<SettingsRow>(tag);
}

// These are lookup keys for the localized texts, so they must stay exactly as written, including
// the space at the end of the rating key.
std::string titleKey(SettingsRow row) {
    switch (row) {
    case SettingsRow::share: return "settings.share.title";
    case SettingsRow::rate: return "Rate on the App Store ";
    case SettingsRow::terms: return "Terms";
    case SettingsRow::privacy: return "Privacy";
    case SettingsRow::support: return "Support";
    case SettingsRow::feedback: return "Feedback & Suggestions";
    case SettingsRow::faq: return "FAQ";
    }
    return "";
}

// Gives an address only for the rows that open a page, and generalActionTapped uses that to tell
// the two kinds apart. A configured address comes before the built-in one.
std::optional<core::URL> webPage(SettingsRow row) {
    const auto config = QuorVestiroCore::QuorVestiroCore::shared().config();
    const auto constants = config ? config->constants : std::nullopt;
    std::optional<std::string> address;
    switch (row) {
    case SettingsRow::terms:
        address = constants && constants->termsUrl ? *constants->termsUrl : QuorVestiroConstants::Urls::terms();
        break;
    case SettingsRow::privacy:
        address = constants && constants->privacyUrl ? *constants->privacyUrl : QuorVestiroConstants::Urls::privacyPolicy();
        break;
    case SettingsRow::faq:
        address = constants && constants->faqUrl ? *constants->faqUrl : QuorVestiroConstants::Urls::faq();
        break;
    default: return std::nullopt;
    }
    // Each case that gets this far has set `address`, so it can be read directly. One that doesn't
    // parse or has no scheme counts as no page.
    auto url = core::URL::parse(*address);
    if (!url || !url->scheme() || url->scheme()->empty())
        return std::nullopt;
    return url;
}

// ---------------------------------------------------------------- settings screen

std::weak_ptr<SettingsVC> SettingsVC::weakSelf() { return std::static_pointer_cast<SettingsVC>(sharedController()); }

// Only builds the tree and keeps references; colours, titles and frames come in later callbacks.
// Button actions capture the controller weakly, since the controller owns the view, which owns the
// buttons and their closures.
void SettingsVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();
    auto title = makeNamedLabel("lblTitle", 17, gfx::FontWeight::semibold);
    title->setTextAlignment(gfx::TextAlignment::center);
    title->setText(coreLocalized("Settings"));
    auto close = QuorVestiroCore::makeBackButton("btnClose");
    close->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnCloseClicked();
    });
    auto makeStack = [&](const char* identifier, std::initializer_list<SettingsRow> rows) {
        auto stack = ui::StackView::make({});
        stack->setAccessibilityIdentifier(identifier);
        stack->setAxis(ui::LayoutAxis::vertical);
        stack->setDistribution(ui::StackViewDistribution::fillEqually);
        stack->setClipsToBounds(true);
        stack->layer()->setCornerRadius(14);
        for (auto kind : rows) {
            auto row = ui::View::make<SettingsRowView>();
            // The row's tag is its identity: generalActionTapped reads it from the tapped
            // control's parent, and viewWillAppear finds the row by it.
            row->setTag(static_cast<int>(kind));
            row->setAccessibilityIdentifier("settings.row." + std::to_string(static_cast<int>(kind)));
            // The label starts without text; viewWillAppear sets it.
            auto label = makeNamedLabel("", 15, gfx::FontWeight::medium);
            label->setTag(kTitleTag);
            auto arrow = ui::View::make<ui::ImageView>();
            arrow->setTag(kArrowTag);
            arrow->setContentMode(ui::ContentMode::scaleAspectFit);
            auto line = ui::View::make();
            line->setTag(kLineTag);
            auto control = ui::View::make<ui::Button>(ui::ButtonType::custom);
            // The button owns this closure, so a strong reference to the button in it would be a
            // cycle that keeps both alive.
            std::weak_ptr<ui::Button> sender = control;
            control->addTarget(ui::ControlEvent::touchUpInside, [weak, sender] {
                auto self = weak.lock();
                auto button = sender.lock();
                if (self && button)
                    self->generalActionTapped(*button);
            });
            row->addSubview(label);
            row->addSubview(arrow);
            row->addSubview(line);
            // Added last so that it lies above the other parts and takes taps anywhere on the row.
            row->addSubview(control);
            stack->addArrangedSubview(row);
        }
        return stack;
    };
    // viewWillAppear looks for tags 1 to 4 in this stack and 5 to 7 in the next, so moving a row
    // between the stacks means changing those ranges too.
    auto general = makeStack("generalStackView", {SettingsRow::share, SettingsRow::rate, SettingsRow::terms, SettingsRow::privacy});
    auto general2 = makeStack("generalStackView2", {SettingsRow::support, SettingsRow::feedback, SettingsRow::faq});
    auto apps = ui::View::make();
    apps->setAccessibilityIdentifier("viewApps");
    // appsActionTapped maps these tags to store ids. They overlap with the tags of row parts
    // without harm, because row lookups search only the two stacks.
    for (auto [tag, name] : {std::pair{11, "Tavelo"}, std::pair{12, "Pictora"}, std::pair{13, "Ombrelo"}}) {
        auto button = ui::View::make<ui::Button>(ui::ButtonType::custom);
        button->setTag(tag);
        button->setAccessibilityIdentifier("settings.app." + std::to_string(tag));
        button->setTitle(std::string(name));
        button->titleLabel()->setFont(gfx::Font::system(13, gfx::FontWeight::semibold));
        button->layer()->setCornerRadius(12);
        button->addTarget(ui::ControlEvent::touchUpInside, [weak, tag] {
            if (auto self = weak.lock())
                self->appsActionTapped(tag);
        });
        apps->addSubview(button);
    }
    auto version = makeNamedLabel("lblVersion", 13);
    version->setTextAlignment(gfx::TextAlignment::center);
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{title, close, general, general2, apps, version})
        root->addSubview(v);
    // The members are weak references; the root view owns the subviews, and the methods that use
    // them lock each one first.
    lblTitle = title;
    btnClose = close;
    generalStackView = general;
    generalStackView2 = general2;
    lblVersion = version;
    appsView_ = apps;
    setView(root);
}

// Stacks the sections downwards with a running y, so a section that is gone leaves no gap. With a
// width of 375 and a top inset of 20, the first stack starts at 90 and is 216 high, the second
// starts at 326, the app buttons at 508 and the version at 576.
void SettingsVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    auto root = view();
    const auto b = root->bounds();
    const double W = b.width(), top = root->safeAreaInsets().top;
    if (auto title = lblTitle.lock())
        title->setFrame({64, top + 6, W - 128, 44});
    if (auto close = btnClose.lock())
        close->setFrame({W - 52, top + 6, 44, 44});
    double y = top + 70;
    for (const auto& weak : {generalStackView, generalStackView2}) {
        if (auto stack = weak.lock()) {
            const double h = kRowHeight * static_cast<double>(stack->arrangedSubviews().size());
            stack->setFrame({16, y, W - 32, h});
            y += h + 20;
        }
    }
    if (auto apps = appsView_.lock()) {
        apps->setFrame({16, y, W - 32, 48});
        // Two gaps of 10 are taken off before dividing by three, so the buttons fill the container
        // exactly. The division assumes the three buttons made in loadView.
        const double w = (W - 32 - 20) / 3;
        int i = 0;
        for (const auto& button : apps->subviews())
            button->setFrame({(w + 10) * i++, 0, w, 48});
        y += 68;
    }
    if (auto version = lblVersion.lock())
        version->setFrame({16, y, W - 32, 20});
}

// Sets the colours and the version text once, after loadView has built the tree. Row titles are
// left to viewWillAppear.
void SettingsVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    view()->setBackgroundColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
    if (auto title = lblTitle.lock())
        title->setTextColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
    if (auto close = btnClose.lock())
        showIconOnPlate(*close, "vestiro_closeMark", namedColorOr("VestiroItemPlaceholderBg"), namedColorOr("VestiroAppText1"));
    for (const auto& weak : {generalStackView, generalStackView2}) {
        auto stack = weak.lock();
        if (!stack)
            continue;
        stack->setBackgroundColor(namedColorOr("VestiroSectionBgColor"));
        for (const auto& row : stack->arrangedSubviews()) {
            for (const auto& sub : row->subviews()) {
                // Type and tag must both match, so the control, which is neither label nor image
                // and has no tag, passes through all branches unchanged.
                if (auto label = std::dynamic_pointer_cast<ui::Label>(sub); label && sub->tag() == kTitleTag)
                    label->setTextColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
                else if (auto arrow = std::dynamic_pointer_cast<ui::ImageView>(sub); arrow && sub->tag() == kArrowTag)
                    showRowArrow(*arrow);
                else if (sub->tag() == kLineTag)
                    sub->setBackgroundColor(namedColorOr("VestiroSettingsLineColor"));
            }
        }
    }
    if (auto apps = appsView_.lock())
        for (const auto& button : apps->subviews()) {
            button->setBackgroundColor(namedColorOr("VestiroSectionBgColor"));
            if (auto b = std::dynamic_pointer_cast<ui::Button>(button))
                b->setTitleColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
        }
    if (auto version = lblVersion.lock()) {
        version->setTextColor(namedColorOr("VestiroAppText1", gfx::Color::black()));
        std::string text = coreLocalized("Version %1$s");
        const std::string value = core::Bundle::main().infoString("CFBundleShortVersionString").value_or("");
        // Replaces each placeholder, 4 characters long, and searches on after the inserted value,
        // so a value that held the placeholder itself could not loop forever. "Version %1$s" with
        // "2.1" is replaced at 8, and the search goes on from 11. A missing version leaves the
        // place empty.
        for (auto at = text.find("%1$s"); at != std::string::npos; at = text.find("%1$s", at + value.size()))
            text.replace(at, 4, value);
        version->setText(text);
    }
}

// Titles and arrows are set again on each appearance, not just on load, so they are looked up
// afresh whenever the screen returns.
void SettingsVC::viewWillAppear(bool animated) {
    VestiroBaseVC::viewWillAppear(animated);
    if (auto nav = navigationController())
        nav->setNavigationBarHidden(true, animated);
    auto titleRows = [](const std::shared_ptr<ui::StackView>& stack, int from, int to) {
        if (!stack)
            return;
        for (int tag = from; tag <= to; ++tag) {
            // The search may answer with the stack itself, which is not a row, so that result is
            // skipped along with a missing one.
            auto row = stack->viewWithTag(tag);
            if (!row || row == stack)
                continue;
            std::shared_ptr<ui::Label> label;
            std::shared_ptr<ui::ImageView> arrow;
            for (const auto& sub : row->subviews()) {
                // The first part with a matching tag is kept. A row lacking either its label or
                // its arrow is left untouched below.
                if (sub->tag() == kTitleTag && !label)
                    label = std::dynamic_pointer_cast<ui::Label>(sub);
                if (sub->tag() == kArrowTag && !arrow)
                    arrow = std::dynamic_pointer_cast<ui::ImageView>(sub);
            }
            if (!label || !arrow)
                continue;
            showRowArrow(*arrow);
            label->setText(coreLocalized(titleKey(static_cast<SettingsRow>(tag))));
        }
    };
    titleRows(generalStackView.lock(), 1, 4);
    titleRows(generalStackView2.lock(), 5, 7);
}

void SettingsVC::viewDidAppear(bool animated) {
    VestiroBaseVC::viewDidAppear(animated);
    // Logged on each appearance, not once per loaded screen.
    VestiroEventsKeeper::shared().logEvent(EventName::settingsOpen);
}

// Inside a navigation controller that controller is dismissed, which takes the whole stack with
// it; otherwise the screen dismisses itself.
void SettingsVC::btnCloseClicked() {
    auto nav = navigationController();
    if (nav)
        ui::dismiss(nav->sharedController(), true);
    else
        ui::dismiss(sharedController(), true);
}

// The sender is the control covering the row, so the tag comes from its parent. A sender without a
// parent, or with one whose tag is outside 1 to 7, does nothing.
void SettingsVC::generalActionTapped(const ui::View& sender) {
    auto parent = sender.superview();
    auto row = settingsRow(parent ? parent->tag() : 0);
    if (!row)
        return;
    auto& events = VestiroEventsKeeper::shared();
    // Page rows are dealt with first and return, so the switch below is for rows that have no
    // address.
    if (auto page = webPage(*row)) {
        const std::string title = coreLocalized(titleKey(*row));
        events.logEvent(EventName::settingClick, EventParameters{{"ref", title}});
        auto input = std::make_shared<SettingsWebVMData>();
        input->title = title;
        input->url = *page;
        // Depends on registerSettingsScenes having run, because the screen is made by its scene
        // name. If that gives no page screen, the tap has been logged but nothing is shown.
        auto web = std::dynamic_pointer_cast<SettingsWebVC>(ui::Storyboard::instantiate(kHistoryStoryboard, "SettingsWebVC"));
        if (!web)
            return;
        // Must be set before the push: SettingsWebVC reads it in viewDidLoad, and data that
        // arrived later would leave the page empty.
        web->data = input;
        if (auto nav = navigationController())
            nav->pushViewController(web, true);
        return;
    }
    auto& application = ui::Application::shared();
    switch (*row) {
    case SettingsRow::share: {
        const auto link = SettingsLinks::current().shareLink;
        // Parsing serves only as a check that the link is usable; the sheet gets the text of the
        // link together with the message.
        if (!core::URL::parse(link))
            return;
        auto sheet = std::make_shared<ui::ActivityViewController>(
            std::vector<ui::ActivityItem>{coreLocalized("settings.share.message"), link});
        sheet->completionWithItemsHandler = [](auto, bool, auto) {};
        ui::present(sharedController(), sheet, true);
        break;
    }
    case SettingsRow::rate: {
        events.logEvent(EventName::settingClick, EventParameters{{"ref", "rate"}});
        const auto config = QuorVestiroCore::QuorVestiroCore::shared().config();
        // The tap is logged either way, but the store opens only if the configuration names an app
        // id.
        if (config && config->app_id)
            openStorePage(*config->app_id);
        break;
    }
    case SettingsRow::support:
        events.logEvent(EventName::settingClick, EventParameters{{"ref", "support"}});
        if (auto mail = supportMailURL())
            application.open(*mail);
        break;
    case SettingsRow::feedback: {
        events.logEvent(EventName::settingClick, EventParameters{{"ref", "feedback"}});
        // The profile may be absent, and then feedback opens without a model id.
        const auto& profile = AITrainedFlowKeeper::shared().vestiroAIProfile();
        QuorVestiroCore::QuorVestiroCore::shared().showFeedback(sharedController(),
                                                                profile ? profile->modelId : std::nullopt);
        break;
    }
    // Reached by terms, privacy and FAQ when webPage found no usable address; the tap then has no
    // effect.
    default: break;
    }
}

// Takes one copy of the links and picks the store id by the tag given in loadView. An unknown tag
// returns before anything is logged, so `ref` is set by the time it is used.
void SettingsVC::appsActionTapped(int tag) {
    const auto links = SettingsLinks::current();
    const char* ref = nullptr;
    std::string storeId;
    switch (tag) {
    case 11: ref = "tavelo"; storeId = links.taveloStoreId; break;
    case 12: ref = "pictora"; storeId = links.pictoraStoreId; break;
    case 13: ref = "ombrelo"; storeId = links.ombreloStoreId; break;
    default: return;
    }
    VestiroEventsKeeper::shared().logEvent(EventName::settingClick, EventParameters{{"ref", ref}});
    openStorePage(storeId);
}

// The id is joined to the path, so 123 ends as "/app/id123". An address that does not parse opens
// nothing.
void SettingsVC::openStorePage(const std::string& storeId) {
    if (auto url = core::URL::parse("itms-apps://" + SettingsLinks::current().storeHost + "/app/id" + storeId))
        ui::Application::shared().open(*url);
}

// The blank lines at the top leave room for the person's own text above the details. The version
// and language labels are written even without a value, while the user, photo, video and model
// lines appear only when there is something to put in them.
std::string SettingsVC::supportMailBody(const std::string& userId) {
    std::string body = "\n\n\nMDevic: " + QuorUtils::UIDevice::modelName();
    if (auto version = core::Bundle::main().infoString("CFBundleShortVersionString"))
        body += "\nAppVer: " + *version;
    else
        body += "\nAppVer: ";
    body += "\niosVer: " + QuorUtils::Environment::osVersion();
    body += "\nTimStap: " + core::Date::now().iso8601String();
    body += "\nLang: " + core::Locale::current().languageCode().value_or("");
    if (!userId.empty())
        body += "\nA: " + userId;
    auto& session = VestiroSessionKeeper::shared();
    if (auto photo = session.pCorrelationId.get())
        body += "\nD: " + *photo;
    if (auto video = session.vCorrelationId.get())
        body += "\nF: " + *video;
    if (const auto& profile = AITrainedFlowKeeper::shared().vestiroAIProfile(); profile && profile->modelId)
        body += "\nH: " + *profile->modelId;
    body += "\n-----------------------";
    return body;
}

std::optional<core::URL> SettingsVC::supportMailURL() {
    // Subject and body are free text with spaces and line breaks, which a URL cannot hold as they
    // are; a line break becomes %0A, for example.
    auto encode = [](const std::string& text) { return core::addingPercentEncoding(text, core::URLCharacters::queryAllowed); };
    return core::URL::parse("mailto:" + SettingsLinks::current().supportEmail + "?subject=" + encode(kSupportSubject) +
                            "&body=" + encode(supportMailBody(installationUserId())));
}

// ---------------------------------------------------------------- web page

void SettingsWebView::didMake() {
    ui::View::didMake();
    auto note = makeNamedLabel("webView.note", 15, gfx::FontWeight::medium);
    note->setTextAlignment(gfx::TextAlignment::center);
    // Zero lifts the limit on lines, so a longer translation wraps and is not cut to a single
    // line.
    note->setNumberOfLines(0);
    auto address = makeNamedLabel("webView.address", 13);
    address->setTextAlignment(gfx::TextAlignment::center);
    address->setNumberOfLines(0);
    addSubview(note);
    addSubview(address);
    // The view hierarchy owns both labels; layoutSubviews and load lock these references before
    // use.
    note_ = note;
    address_ = address;
}

// The address starts 8 points below the note: in a view 600 high the note takes 180 to 228 and the
// address begins at 236.
void SettingsWebView::layoutSubviews() {
    ui::View::layoutSubviews();
    const auto b = bounds();
    if (auto note = note_.lock())
        note->setFrame({24, b.height() * 0.3, b.width() - 48, 48});
    if (auto address = address_.lock())
        address->setFrame({24, b.height() * 0.3 + 56, b.width() - 48, 40});
}

// The page is not drawn here. The address goes to the system to open, and this view only says so
// and shows which address it was. The second argument is unnamed and has no effect.
void SettingsWebView::load(const core::URL& url, double) {
    loaded_ = url;
    ui::Application::shared().open(url);
    if (auto note = note_.lock()) {
        note->setText(coreLocalized("The page opened in your browser."));
        note->setTextColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
    }
    if (auto address = address_.lock()) {
        address->setText(url.absoluteString());
        address->setTextColor(namedColorOr("VestiroAppText1", gfx::Color::black()));
    }
}

void SettingsWebVC::loadView() {
    auto root = ui::View::make();
    // Weak for the same reason as on the settings screen: the button's closure is owned, through
    // the view, by this controller.
    std::weak_ptr<SettingsWebVC> weak = std::static_pointer_cast<SettingsWebVC>(sharedController());
    auto back = QuorVestiroCore::makeBackButton("btnBack");
    back->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnCloseTapped();
    });
    auto title = makeNamedLabel("lblTitle", 17, gfx::FontWeight::semibold);
    title->setTextAlignment(gfx::TextAlignment::center);
    auto page = ui::View::make<SettingsWebView>();
    page->setAccessibilityIdentifier("webView");
    root->addSubview(back);
    root->addSubview(title);
    root->addSubview(page);
    btnBack = back;
    lblTitle = title;
    webView = page;
    setView(root);
}

void SettingsWebVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    auto root = view();
    const auto b = root->bounds();
    const double top = root->safeAreaInsets().top;
    if (auto back = btnBack.lock())
        back->setFrame({8, top + 6, 44, 44});
    if (auto title = lblTitle.lock())
        title->setFrame({64, top + 6, b.width() - 128, 44});
    // The page takes what is left below the header. The height is held at zero or more, so a view
    // 60 high with a top inset of 20 gives 0, not -16.
    if (auto page = webView.lock())
        page->setFrame({0, top + 56, b.width(), std::max(0.0, b.height() - top - 56)});
}

void SettingsWebVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    view()->setBackgroundColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
    if (auto title = lblTitle.lock())
        title->setTextColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
    if (auto back = btnBack.lock())
        showBackArrow(*back);
    // The caller has to have set `data` by now. Without it, or with data of another type, the
    // screen keeps its colours and back button but shows neither title nor page.
    auto input = std::dynamic_pointer_cast<SettingsWebVMData>(data);
    if (!input)
        return;
    if (auto title = lblTitle.lock())
        title->setText(input->title);
    // The title above is set even when there is no address to load.
    if (auto page = webView.lock(); page && input->url)
        page->load(*input->url, 60);
}

// Goes back to the bottom screen of the navigation stack, however many were pushed, and does
// nothing outside a navigation controller.
void SettingsWebVC::btnCloseTapped() {
    if (auto nav = navigationController())
        nav->popToRootViewController(true);
}

// Has to run before either screen is asked for by name. Each factory makes a new controller per
// call, so no state carries over from one opening to the next.
void registerSettingsScenes() {
    ui::Storyboard::registerScene(kHistoryStoryboard, "SettingsVC", [] { return std::make_shared<SettingsVC>(); });
    ui::Storyboard::registerScene(kHistoryStoryboard, "SettingsWebVC", [] { return std::make_shared<SettingsWebVC>(); });
}

} // namespace QuorAITrainedFlow
