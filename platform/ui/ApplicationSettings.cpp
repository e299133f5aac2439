/*
 * Keeps one process-wide list of access settings and builds from it a full-screen page of tappable
 * rows. The list is guarded by a mutex; the page copies it once while loading its view and works
 * on that copy from then on. A tap runs the setting's own action and then reads the state in force
 * again to move the tick, so the page stores no answer of its own. Presenting the page puts the
 * application in the background and closing it brings it back, so the two calls have to stay
 * paired.
 */
#include "ui/ApplicationSettings.hpp"

#include "core/Bundle.hpp"
#include "core/NotificationCenter.hpp"
#include "core/URL.hpp"
#include "ui/Application.hpp"
#include "ui/Permissions.hpp"
#include "ui/Presentation.hpp"
#include "ui/Topmost.hpp"
#include "ui/Resources.hpp"
#include "ui/SystemSettings.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"

#include <algorithm>
#include <mutex>

namespace ui {

namespace {

constexpr double kRowHeight = 44;
constexpr double kHeaderHeight = 40;
constexpr double kSide = 16;

// The order of the choices carries meaning: index 0 is allow and index 1 is refuse. The closures
// below return and compare these indices, so swapping the two strings would swap the answers too.
std::vector<ApplicationSetting> builtInSettings() {
    auto allowOrNot = [] { return std::vector<std::string>{localized("Allow"), localized("Don\u2019t Allow")}; };
    ApplicationSetting camera{"camera", localized("Camera"), allowOrNot(),
                              [] () -> std::optional<std::size_t> {
                                  // An undetermined status gives no index, which leaves both rows
                                  // without a tick. Restricted counts as refused, so it ticks row
                                  // 1.
                                  switch (Permissions::shared().status(PermissionKind::camera)) {
                                  case AuthorizationStatus::notDetermined: return std::nullopt;
                                  case AuthorizationStatus::authorized: return 0;
                                  case AuthorizationStatus::restricted:
                                  case AuthorizationStatus::denied: return 1;
                                  }
                                  return std::nullopt;
                              },
                              [](std::size_t choice) {
                                  Permissions::shared().setStatus(PermissionKind::camera, choice == 0 ? AuthorizationStatus::authorized
                                                                                                      : AuthorizationStatus::denied);
                              }};
    ApplicationSetting notifications{"notifications", localized("Notifications"), allowOrNot(),
                                     [] () -> std::optional<std::size_t> {
                                         switch (Permissions::shared().notificationStatus()) {
                                         case NotificationAuthorizationStatus::notDetermined: return std::nullopt;
                                         case NotificationAuthorizationStatus::denied: return 1;
                                         // Provisional and ephemeral grants show as allowed.
                                         // Tapping the Allow row in either state stores plain
                                         // authorized in its place.
                                         case NotificationAuthorizationStatus::authorized:
                                         case NotificationAuthorizationStatus::provisional:
                                         case NotificationAuthorizationStatus::ephemeral: return 0;
                                         }
                                         return std::nullopt;
                                     },
                                     [](std::size_t choice) {
                                         Permissions::shared().setNotificationStatus(
                                             choice == 0 ? NotificationAuthorizationStatus::authorized
                                                         : NotificationAuthorizationStatus::denied);
                                     }};
    return {std::move(camera), std::move(notifications)};
}

std::mutex settingsMutex;
// The static list is built on the first call, so the titles are localized then and not at program
// start. Callers hold settingsMutex for as long as they use the reference.
std::vector<ApplicationSetting>& settingsList() {
    static std::vector<ApplicationSetting> list = builtInSettings();
    return list;
}

}  // namespace

void addApplicationSetting(ApplicationSetting setting) {
    std::lock_guard lock(settingsMutex);
    auto& list = settingsList();
    auto same = std::ranges::find(list, setting.identifier, &ApplicationSetting::identifier);
    // A setting with a known identifier takes over the old one's position; a new one goes to the
    // front. Starting from camera, notifications, adding "a" and then "b" gives b, a, camera,
    // notifications.
    if (same != list.end())
        *same = std::move(setting);
    else
        list.insert(list.begin(), std::move(setting));
}

// Returns a copy made while the lock is held, so callers can iterate, and run the closures inside,
// without the mutex.
std::vector<ApplicationSetting> applicationSettings() {
    std::lock_guard lock(settingsMutex);
    return settingsList();
}

void ApplicationSettingsViewController::loadView() {
    settings_ = applicationSettings();
    auto root = View::make();
    root->setAccessibilityIdentifier("appSettings");
    root->setBackgroundColor(gfx::DynamicColor(gfx::Color::hex(0xF2F2F7), gfx::Color::hex(0x000000)));
    const gfx::DynamicColor text(gfx::Color::hex(0x111111), gfx::Color::hex(0xF2F2F2));
    const gfx::DynamicColor secondary(gfx::Color::hex(0x5C5C61), gfx::Color::hex(0xAEAEB2));
    const gfx::DynamicColor accent(gfx::Color::hex(0x0A6CDB), gfx::Color::hex(0x0A84FF));
    const gfx::DynamicColor rowColor(gfx::Color::hex(0xFFFFFF), gfx::Color::hex(0x1C1C1E));
    // The page owns its buttons and the buttons own their handlers. A strong pointer captured here
    // would close that circle and keep the page alive after it is dismissed.
    std::weak_ptr<ViewController> weak = sharedController();
    auto self = [weak] { return std::static_pointer_cast<ApplicationSettingsViewController>(weak.lock()); };

    auto title = View::make<Label>();
    title->setAccessibilityIdentifier("appSettingsTitle");
    title->setText(core::Bundle::main().infoString("CFBundleDisplayName").value_or(localized("Settings")));
    title->setFont(systemFont(17, gfx::FontWeight::semibold));
    title->setTextColor(text);
    title->setTextAlignment(gfx::TextAlignment::center);
    title_ = title;
    root->addSubview(title);

    done_ = View::make<Button>();
    done_->setAccessibilityIdentifier("appSettingsDone");
    done_->setTitle(localized("Done"));
    done_->setTitleColor(accent);
    done_->keyEquivalent = KeyCode::escape;
    done_->addTarget(ControlEvent::touchUpInside, [self] {
        if (auto page = self())
            page->done();
    });
    root->addSubview(done_);

    for (const auto& setting : settings_) {
        auto header = View::make<Label>();
        header->setAccessibilityIdentifier("appSettingsHeader." + setting.identifier);
        header->setText(setting.title);
        header->setFont(systemFont(13));
        header->setTextColor(secondary);
        headers_.push_back(header);
        root->addSubview(header);
        for (std::size_t choice = 0; choice < setting.choices.size(); ++choice) {
            auto row = View::make<Button>();
            row->setAccessibilityIdentifier("appSettings." + setting.identifier + "." + std::to_string(choice));
            row->setTitle(setting.choices[choice]);
            row->setTitleColor(text);
            row->setBackgroundColor(rowColor);
            row->setContentHorizontalAlignment(ContentHorizontalAlignment::left);
            // The right inset matches the tick's place in viewDidLayoutSubviews: 16 of margin plus
            // 24 of tick, so a long title ends before the tick.
            row->setContentEdgeInsets({0, kSide, 0, kSide + 24});
            auto tick = View::make<Label>();
            tick->setAccessibilityIdentifier("appSettingsTick");
            tick->setText("\u2713");
            tick->setFont(systemFont(17, gfx::FontWeight::semibold));
            tick->setTextColor(accent);
            tick->setTextAlignment(gfx::TextAlignment::center);
            row->addSubview(tick);
            // The handler carries the identifier and index by value and looks the setting up again
            // in choose, so it holds no reference into settings_.
            row->addTarget(ControlEvent::touchUpInside, [self, id = setting.identifier, choice] {
                if (auto page = self())
                    page->choose(id, choice);
            });
            // Rows are appended setting by setting, in choice order. The layout pass walks them
            // with a single cursor and depends on this order.
            rows_.push_back({setting.identifier, choice, row, tick});
            root->addSubview(row);
        }
    }
    setView(root);
    refresh();
}

void ApplicationSettingsViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    auto root = view();
    const auto bounds = root->bounds();
    const double top = std::max(20.0, root->safeAreaInsets().top);
    const auto doneSize = done_->intrinsicContentSize();
    done_->setFrame({{bounds.size.width - doneSize.width - kSide, top + (kRowHeight - doneSize.height) / 2}, doneSize});
    // The same margin is kept on both sides so that the title is centred on the page and clear of
    // Done. With a width of 390 and a Done button 50 wide, the margin is 82 and the title runs
    // from 82 to 308.
    title_->setFrame({{doneSize.width + 2 * kSide, top}, {bounds.size.width - 2 * (doneSize.width + 2 * kSide), kRowHeight}});
    double y = top + kRowHeight + 8;
    std::size_t next = 0;
    for (std::size_t s = 0; s < settings_.size(); ++s) {
        headers_[s]->setFrame({{kSide + 4, y}, {bounds.size.width - 2 * kSide, kHeaderHeight}});
        y += kHeaderHeight;
        // The cursor goes on from the previous setting and takes the run of rows with this
        // identifier. A setting without choices takes none and shows just its header.
        for (; next < rows_.size() && rows_[next].identifier == settings_[s].identifier; ++next) {
            // The row is one point shorter than its step, so the page's background shows between
            // rows as a dividing line.
            rows_[next].button->setFrame({{0, y}, {bounds.size.width, kRowHeight - 1}});
            rows_[next].tick->setFrame({{bounds.size.width - kSide - 24, 0}, {24, kRowHeight - 1}});
            y += kRowHeight;
        }
        y += 12;
    }
}

void ApplicationSettingsViewController::refresh() {
    for (const auto& setting : settings_) {
        // Asked once per setting and compared with each of its rows. An empty optional differs
        // from any index, so a setting with no answer, or with no current function, has its ticks
        // hidden.
        const auto current = setting.current ? setting.current() : std::nullopt;
        for (const auto& row : rows_)
            if (row.identifier == setting.identifier)
                row.tick->setHidden(current != row.choice);
    }
}

void ApplicationSettingsViewController::choose(const std::string& identifier, std::size_t choice) {
    // This is callable from outside with any values; an unknown identifier or an index past the
    // choices changes nothing.
    auto setting = std::ranges::find(settings_, identifier, &ApplicationSetting::identifier);
    if (setting == settings_.end() || choice >= setting->choices.size())
        return;
    // The action runs before refresh, which reads the state back. The tick therefore shows what
    // the setting reports, even if that is not the tapped row.
    if (setting->choose)
        setting->choose(choice);
    refresh();
}

void ApplicationSettingsViewController::done() {
    // Coming to the foreground is left to the completion handler of the dismissal and not done
    // right after asking for it.
    dismiss(sharedController(), true, [] {
        // Back from the settings: the application hears of the change as it comes to the foreground.
        core::lifecycle::enterForeground(true);
    });
}

std::shared_ptr<Button> ApplicationSettingsViewController::rowFor(const std::string& identifier, std::size_t choice) const {
    for (const auto& row : rows_)
        if (row.identifier == identifier && row.choice == choice)
            return row.button;
    return nullptr;
}

bool ApplicationSettingsViewController::isTicked(const std::string& identifier, std::size_t choice) const {
    for (const auto& row : rows_)
        if (row.identifier == identifier && row.choice == choice)
            return !row.tick->isHidden();
    return false;
}

bool presentApplicationSettings() {
    auto top = topmostController();
    if (!top)
        return false;
    auto page = std::make_shared<ApplicationSettingsViewController>();
    page->modalPresentationStyle = ModalPresentationStyle::fullScreen;
    // The application is sent to the background after the page was accepted. If presenting fails
    // there is no Done button to bring it back, so the lifecycle stays untouched.
    if (!present(top, page, true))
        return false;
    core::lifecycle::enterBackground();
    return true;
}

void registerApplicationSettingsPage(Application& application) {
    // The handler answers false both for a URL that names another settings page and when the page
    // could not be presented.
    application.registerScheme(kApplicationSettingsScheme, [](const core::URL& url) {
        return settingsPage(url) == SettingsPage::application && presentApplicationSettings();
    });
}

}  // namespace ui
