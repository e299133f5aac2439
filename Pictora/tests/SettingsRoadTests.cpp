// The settings screen, the feedback form, the review dialog and the share
// extension's hand-over as a user's run takes them: the bundled settings
// file, the local services server program and the application's own wiring.

#include "AlbumSupport.hpp"
#include "RoadSupport.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "Pictora/FaceTune/TuneToolManager.hpp"
#include "Pictora/Home/DashboardVC.hpp"
#include "Pictora/Settings/FeedbackVC.hpp"
#include "Pictora/Settings/ReviewDialogVC.hpp"
#include "Pictora/Settings/SettingsVC.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "PictoraShareExtension/ShareViewController.hpp"
#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "core/UserDefaults.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Permissions.hpp"
#include "ui/ScrollView.hpp"
#include "imagecache/ImageCache.hpp"
#include "imagecache/ImageDownloader.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "ui/Presentation.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/Switch.hpp"
#include "ui/controls/TextView.hpp"
#include "ui/testing/HostedWindow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Pictora;
using namespace std::chrono_literals;

namespace {

// Runs the application in a window on a manual clock, against a server program that each test
// starts for itself. The helpers move that clock, so a test must go through settle, advance or tap
// before it reads the outcome of queued work.
class SettingsRoadTest : public roadtest::WindowRoadTest {
protected:
    void SetUp() override {
        RoadTest::SetUp();
        // The shared library and tool manager live as long as the process, so they are reset here
        // to keep one test's state out of the next.
        photos::PhotoLibrary::resetShared();
        TuneToolManager::resetShared();
        answerFirstRun();
    }
    void TearDown() override {
        // Pictures still being cached are written before the folders go.
        imagecache::ImageDownloader::shared().cancelAllDownloads();
        // Clearing the disk cache serves as a barrier: its completion is awaited, then half a
        // second passes for work that was still on its way. Further rounds catch writes that were
        // queued during an earlier one. The flag is shared with the callback, so it stays valid
        // even if the callback runs after the wait has ended.
        for (int round = 0; round < 3; ++round) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            imagecache::ImageCache::shared().clearDisk([done] { *done = true; });
            clock.runUntil([done] { return done->load(); });
            clock.advance(0.5);
        }
        // The screens are released before the base class takes down what they were built on, and
        // the tool manager is reset last, when they can no longer reach for it.
        if (window_)
            window_->setRootViewController(nullptr);
        if (shareWindow_)
            shareWindow_->setRootViewController(nullptr);
        RoadTest::TearDown();
        TuneToolManager::resetShared();
    }

    std::shared_ptr<DashboardVC> launchToDashboard(const std::string& server) {
        // The settings are kept in the fixture because the tests build the links and texts they
        // expect from them.
        settings_ = startWithBundledSettings(server);
        return WindowRoadTest::launchToDashboard(settings_, [this] {
            // Links leave for the desktop; here they are only recorded.
            for (const char* scheme : {"http", "https", "mailto", "itms-apps"})
                ui::Application::shared().registerScheme(scheme, [](const core::URL&) { return true; });
            // The events as the module logs them, before they fan out to the services.
            Pictora::AnalyticsSink::setShared(sink);
        });
    }
    // Time moves in steps of 0.05 seconds, with queued blocks and a layout pass after each. Work
    // that starts further work, such as an animation whose end presents a screen, therefore gets
    // its turns within one call, which a single long jump would not give it.
    void settle(double seconds = 0.5) {
        for (double t = 0; t < seconds; t += 0.05) {
            clock.advance(0.05);
            clock.runUntilIdle();
            window_->layoutIfNeeded();
        }
    }
    // A finger's tap in the middle of the view, scrolled into sight first.
    void tap(const ui::View& view, const std::shared_ptr<ui::Window>& in = nullptr) {
        // The share extension has a window of its own; without an argument the tap goes to the
        // application's.
        auto window = in ? in : window_;
        window->layoutIfNeeded();
        // Climbs through all enclosing views, so nested scroll views are each moved if needed, the
        // innermost first.
        for (auto up = view.superview(); up; up = up->superview())
            if (auto* scroll = dynamic_cast<ui::ScrollView*>(up.get())) {
                // The view's frame is taken in the scroll view's content coordinates, the same
                // ones the offset uses, so both can be compared directly.
                auto inScroll = view.convert(view.bounds(), scroll);
                auto offset = scroll->contentOffset();
                if (inScroll.maxY() > offset.y + scroll->bounds().height() || inScroll.minY() < offset.y) {
                    // Aims to leave 100 points above the view, within the range the scroll view
                    // allows. A row starting at 900 asks for offset 800, but gets 650 if that is
                    // the largest offset.
                    double y = std::clamp(inScroll.minY() - 100, scroll->minimumContentOffset().y,
                                          scroll->maximumContentOffset().y);
                    scroll->setContentOffset({offset.x, y});
                    window->layoutIfNeeded();
                }
            }
        // Measured only after the scrolling, since the position in the window has changed by then.
        auto frame = view.convert(view.bounds(), nullptr);
        gfx::Point point{frame.midX(), frame.midY()};
        // One touch object serves both phases, so the window sees the same finger go down and come
        // up. Queued blocks run in between, as they would during a real tap.
        auto finger = std::make_shared<ui::Touch>();
        finger->windowLocation = finger->previousWindowLocation = point;
        for (auto phase : {ui::TouchPhase::began, ui::TouchPhase::ended}) {
            finger->phase = phase;
            ui::Event event;
            event.allTouches = {finger};
            event.timestamp = dispatch::uptime();
            finger->timestamp = event.timestamp;
            window->sendEvent(event);
            clock.runUntilIdle();
        }
        clock.advance(0.5);
        clock.runUntilIdle();
        window->layoutIfNeeded();
    }
    // The settings arrive inside a navigation controller, so the wait looks for that first and
    // then at its top screen. The result is null if the screen does not appear, and callers assert
    // on it before going on.
    std::shared_ptr<SettingsVC> openSettings(DashboardVC& home) {
        home.navBarSettingsTapped();
        std::shared_ptr<SettingsVC> screen;
        advance([&] {
            auto presented = std::dynamic_pointer_cast<ui::NavigationController>(home.presentedViewController());
            screen = presented ? std::dynamic_pointer_cast<SettingsVC>(presented->topViewController()) : nullptr;
            return screen != nullptr;
        });
        settle();
        return screen;
    }
    std::vector<std::string> opened() const { return ui::Application::shared().openedURLs(); }
    // Events leave through the global queue: a marker logged last has arrived
    // once everything logged before it has.
    void flushEvents() {
        // The sink keeps every event of the test, so markers add up: the second call has to wait
        // until two of them have arrived. Waiting for just one would end at once on the marker of
        // the first call.
        EventsModule::shared().log(EventName::mEvent, std::nullopt, 0, true);
        ++markers_;
        ASSERT_TRUE(clock.runUntil([&] {
            auto calls = sink->of("event");
            return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "mEvent"; }) >=
                   markers_;
        }));
        // The global queue runs its blocks side by side: let the others land too.
        clock.advance(0.2);
        clock.runUntilIdle();
    }
    long markers_ = 0;
    // Returns the clicks since the start of the test, not since the last call, in the order in
    // which they were recorded. Expected lists and sizes therefore grow as a test goes on.
    std::vector<std::string> clicks() {
        flushEvents();
        std::vector<std::string> out;
        for (const auto& call : sink->of("event"))
            if (call.name == "settingClick")
                out.push_back(call.parameters.at("btn").get<std::string>());
        return out;
    }
    std::size_t count(const std::string& event) {
        clock.runUntil([&] { return !sink->of("event").empty(); });
        std::size_t n = 0;
        for (const auto& call : sink->of("event"))
            n += call.name == event;
        return n;
    }
    // Reads back what the server has stored so far. A reply that does not parse gives a null
    // value, so a caller that polls has to check for an array before it counts entries.
    core::Json received(const std::string& server) {
        auto reply = get(server + "/feedback");
        auto json = core::parseJson(reply.body);
        return json ? *json : core::Json();
    }

    Pictora::Settings settings_;
    std::shared_ptr<ui::Window> shareWindow_;
};

// Arranged views that are not settings rows, or that have no identifier, are passed over. The rest
// keep their order on the screen, so a comparison checks both which rows exist and how they are
// sorted.
std::vector<SettingsList> rowsOf(const std::shared_ptr<ui::StackView>& stack) {
    std::vector<SettingsList> out;
    for (const auto& view : stack->arrangedSubviews())
        if (auto row = std::dynamic_pointer_cast<SettingsView>(view); row && row->listId)
            out.push_back(*row->listId);
    return out;
}

} // namespace

TEST_F(SettingsRoadTest, TheSettingsRowsActAndLogTheirClicks) {
    // Started before the application, because its address goes into the settings the launch uses.
    // The page links below are expected to begin with that address.
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    auto screen = openSettings(*home);
    ASSERT_TRUE(screen);
    EXPECT_EQ(count("settingOpen"), 1u);
    // Over the dashboard's bar too, as a modal screen.
    EXPECT_EQ(home->presentedViewController()->view()->frame(), window_->bounds());

    using L = SettingsList;
    EXPECT_EQ(rowsOf(screen->generalStackView.lock()),
              (std::vector{L::theme, L::share, L::rate, L::terms, L::privacy, L::appVersion}));
    EXPECT_EQ(rowsOf(screen->supportStackView.lock()), (std::vector{L::support, L::feedback, L::faq}));
    EXPECT_EQ(rowsOf(screen->moreAppStackView.lock()), (std::vector{L::crossOmbrelo, L::crossVestiro, L::crossTavelo}));
    EXPECT_FALSE(screen->viewTryOtherSection.lock()->isHidden());
    // The version row shows the version and no arrow; a section's last row has no divider.
    auto version = screen->row(L::appVersion);
    EXPECT_EQ(version->lblVersion.lock()->text(), settings_.shortVersion);
    EXPECT_FALSE(version->lblVersion.lock()->isHidden());
    EXPECT_TRUE(version->imgArrow.lock()->isHidden());
    EXPECT_TRUE(version->divider.lock()->isHidden());
    EXPECT_FALSE(screen->row(L::privacy)->divider.lock()->isHidden());
    EXPECT_TRUE(screen->row(L::faq)->divider.lock()->isHidden());
    EXPECT_FALSE(screen->row(L::crossVestiro)->viewIconContainer.lock()->isHidden());
    EXPECT_TRUE(screen->row(L::share)->viewIconContainer.lock()->isHidden());
    for (auto cross : {L::crossOmbrelo, L::crossVestiro, L::crossTavelo})
        EXPECT_FALSE(screen->row(cross)->imgIcon.lock()->image().empty()) << title(cross);
    saveScreenshot("settings.png");

    // Web pages open on the maker's site in the desktop's browser; the store
    // page and the support mail as links.
    tap(*screen->row(L::terms));
    tap(*screen->row(L::privacy));
    tap(*screen->row(L::faq));
    tap(*screen->row(L::rate));
    tap(*screen->row(L::support));
    // The links stand in the order of the taps, so index 0 is the terms and index 4 the support
    // mail.
    auto links = opened();
    ASSERT_EQ(links.size(), 5u);
    EXPECT_EQ(links[0], server.address + "/terms.htm");
    EXPECT_EQ(links[1], server.address + "/privacy_policy.htm");
    EXPECT_EQ(links[2], server.address + "/faq.html");
    EXPECT_EQ(links[3], "itms-apps://" + settings_.storeAndSupport.storeHost + "/app/id" + settings_.analytics.appleAppID);
    const auto& mail = links[4];
    EXPECT_TRUE(mail.starts_with("mailto:" + settings_.storeAndSupport.supportEmail +
                                 "?subject=Pictora%20iOS%20App%20Feedback&body=%0A%0A%0AMDevic:%20"))
        << mail;
    // The 6 is the length of "&body=", so decoding starts right behind it. If the text cannot be
    // decoded the body becomes empty, and the searches for the version and the installation then
    // fail.
    auto body = core::removingPercentEncoding(mail.substr(mail.find("&body=") + 6)).value_or("");
    EXPECT_NE(body.find("\nAppVer: " + settings_.shortVersion + "\niosVer: "), std::string::npos) << body;
    EXPECT_NE(body.find("\nA: " + *GlobalKeeper::shared().customUserId), std::string::npos) << "the installation";
    EXPECT_EQ(body.find("\nD: "), std::string::npos) << "no photo job yet";
    EXPECT_TRUE(body.ends_with("\n-----------------------")) << body;

    // Rows without an action log nothing.
    tap(*screen->row(L::appVersion));
    // Reading the clicks flushes the events first, so a late click from the version row would show
    // up as a sixth entry here.
    EXPECT_EQ(clicks(), (std::vector<std::string>{"terms", "privacy", "faq", "rate", "support"}));

    // Sharing offers the text and the link.
    tap(*screen->row(L::share));
    auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->activityItems().size(), 2u);
    EXPECT_EQ(std::get<std::string>(sheet->activityItems()[0]), "@Pictora");
    EXPECT_EQ(std::get<std::string>(sheet->activityItems()[1]), settings_.storeAndSupport.shareLink);
    // The sheet is closed again so that the settings screen is in front for the taps that follow.
    sheet->cancel();
    settle();

    // Switching the theme off stores the light theme and lights the window;
    // only the first change is marked.
    auto toggle = screen->row(L::theme)->btnSwitch.lock();
    // Any theme other than the light one shows as switched on, so the check does not depend on the
    // theme the application starts with.
    EXPECT_EQ(toggle->isOn(), ThemeChanger::shared().currentTheme != ThemeTypes::LIGHT);
    toggle->setOn(false);
    // The event is sent by hand after setOn, in place of the finger that would flip the switch.
    toggle->sendActions(ui::ControlEvent::valueChanged);
    EXPECT_EQ(core::UserDefaults::standard().string("currentTheme"), "LIGHT");
    EXPECT_EQ(ThemeChanger::shared().currentTheme, ThemeTypes::LIGHT);
    EXPECT_EQ(window_->traitCollection().userInterfaceStyle, ui::UserInterfaceStyle::light);
    EXPECT_TRUE(core::UserDefaults::standard().boolValue("firstThemeChange"));
    toggle->setOn(true);
    toggle->sendActions(ui::ControlEvent::valueChanged);
    EXPECT_EQ(core::UserDefaults::standard().string("currentTheme"), "DARK");
    EXPECT_EQ(window_->traitCollection().userInterfaceStyle, ui::UserInterfaceStyle::dark);
    // The six are the five links and the share; both theme changes lie between that share and this
    // count.
    EXPECT_EQ(clicks().size(), 6u) << "the theme switch logs no click";
    // The switch follows a theme changed elsewhere, at once while it shows.
    for (auto theme : {ThemeTypes::LIGHT, ThemeTypes::DARK}) {
        // The theme is changed past the switch here, so the switch can only be right if it listens
        // to the theme.
        ThemeChanger::shared().show(theme, *window_);
        settle();
        EXPECT_EQ(toggle->isOn(), theme == ThemeTypes::DARK);
    }

    // A promoted app that is not installed: its store page loads nowhere here
    // (no store web host answers), so the tap opens the store link.
    const auto before = opened().size();
    tap(*screen->row(L::crossVestiro));
    ASSERT_EQ(opened().size(), before + 1);
    EXPECT_EQ(opened().back(), "itms-apps://" + settings_.storeAndSupport.storeHost + "/app/id" +
                                   settings_.storeAndSupport.vestiroStoreId);
    // One that is installed opens itself.
    ui::Application::shared().registerScheme("tavelo", [](const core::URL&) { return true; });
    // The scheme was registered in lower case while the link is written with a capital; schemes
    // match without regard to case.
    tap(*screen->row(L::crossTavelo));
    EXPECT_EQ(opened().back(), "Tavelo://");
    // The click carries a general name and not that of the promoted app.
    EXPECT_EQ(clicks().back(), "cross");

    screen->btnCloseTapped();
    settle();
    EXPECT_EQ(home->presentedViewController(), nullptr);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(SettingsRoadTest, ARestrictedUserSeesNoMoreAppsSection) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    // The remote VPN check is on and a VPN is up.
    class WithVPN : public net::NetworkInterfaceProvider {
    public:
        // Both interfaces are up, running and addressed, so the tunnel is found beside an ordinary
        // connection that works as well.
        std::optional<std::vector<net::NetworkInterface>> interfaces() const override {
            net::NetworkInterface wired{"eth0"}, tunnel{"tun0"};
            wired.isUp = wired.isRunning = wired.hasAddress = true;
            tunnel.isUp = tunnel.isRunning = tunnel.hasAddress = true;
            return std::vector{wired, tunnel};
        }
    };
    // The provider and the flag are both in place before the settings open, since the screen is
    // checked as it first appears and is not asked to change later.
    net::setInterfaceProvider(std::make_shared<WithVPN>());
    QuorVestiroCore::VestiroSessionKeeper::shared().isVPNCheckEnabled.set(true);
    auto screen = openSettings(*home);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->viewTryOtherSection.lock()->isHidden());
    EXPECT_TRUE(rowsOf(screen->moreAppStackView.lock()).empty());
    // The support section keeps its three rows, so the restriction removes the promoted apps and
    // nothing there.
    EXPECT_EQ(rowsOf(screen->supportStackView.lock()).size(), 3u);
}

TEST_F(SettingsRoadTest, FeedbackFromTheSettingsReachesTheLocalServer) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    auto screen = openSettings(*home);
    ASSERT_TRUE(screen);
    tap(*screen->row(SettingsList::feedback));
    settle();
    auto form = std::dynamic_pointer_cast<FeedbackVC>(screen->presentedViewController());
    ASSERT_TRUE(form);
    EXPECT_EQ(clicks(), std::vector<std::string>{"feedback"});
    auto text = form->textView.lock();
    EXPECT_EQ(text->text(), "Please type here");

    // The placeholder sends nothing.
    form->btnSend.lock()->sendActions(ui::ControlEvent::touchUpInside);
    // The overlay has three answers: no value when none is up, an empty text for the spinner, and
    // otherwise the message on show. The checks below depend on telling the first two apart.
    EXPECT_FALSE(FormOverlay::shown(form->view()));
    EXPECT_FALSE(form->isSending());

    ASSERT_TRUE(text->becomeFirstResponder());
    EXPECT_EQ(text->text(), "") << "editing clears the placeholder";
    EXPECT_TRUE(text->insertText("More hair styles"));
    // Return closes the keyboard and adds no line.
    text->insertText("\n");
    EXPECT_EQ(text->text(), "More hair styles");
    EXPECT_FALSE(text->isFirstResponder());
    // Editing resumes with the typed text still there, as only the placeholder is cleared. The
    // next insertion goes behind it, which gives the full sentence the server is expected to hold.
    ASSERT_TRUE(text->becomeFirstResponder());
    EXPECT_TRUE(text->insertText(", please"));
    settle();
    saveScreenshot("feedback-form.png");

    form->btnSend.lock()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_EQ(FormOverlay::shown(form->view()), "") << "the spinner";
    // A second tap while the first runs sends nothing more.
    form->btnSend.lock()->sendActions(ui::ControlEvent::touchUpInside);
    core::Json arrived;
    // Waits for a stored report and for the spinner to go. The "x" stands in for a missing
    // overlay, so that only the spinner's empty text keeps the wait going. If the wait runs out
    // with the spinner still up, one stored report is enough to carry on.
    ASSERT_TRUE(advance([&] {
        arrived = received(server.address);
        return arrived.is_array() && !arrived.empty() && !FormOverlay::shown(form->view()).value_or("x").empty();
    }) || (arrived.is_array() && arrived.size() == 1u));
    // Long enough for the overlay to disappear, which is checked further down, and for a wrongly
    // sent second report to arrive before the reports are counted.
    settle(2.1);
    arrived = received(server.address);
    ASSERT_EQ(arrived.size(), 1u);
    const auto& fields = arrived[0]["fields"];
    EXPECT_EQ(fields["feedback"], "More hair styles, please");
    EXPECT_EQ(fields["platform"], "ios");
    EXPECT_EQ(fields["appVersion"], settings_.shortVersion);
    EXPECT_EQ(fields["package"], settings_.bundleIdentifier);
    EXPECT_EQ(fields["language"], "en");
    EXPECT_TRUE(fields.contains("device") && fields.contains("osVersion"));
    // The name is matched by exact case, and the spelling with a small s must be absent. A closing
    // Z marks the time as UTC.
    ASSERT_TRUE(fields.contains("timeStamp")) << fields.dump();
    EXPECT_TRUE(fields["timeStamp"].get<std::string>().ends_with("Z"));
    EXPECT_FALSE(fields.contains("timestamp"));

    EXPECT_FALSE(FormOverlay::shown(form->view()));
    EXPECT_TRUE(form->viewFeedback.lock()->isHidden());
    EXPECT_FALSE(form->viewResult.lock()->isHidden());
    EXPECT_EQ(form->lblTitle.lock()->text(), "Feedback & Suggestions");
    EXPECT_EQ(screen->presentedViewController(), form) << "the form stays until closed";
    form->btnCloseTapped();
    settle();
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

// In the desktop window, with the mouse and the keyboard: the theme switch
// turns the window at once for a click and for a drag of its knob; the
// feedback form's close shows, its title keeps one line, and after the
// thanks Escape closes it; a drag down from its top closes it too; the switch
// answers a click made as the form goes; Escape then closes the settings.
TEST_F(SettingsRoadTest, TheThemeSwitchAndTheFeedbackFormAnswerTheMouseAndTheKeyboard) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    auto screen = openSettings(*home);
    ASSERT_TRUE(screen);
    // The hosted window gets two callbacks: one runs queued blocks and lays the window out, the
    // other moves the manual clock. Mouse and keyboard input thus runs on the same time as the
    // rest of the test.
    auto hosted = ui::testing::HostedWindow::open(
        window_, {[this] {
                      clock.runUntilIdle();
                      window_->layoutIfNeeded();
                  },
                  [this](double seconds) { clock.advance(seconds); }});
    ASSERT_TRUE(hosted) << hosted.error();
    // Dereferenced twice: the first step takes the value out of the result, which could have held
    // an error, and the second follows the pointer to the window.
    auto& host = **hosted;
    auto frameOf = [](const ui::View& view) { return view.convert(view.bounds(), nullptr); };
    // Worked out anew at each call, so it should be called right before the click, when the view
    // is where it will be hit.
    auto centre = [&](const ui::View& view) {
        const auto f = frameOf(view);
        return gfx::Point{f.midX(), f.midY()};
    };
    auto style = [&] { return window_->traitCollection().userInterfaceStyle; };

    auto toggle = screen->row(SettingsList::theme)->btnSwitch.lock();
    ASSERT_TRUE(toggle);
    // Brings the switch to a known state whatever the theme was, so that the first click is sure
    // to mean dark to light.
    toggle->setOn(true);
    toggle->sendActions(ui::ControlEvent::valueChanged);
    settle();
    ASSERT_EQ(style(), ui::UserInterfaceStyle::dark);
    host.click(centre(*toggle));
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(style(), ui::UserInterfaceStyle::light) << "a click turns the window at once";
    EXPECT_EQ(core::UserDefaults::standard().string("currentTheme"), "LIGHT");
    // The knob dragged to the far side turns it on; dragged back, off; a drag
    // towards the side it already rests on changes nothing.
    const auto track = frameOf(*toggle);
    // Both points lie 8 points inside the track, so a drag begins on the resting knob and not on
    // the edge. The click above has left the switch off, with its knob at the start.
    const gfx::Point start{track.minX() + 8, track.midY()}, end{track.maxX() - 8, track.midY()};
    host.drag(start, end);
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(style(), ui::UserInterfaceStyle::dark);
    // Moves only 10 points, towards the side where the knob already rests. If the release were
    // taken for a click, the switch would turn off here.
    host.drag(end - gfx::Point{10, 0}, end);
    EXPECT_TRUE(toggle->isOn());
    host.drag(end, start);
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(style(), ui::UserInterfaceStyle::light);
    EXPECT_EQ(core::UserDefaults::standard().string("currentTheme"), "LIGHT");
    EXPECT_EQ(ThemeChanger::shared().currentTheme, ThemeTypes::LIGHT);

    // Each call presents the form and waits for it to come to rest. The result is null if
    // something else is presented, so it is asserted every time.
    auto openForm = [&] {
        screen->openFeedback();
        settle();
        return std::dynamic_pointer_cast<FeedbackVC>(screen->presentedViewController());
    };
    auto form = openForm();
    ASSERT_TRUE(form);
    auto title = form->lblTitle.lock();
    auto close = form->btnClose.lock();
    // With unlimited width the title measures as a single line. A wrapped title would be taller by
    // about a whole line, while a difference below one point is just rounding.
    auto oneLine = [&] {
        return std::abs(title->frame().height() - title->measure(std::numeric_limits<double>::infinity()).height) < 1;
    };
    EXPECT_TRUE(oneLine()) << title->frame().height();
    // Sent, the thanks show under the longer title, the close still there.
    auto text = form->textView.lock();
    ASSERT_TRUE(text->becomeFirstResponder());
    text->insertText("More hair styles");
    form->btnSend.lock()->sendActions(ui::ControlEvent::touchUpInside);
    // The reply comes from a separate program, so the test waits for the thanks to show and not
    // for a fixed time.
    ASSERT_TRUE(advance([&] { return !form->viewResult.lock()->isHidden(); }));
    settle();
    EXPECT_EQ(title->text(), "Feedback & Suggestions");
    EXPECT_TRUE(oneLine()) << title->frame().height();
    EXPECT_TRUE(ui::testing::Driver::isVisible(*close));
    EXPECT_TRUE(window_->bounds().contains(frameOf(*close)));
    host.key(ui::KeyCode::escape);
    settle();
    EXPECT_EQ(screen->presentedViewController(), nullptr) << "Escape closes the thanks";

    form = openForm();
    ASSERT_TRUE(form);
    const auto sheet = frameOf(*form->view());
    // Starts 12 points below the form's top edge and ends at 320, so the form is pulled down by
    // 308 points.
    host.drag({sheet.midX(), sheet.minY() + 12}, {sheet.midX(), sheet.minY() + 320}, 0.2, 8);
    settle();
    EXPECT_EQ(screen->presentedViewController(), nullptr) << "a drag down closes the form";
    form = openForm();
    ASSERT_TRUE(form);
    host.click(centre(*form->btnClose.lock()));
    // The theme switch clicked as the form slides away: the click is not lost.
    const bool wasOn = toggle->isOn();
    // A tenth of a second leaves the form still on its way out when the switch is clicked. The
    // outcome is compared with the state noted just before, so the check holds whichever way the
    // switch stood.
    clock.advance(0.1);
    host.click(centre(*toggle));
    settle();
    EXPECT_EQ(screen->presentedViewController(), nullptr) << "a click on the close closes the form";
    EXPECT_NE(toggle->isOn(), wasOn) << "the first click after the form closed was lost";
    EXPECT_EQ(style(), wasOn ? ui::UserInterfaceStyle::light : ui::UserInterfaceStyle::dark);
    host.key(ui::KeyCode::escape);
    settle();
    EXPECT_EQ(home->presentedViewController(), nullptr) << "Escape closes the settings";
}

TEST_F(SettingsRoadTest, AFeedbackThatCannotBeSentSaysSoAndKeepsTheText) {
    auto server = std::make_unique<devservertest::RunningDevserver>();
    auto home = launchToDashboard(server->address);
    ASSERT_TRUE(home);
    auto screen = openSettings(*home);
    ASSERT_TRUE(screen);
    screen->openFeedback();
    settle();
    auto form = std::dynamic_pointer_cast<FeedbackVC>(screen->presentedViewController());
    ASSERT_TRUE(form);
    auto text = form->textView.lock();
    ASSERT_TRUE(text->becomeFirstResponder());
    text->insertText("Lost words");
    // The server stops only now, because the launch needed it. The form is open and filled in by
    // then, and sending is the first thing to find nobody answering.
    EXPECT_EQ(server->stop(), 0);

    form->btnSend.lock()->sendActions(ui::ControlEvent::touchUpInside);
    // The form stops sending on failure as well, so this wait ends without a report having
    // arrived. The text stays and the thanks stay hidden, which lets the user try again.
    ASSERT_TRUE(advance([&] { return !form->isSending(); }));
    EXPECT_EQ(FormOverlay::shown(form->view()), "Not sent. Please try again.");
    EXPECT_EQ(text->text(), "Lost words");
    EXPECT_TRUE(form->viewResult.lock()->isHidden());
    // The message goes away by itself within this time, without a tap.
    settle(2.1);
    EXPECT_FALSE(FormOverlay::shown(form->view()));
}

TEST_F(SettingsRoadTest, TheReviewDialogOpensTheWriteReviewPageAndNotNowGoesOnWithTheTappedEntry) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    // A reshaping entry of the feed: routed, it opens the album.
    std::optional<PictoraFeedItem> entry;
    // The feed has to be loaded by the launch, as it is dereferenced unchecked. A section without
    // items counts as an empty list, and the test on entry keeps the first match.
    for (const auto& section : *RemoteConfigHelper::shared().homeFeedData->sections)
        for (const auto& item : section.items.value_or(std::vector<PictoraFeedItem>{}))
            if (!entry && item.deeplink && item.deeplink->path == PictoraPath::reShape)
                entry = item;
    ASSERT_TRUE(entry);

    // The entry is handed over with the dialog, because "not now" has to go on with it later.
    home->presentReviewDialog(*entry);
    settle();
    auto dialog = std::dynamic_pointer_cast<ReviewDialogVC>(home->presentedViewController());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->modalPresentationStyle, ui::ModalPresentationStyle::overCurrentContext);
    EXPECT_EQ(dialog->view()->frame(), window_->bounds()) << "the backdrop covers the dashboard's bar";
    EXPECT_EQ(dialog->imageViewHeightContraint.lock()->constant(), 128);
    auto buttons = dialog->stackButtons.lock()->arrangedSubviews();
    ASSERT_EQ(buttons.size(), 2u);
    // A radius of 26 is half the height of 52, so the ends of the button are full half circles.
    EXPECT_EQ(buttons[0]->frame().height(), 52);
    EXPECT_EQ(buttons[0]->layer()->cornerRadius(), 26);
    EXPECT_EQ(dialog->stackButtons.lock()->axis(), ui::LayoutAxis::vertical);
    saveScreenshot("review-dialog.png");

    // The first button writes a review and the second declines. After the first, the dialog is
    // still up and the navigation holds one screen, so the tapped entry has not been opened yet.
    std::dynamic_pointer_cast<ui::Control>(buttons[0])->sendActions(ui::ControlEvent::touchUpInside);
    settle();
    ASSERT_FALSE(opened().empty());
    EXPECT_EQ(opened().back(), "https://" + settings_.storeAndSupport.storeWebHost + "/app/id" +
                                   settings_.analytics.appleAppID + "?action=write-review");
    EXPECT_EQ(home->presentedViewController(), dialog) << "the dialog stays";
    EXPECT_EQ(navigation->viewControllers().size(), 1u);

    // Declining closes the dialog first and then follows the entry's link, which brings the album
    // to the top of the navigation.
    std::dynamic_pointer_cast<ui::Control>(buttons[1])->sendActions(ui::ControlEvent::touchUpInside);
    settle();
    EXPECT_EQ(home->presentedViewController(), nullptr);
    ASSERT_TRUE(advance([&] { return std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController()) != nullptr; }));
}

TEST_F(SettingsRoadTest, APictureSharedThroughTheExtensionOpensTheEditor) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);

    // Another application shares a JPEG file.
    auto picture = gfx::resampled(albumtest::portrait(600), 160, 160);
    auto file = dir_ / "shared.jpg";
    albumtest::writeJpeg(file, picture);
    ui::ExtensionItem item;
    // The text file stands first, so the extension has to pass over it and choose the picture.
    item.attachments = std::vector{ui::ItemProvider::forFile(dir_ / "notes.txt"), ui::ItemProvider::forFile(file)};
    auto context = std::make_shared<ui::ExtensionContext>(std::vector{item});
    auto extension = std::make_shared<PictoraShareExtension::ShareViewController>(settings_.bundleIdentifier);
    extension->extensionContext = context;
    // The window is kept in the fixture so that TearDown can release its screen even when an
    // assertion ends the test early.
    shareWindow_ = ui::Window::make(ui::Screen::main().bounds());
    shareWindow_->setRootViewController(extension);
    ASSERT_TRUE(advance([&] { return extension->selectedImageData().has_value(); }));
    // Read in binary mode so that no byte is altered. Comparing with the file shows that the
    // picture is taken over without being encoded again.
    std::ifstream in(file, std::ios::binary);
    core::Data bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(*extension->selectedImageData(), bytes) << "the file's own bytes";
    shareWindow_->layoutIfNeeded();
    EXPECT_FALSE(extension->photoImageView.lock()->isHidden());
    EXPECT_FALSE(extension->photoImageView.lock()->image().empty());

    // Edit opens the application's link, then completes the request.
    extension->editButton.lock()->sendActions(ui::ControlEvent::touchUpInside);
    std::shared_ptr<EditorVC> editor;
    // Looks at the application's own navigation and not at the extension, so the link has to have
    // travelled through the application's handling for the editor to appear.
    ASSERT_TRUE(advance([&] {
        editor = std::dynamic_pointer_cast<EditorVC>(navigation->topViewController());
        return editor != nullptr;
    }));
    EXPECT_TRUE(context->isCompleted());
    ASSERT_FALSE(opened().empty());
    const auto link = PictoraShareExtension::handOverLink(settings_.bundleIdentifier, bytes);
    // The picture travels inside the link, which makes it long. The application's record of opened
    // links keeps the first 2048 characters and adds the full size, so the expected text is cut
    // the same way.
    EXPECT_EQ(opened().back(), link.substr(0, 2048) + "... (" + std::to_string(link.size()) + " bytes)");
    const auto& shown = editor->viewModel()->sourceImage;
    // The width of 160 set at the start identifies the picture as the shared one.
    EXPECT_EQ(shown.pixelWidth(), 160);
}
