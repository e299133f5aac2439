/*
 * Drives whole screens through a driver with a clock of its own: a test shows a controller, taps
 * or drags, advances time and looks at the outcome. Page writes its lifecycle calls into a shared
 * journal, and take() hands them over and empties it, so an expected list covers just the calls
 * since the last emptying. Animated changes record their first calls at once and the rest after
 * the clock has run the animation out. Openers, savers, registries and the environment belong to
 * the process, so tests that replace them also put them back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "core/FileLocations.hpp"
#include "core/testing/ResidentMemory.hpp"
#include "core/testing/TempDir.hpp"
#include "gfx/Codec.hpp"
#include "ui/AlertController.hpp"
#include "ui/DesktopOpen.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "ui/testing/Driver.hpp"

#include <malloc.h>

using namespace ui;

namespace {

// Holds the calls of the pages in the order they happen, across controllers. Entries can be left
// over from an earlier test, so the tests that compare the journal clear it first.
std::vector<std::string> journal;

class Page : public ViewController {
public:
    // The title is taken from name_ because name has already been moved from.
    Page(std::string name, gfx::Color color) : name_(std::move(name)), color_(color) { setTitle(name_); }
    void viewDidLoad() override {
        journal.push_back(name_ + ".load");
        view()->setBackgroundColor(color_);
        auto label = std::make_shared<Label>();
        label->setText(name_);
        label->setFrame({20, 20, 200, 30});
        view()->addSubview(label);
    }
    void viewWillAppear(bool) override { journal.push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { journal.push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { journal.push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { journal.push_back(name_ + ".didDisappear"); }
    // A null parent means the page has left its container, which is recorded under a name of its
    // own.
    void didMoveToParent(ViewController* parent) override { journal.push_back(name_ + (parent ? ".didMove" : ".didMoveNil")); }

private:
    std::string name_;
    gfx::Color color_;
};

std::shared_ptr<Page> page(const std::string& name, gfx::Color color = gfx::Color::whiteColor()) {
    return std::make_shared<Page>(name, color);
}

std::vector<std::string> take() {
    auto out = std::move(journal);
    journal.clear();
    return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(Navigation, PushAndPopCallTheLifecycleInThePlatformsOrder) {
    journal.clear();
    ui::testing::Driver driver;
    auto a = page("A", gfx::Color::hex(0xFFF3E0));
    auto nav = std::make_shared<NavigationController>(a);
    driver.show(nav);
    EXPECT_EQ(take(), (Lines{"A.didMove", "A.load", "A.willAppear", "A.didAppear"}));

    auto b = page("B", gfx::Color::hex(0xE3F2FD));
    b->navigationItem()->setRightBarButtonItem(BarButtonItem::make("Done"));
    nav->pushViewController(b, true);
    // Both will-calls have come and the did-calls wait for the animation. B's view is loaded
    // before either, so it exists by the time B hears that it will appear.
    EXPECT_EQ(take(), (Lines{"B.load", "A.willDisappear", "B.willAppear"}));
    EXPECT_TRUE(nav->isTransitioning());
    driver.advance(1);
    // B is told of its new parent last, after it has appeared.
    EXPECT_EQ(take(), (Lines{"A.didDisappear", "B.didAppear", "B.didMove"}));
    EXPECT_EQ(nav->topViewController(), b);
    EXPECT_EQ(b->navigationController(), nav.get());
    EXPECT_EQ(nav->navigationBar()->titleLabel()->text(), "B");
    // The back button is named after the screen beneath, with an angle mark in front.
    EXPECT_EQ(nav->navigationBar()->backButton()->currentTitle(), "\u2039 A");
    EXPECT_TRUE(ui::testing::Driver::isVisible(*b->navigationItem()->rightBarButtonItem()->view()));
    const auto out = std::filesystem::path(PICTORA_BINARY_DIR) / "test-output" / "ui";
    // The picture is not compared with anything; the check is only that writing it succeeded.
    EXPECT_TRUE(driver.renderToPNG(out / "navigation-pushed.png", 1));

    // The back button pops.
    ASSERT_TRUE(driver.tap(*nav->navigationBar()->backButton()));
    driver.advance(1);
    // didMoveNil closes the list when a page leaves. The local pointer keeps b alive after the
    // pop, so its parent can still be asked for below.
    EXPECT_EQ(take(), (Lines{"B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear", "B.didMoveNil"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_TRUE(driver.renderToPNG(out / "navigation-popped.png", 1));

    // Without animation, several at once; only the top ones see appearance calls.
    auto c = page("C"), d = page("D");
    nav->setViewControllers({a, c, d}, false);
    // There is no advance before this check: without animation the whole sequence is over when
    // setViewControllers returns. C lies under D, so it records nothing and its view stays
    // unloaded.
    EXPECT_EQ(take(), (Lines{"D.load", "A.willDisappear", "D.willAppear", "A.didDisappear", "D.didAppear", "D.didMove"}));
    EXPECT_FALSE(c->isViewLoaded());
    auto popped = nav->popToRootViewController(false);
    EXPECT_EQ(popped.size(), 2u);
    EXPECT_EQ(nav->visibleViewController(), a);

    nav->setNavigationBarHidden(true, false);
    driver.settle();
    // With the bar hidden, a's view reaches the top edge. Once the bar is back, the view starts at
    // 47 plus the bar's height.
    EXPECT_EQ(a->view()->frame().origin.y, 0);
    nav->setNavigationBarHidden(false, false);
    driver.settle();
    EXPECT_EQ(a->view()->frame().origin.y, 47 + NavigationBar::height);
}

TEST(Navigation, EdgeSwipePopsUnlessTheGestureIsOff) {
    journal.clear();
    ui::testing::Driver driver;
    auto nav = std::make_shared<NavigationController>(page("A"));
    driver.show(nav);
    nav->pushViewController(page("B"), false);
    nav->interactivePopGestureRecognizer()->setEnabled(false);
    // The same drag is made twice and only the recogniser's switch differs, so the counts of 2 and
    // then 1 are due to the switch.
    driver.drag({5, 400}, {300, 400}, 0.3, 10);
    driver.advance(1);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    nav->interactivePopGestureRecognizer()->setEnabled(true);
    driver.drag({5, 400}, {300, 400}, 0.3, 10);
    driver.advance(1);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST(Presentation, ModalStylesCallTheLifecycleAndPopoversCloseOnOutsideTaps) {
    journal.clear();
    ui::testing::Driver driver;
    auto a = page("A");
    driver.show(a);
    // Drops the calls from showing A, so the next list begins with the presentation.
    take();
    auto m = page("M");
    m->modalPresentationStyle = ModalPresentationStyle::fullScreen;
    m->modalTransitionStyle = ModalTransitionStyle::crossDissolve;
    bool presented = false;
    ASSERT_TRUE(present(a, m, true, [&] { presented = true; }));
    EXPECT_EQ(take(), (Lines{"M.load", "A.willDisappear", "M.willAppear"}));
    driver.advance(1);
    EXPECT_TRUE(presented);
    // The arriving screen hears first here. In a push it is the other way round: the old screen's
    // didDisappear comes before the new one's didAppear.
    EXPECT_EQ(take(), (Lines{"M.didAppear", "A.didDisappear"}));
    EXPECT_EQ(m->presentingViewController(), a);
    ASSERT_TRUE(dismiss(m, true));
    driver.advance(1);
    EXPECT_EQ(take(), (Lines{"M.willDisappear", "A.willAppear", "M.didDisappear", "A.didAppear"}));
    EXPECT_EQ(a->presentedViewController(), nullptr);

    // A form sheet leaves the presenter in place.
    auto f = page("F");
    f->modalPresentationStyle = ModalPresentationStyle::formSheet;
    f->preferredContentSize = {300, 400};
    present(a, f, false);
    EXPECT_EQ(take(), (Lines{"F.load", "F.willAppear", "F.didAppear"}));
    // The sheet is centred: 45 + 300 + 45 makes a width of 390, and 222 + 400 + 222 a height of
    // 844.
    EXPECT_EQ(f->view()->frame(), (gfx::Rect{45, 222, 300, 400}));
    dismiss(f, false);
    take();

    auto anchor = std::make_shared<View>(gfx::Rect{300, 100, 40, 40});
    a->view()->addSubview(anchor);
    auto p = page("P");
    p->modalPresentationStyle = ModalPresentationStyle::popover;
    p->preferredContentSize = {200, 150};
    p->popoverPresentationController()->sourceView = anchor;
    int dismissed = 0;
    p->popoverPresentationController()->didDismissPopover = [&] { ++dismissed; };
    present(a, p, false);
    // The popover hangs from the bottom of its anchor, at 100 + 40 = 140. Centred under the
    // anchor's middle, 320, it would run from 220 to 420, past a screen 390 wide, so it is moved
    // left to 182 and ends at 382, 8 short of the edge.
    EXPECT_EQ(p->view()->frame(), (gfx::Rect{182, 140, 200, 150}));
    // The popover covers 182 to 382 across and 140 to 290 down, so this point is outside it both
    // ways.
    driver.tap(gfx::Point{100, 700});
    driver.advance(1);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(a->presentedViewController(), nullptr);
}

TEST(Alerts, TappedActionDismissesThenRunsItsHandler) {
    ui::testing::Driver driver;
    auto a = page("A");
    driver.show(a);
    auto alert = AlertController::make("Delete photo?", "This cannot be undone.", AlertControllerStyle::actionSheet);
    std::vector<std::string> ran;
    // Cancel is added first, yet it must come last in orderedActions and stand below Delete on the
    // sheet.
    alert->addAction(AlertAction::make("Cancel", AlertActionStyle::cancel, [&](AlertAction& x) { ran.push_back(x.title); }));
    // The handler looks at whether the alert still has a presenter, so a plain Delete in the list
    // shows that the dismissal came before the handler. alert is captured by reference; a copy of
    // the pointer would make the alert own itself through its action.
    alert->addAction(AlertAction::make("Delete", AlertActionStyle::destructive, [&](AlertAction& x) {
        ran.push_back(x.title + (alert->presentingViewController() ? " (still shown)" : ""));
    }));
    EXPECT_THROW(alert->addAction(AlertAction::make("Also cancel", AlertActionStyle::cancel)), std::logic_error);
    auto ordered = alert->orderedActions();
    EXPECT_EQ(ordered.back()->title, "Cancel");
    present(a, alert, true);
    driver.advance(1);
    auto del = alert->buttonFor("Delete");
    ASSERT_TRUE(del);
    EXPECT_LT(del->frame().origin.y, alert->buttonFor("Cancel")->frame().origin.y);
    ASSERT_TRUE(driver.tap(*del));
    alert->buttonFor("Cancel")->sendActions(ControlEvent::touchUpInside);   // one action per alert
    driver.advance(1);
    EXPECT_EQ(ran, (Lines{"Delete"}));
    EXPECT_EQ(a->presentedViewController(), nullptr);
}

TEST(Alerts, AnchoredSheetWithoutArrowsIsCentredOnItsAnchor) {
    ui::testing::Driver driver({{800, 1000}, 1, {}});
    auto a = page("A");
    driver.show(a);
    // Shows and closes one sheet and returns where its panel was. The frame has to be read before
    // dismiss, while the panel is still in the window. The source rectangle has no size, so the
    // anchor is a single point in the middle of the 800 by 1000 window.
    auto sheet = [&](unsigned arrows) {
        auto alert = AlertController::make("Title", std::nullopt, AlertControllerStyle::actionSheet);
        alert->addAction(AlertAction::make("One"));
        auto pc = alert->popoverPresentationController();
        pc->sourceView = a->view();
        pc->sourceRect = {400, 500, 0, 0};
        pc->permittedArrowDirections = arrows;
        present(a, alert, false);
        auto panel = driver.frameInWindow(*alert->buttonFor("One")->superview());
        dismiss(alert, false);
        return panel;
    };
    // With no arrow direction permitted there is no side to hang from, so the panel sits on the
    // point itself. With arrows permitted it goes below the point, still centred across.
    auto centred = sheet(0);
    EXPECT_NEAR(centred.midX(), 400, 0.5);
    EXPECT_NEAR(centred.midY(), 500, 0.5);
    auto below = sheet(arrowAny);
    EXPECT_NEAR(below.midX(), 400, 0.5);
    EXPECT_GT(below.minY(), 500);
}

TEST(ShareSheet, SavesOpensAndReportsTheChosenActivity) {
    ui::testing::Driver driver;
    auto a = page("A");
    driver.show(a);
    const auto dir = std::filesystem::path(PICTORA_BINARY_DIR) / "test-output" / "ui" / "share";
    // Starts without the folder, so the Image-1.png found below comes from this run.
    std::filesystem::remove_all(dir);
    gfx::Bitmap bitmap(4, 4, gfx::PixelLayout::bgra8Premultiplied);
    auto sheet = std::make_shared<ActivityViewController>(std::vector<ActivityItem>{gfx::Image(bitmap)});
    sheet->saveDirectory = dir;
    sheet->excludedActivityTypes = {ActivityType::copyToPasteboard};
    std::optional<ActivityType> chosen;
    bool completed = false;
    sheet->completionWithItemsHandler = [&](std::optional<ActivityType> t, bool ok, std::optional<std::string>) {
        chosen = t;
        completed = ok;
    };
    EXPECT_EQ(sheet->availableActivities(), (std::vector<ActivityType>{ActivityType::saveToFiles, ActivityType::openWithDesktop}));
    present(a, sheet, false);
    ASSERT_TRUE(driver.tap(*sheet->buttonFor(ActivityType::saveToFiles)));
    driver.advance(1);
    EXPECT_EQ(chosen, ActivityType::saveToFiles);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(std::filesystem::exists(dir / "Image-1.png"));

    std::vector<std::filesystem::path> opened;
    // The opener is shared by the process and this one refers to a local list, so it is taken out
    // again before the test ends.
    ActivityViewController::setDesktopOpener([&](const std::filesystem::path& p) {
        opened.push_back(p);
        return true;
    });
    auto file = std::make_shared<ActivityViewController>(std::vector<ActivityItem>{dir / "Image-1.png"});
    file->completionWithItemsHandler = [&](std::optional<ActivityType> t, bool ok, std::optional<std::string>) {
        chosen = t;
        completed = ok;
    };
    // Copying does not work for a file path, and perform says so by returning false.
    EXPECT_FALSE(file->perform(ActivityType::copyToPasteboard));
    EXPECT_TRUE(file->perform(ActivityType::openWithDesktop));
    // The desktop gets a copy of its own: the sharer may remove the file once the sheet closes.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].filename(), "Image-1.png");
    EXPECT_NE(opened[0], std::filesystem::absolute(dir / "Image-1.png"));
    // With the shared file gone, the copy must still be there. The test then deletes the copy
    // itself.
    std::filesystem::remove(dir / "Image-1.png");
    EXPECT_TRUE(std::filesystem::exists(opened[0]));
    std::filesystem::remove(opened[0]);
    ActivityViewController::setDesktopOpener(nullptr);

    auto cancelled = std::make_shared<ActivityViewController>(std::vector<ActivityItem>{std::string("hello")});
    cancelled->completionWithItemsHandler = [&](std::optional<ActivityType> t, bool ok, std::optional<std::string>) {
        chosen = t;
        completed = ok;
    };
    // chosen and completed were filled by the sheets above, so the empty value and the false
    // expected below show that cancelling reached the handler.
    cancelled->cancel();
    EXPECT_FALSE(chosen.has_value());
    EXPECT_FALSE(completed);
}

// A sharer's working copy sits in the documents folder; saving it to files keeps
// its own name in a folder of its own, and a note names the file and the folder.
TEST(ShareSheet, SaveToFilesKeepsTheNameAndSaysWhereTheFileWent) {
    core::testing::TempDir home;
    const char* before = std::getenv("XDG_DATA_HOME");
    // The value is copied because the pointer from getenv may not survive the setenv below. An
    // unset variable is kept apart from an empty one, so it can be unset again at the end.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    // Comes before the first call to documentsDirectory, so that the documents folder is looked up
    // under the temporary home.
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    ui::testing::Driver driver;
    auto a = page("A");
    driver.show(a);
    const auto working = core::documentsDirectory() / "photo.jpg";
    std::filesystem::create_directories(working.parent_path());
    std::ofstream(working) << "picture";

    // One round through the share sheet: present it, tap, let it close and return the note then on
    // screen. The result is null when the tap fails or when a is not presenting an alert. The
    // handler keeps its own copy of the pointer, so it writes to the caller's variable and does
    // not lean on this call's parameter. A round without an error resets that variable to empty.
    auto saveOnce = [&](std::optional<std::string>* error) -> std::shared_ptr<AlertController> {
        auto sheet = std::make_shared<ActivityViewController>(std::vector<ActivityItem>{working});
        sheet->completionWithItemsHandler = [error](std::optional<ActivityType>, bool, std::optional<std::string> e) {
            *error = e;
        };
        present(a, sheet, true);
        driver.advance(1);
        if (!driver.tap(*sheet->buttonFor(ActivityType::saveToFiles))) return nullptr;
        driver.advance(1);
        return std::dynamic_pointer_cast<AlertController>(a->presentedViewController());
    };
    std::optional<std::string> error;
    auto note = saveOnce(&error);
    const auto folder = core::documentsDirectory() / "Files";
    EXPECT_FALSE(error);
    EXPECT_TRUE(std::filesystem::exists(folder / "photo.jpg"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->alertTitle, "Saved to Files");
    ASSERT_TRUE(note->message);
    EXPECT_NE(note->message->find("photo.jpg"), std::string::npos) << *note->message;
    EXPECT_NE(note->message->find(folder.string()), std::string::npos) << *note->message;
    // The note has to be closed before the next round, because saveOnce returns whatever a is
    // presenting.
    ASSERT_TRUE(driver.tap(*note->buttonFor("OK")));
    driver.advance(1);
    EXPECT_FALSE(a->presentedViewController());

    // A second save keeps the first: the note names the new file.
    note = saveOnce(&error);
    ASSERT_TRUE(note);
    EXPECT_TRUE(std::filesystem::exists(folder / "photo 2.jpg"));
    EXPECT_NE(note->message.value_or("").find("photo 2.jpg"), std::string::npos);
    ASSERT_TRUE(driver.tap(*note->buttonFor("OK")));
    driver.advance(1);

    // A folder that cannot be made: the note says nothing was saved.
    std::filesystem::remove_all(folder);
    // A plain file now has the folder's name, so the directory cannot be created and the save has
    // to fail.
    std::ofstream(folder) << "in the way";
    note = saveOnce(&error);
    EXPECT_TRUE(error);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->alertTitle, "Not Saved");
    ASSERT_TRUE(driver.tap(*note->buttonFor("OK")));
    driver.advance(1);

    if (saved) setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

// An open the desktop cannot do is told at once on the sharer's screen: one no
// program of the desktop takes is known before anything starts, and one the
// opener refuses is told as the sheet closes, not later over another screen.
TEST(ShareSheet, AnOpenWithThatFailsIsToldAtOnceOnTheSharersScreen) {
    core::testing::TempDir dir;
    ui::testing::Driver driver;
    auto a = page("A");
    driver.show(a);
    std::vector<std::string> reported;
    // Collects failures told by the general route. The list must stay empty, because the sheet
    // shows these failures itself.
    setOpenFailureReporter([&](const std::string&, const std::string& reason) { reported.push_back(reason); });
    // The call returns the program set before, which is put back at the end.
    const auto was = setDesktopOpenerProgram("xdg-open");
    const auto file = dir.path() / "clip.pictora-nothing-opens-this";
    std::ofstream(file) << "clip";
    std::vector<std::filesystem::path> opened;
    bool refuse = false;
    for (bool stoodIn : {false, true}) {
        SCOPED_TRACE(stoodIn ? "the opener refuses" : "no program takes the type");
        if (stoodIn)
            ActivityViewController::setDesktopOpener([&](const std::filesystem::path& p) {
                opened.push_back(p);
                return !refuse;
            });
        refuse = stoodIn;
        auto sheet = std::make_shared<ActivityViewController>(std::vector<ActivityItem>{file});
        std::optional<std::string> error;
        sheet->completionWithItemsHandler = [&](std::optional<ActivityType>, bool, std::optional<std::string> e) { error = e; };
        present(a, sheet, true);
        driver.advance(1);
        ASSERT_TRUE(driver.tap(*sheet->buttonFor(ActivityType::openWithDesktop)));
        driver.advance(1);
        // The cast gives null if nothing, or something other than an alert, is presented once the
        // sheet has closed.
        auto note = std::dynamic_pointer_cast<AlertController>(a->presentedViewController());
        ASSERT_TRUE(note) << "said on the sharer's screen as the sheet closes";
        EXPECT_EQ(note->alertTitle, "Not Opened");
        ASSERT_TRUE(error);
        // The note and the completion handler must give the same reason, so the expected text is
        // built from the handler's error.
        EXPECT_EQ(note->message, "Nothing was opened: " + *error + ".");
        if (!stoodIn)
            EXPECT_TRUE(error->starts_with("no program of this desktop opens ")) << *error;
        ASSERT_TRUE(driver.tap(*note->buttonFor("OK")));
        driver.advance(1);
    }
    EXPECT_EQ(opened.size(), 1u) << "the stand-in alone was asked";
    EXPECT_TRUE(reported.empty()) << "nothing left for the front screen later";
    ActivityViewController::setDesktopOpener(nullptr);
    setDesktopOpenerProgram(was);
    setOpenFailureReporter(nullptr);
}

TEST(ShareSheet, SavingToThePhotoLibraryIsOfferedOnlyWithASaverAndReportsItsFailure) {
    ui::testing::Driver driver;
    gfx::Bitmap bitmap(4, 4, gfx::PixelLayout::bgra8Premultiplied);
    std::vector<ActivityItem> items{gfx::Image(bitmap)};
    EXPECT_EQ(ActivityViewController(items).availableActivities(),
              (std::vector<ActivityType>{ActivityType::saveToFiles, ActivityType::openWithDesktop}));

    int saved = 0;
    bool refuse = false;
    // refuse is read through a reference at the time of the call, so one saver serves both rounds:
    // it counts a save in the first and returns an error in the second.
    ActivityViewController::setPhotoLibrarySaver([&](const ActivityItem&) -> std::expected<void, std::string> {
        if (refuse) return std::unexpected("no permission");
        ++saved;
        return {};
    });
    std::vector<std::pair<bool, std::optional<std::string>>> reports;
    for (bool refused : {false, true}) {
        refuse = refused;
        auto sheet = std::make_shared<ActivityViewController>(items);
        sheet->completionWithItemsHandler = [&](std::optional<ActivityType> t, bool ok, std::optional<std::string> e) {
            EXPECT_EQ(t, ActivityType::saveToCameraRoll);
            reports.emplace_back(ok, e);
        };
        EXPECT_EQ(sheet->availableActivities().front(), ActivityType::saveToCameraRoll);
        // The result is true even in the round where the saver refuses. That failure comes through
        // the completion handler, as a false ok with the saver's own text.
        EXPECT_TRUE(sheet->perform(ActivityType::saveToCameraRoll));
    }
    // Removed before the ASSERT below, which could leave the test while the saver still refers to
    // its locals.
    ActivityViewController::setPhotoLibrarySaver(nullptr);
    EXPECT_EQ(saved, 1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].first);
    EXPECT_FALSE(reports[1].first);
    EXPECT_EQ(reports[1].second, "no permission");
}

TEST(ScreenRegistry, MissingScenesAndNibsAreProgrammingErrorsNamingThem) {
    Storyboard::registerScene("Board", "Page", [] { return page("S"); });
    Storyboard::registerInitial("Board", [] { return page("I"); });
    EXPECT_EQ(Storyboard::require("Board", "Page")->title(), "S");
    EXPECT_EQ(Storyboard::requireInitial("Board")->title(), "I");
    // The message is checked as well as the type, hence a catch in place of EXPECT_THROW. If
    // nothing is thrown, FAIL ends the test.
    try {
        Storyboard::require("Board", "Nope");
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("'Nope'"), std::string::npos);
    }
    EXPECT_THROW(Storyboard::require("Other", "Page"), std::logic_error);
    EXPECT_THROW(Nib::require("MissingView"), std::logic_error);
    // The registry is static, so the scenes would otherwise still be there for the tests that
    // follow.
    Storyboard::unregister("Board");
}

TEST(ScreenRegistry, ANibValueLooksItsViewUpWhenInstantiated) {
    // The value holds names, not a view. It is made before a nib is registered under them and
    // gives null, works once one is, and gives null again after the nib is taken out.
    const Nib nib("CardView", "Kit");
    EXPECT_FALSE(nib.instantiate());
    Nib::registerNib("CardView", [] { return View::make(gfx::Rect{0, 0, 10, 20}); }, "Kit");
    // Two calls make two separate views, not one shared view.
    auto a = nib.instantiate(), b = nib.instantiate();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->frame().size, (gfx::Size{10, 20}));
    // The second name is part of the key: without Kit, the same CardView is not found.
    EXPECT_FALSE(Nib("CardView").instantiate());
    Nib::unregister("CardView", "Kit");
    EXPECT_FALSE(nib.instantiate());
}

TEST(TabBar, SelectingATabSwapsTheAppearingController) {
    journal.clear();
    ui::testing::Driver driver;
    auto tabs = std::make_shared<TabBarController>();
    auto x = page("X"), y = page("Y");
    tabs->setViewControllers({x, y});
    driver.show(tabs);
    take();
    // Tabs are counted from 0, so this one is Y. Its view is loaded at this first visit, not when
    // the tabs were set.
    ASSERT_TRUE(driver.tap("tab.1"));
    EXPECT_EQ(take(), (Lines{"Y.load", "X.willDisappear", "Y.willAppear", "X.didDisappear", "Y.didAppear"}));
    EXPECT_EQ(tabs->selectedViewController(), y);
    EXPECT_EQ(y->tabBarController(), tabs.get());
}

// A push and a presentation whose animations never end (the test's clock is
// dropped with them) leave no controller alive once the window is gone.
TEST(Navigation, UnfinishedTransitionsKeepNothingAlive) {
    // Weak pointers watch the controllers without keeping them alive. They are declared outside
    // the block so that they can be asked after the driver and the local pointers are gone.
    std::vector<std::weak_ptr<ViewController>> watched;
    {
        ui::testing::Driver driver;
        auto a = page("A");
        auto nav = std::make_shared<NavigationController>(a);
        driver.show(nav);
        auto b = page("B");
        nav->pushViewController(b, true);
        auto sheet = page("Sheet");
        ASSERT_TRUE(present(b, sheet, true));
        auto c = page("C");
        // This push and the pop after it come before the clock has moved, so they overlap the push
        // of b and the presentation over it.
        nav->pushViewController(c, true);
        nav->popViewController(true);
        driver.advance(0.1);
        // Guards the test itself: had the transition ended within this tenth of a second, the
        // checks below would say nothing about unfinished ones.
        ASSERT_TRUE(nav->isTransitioning());
        watched = {nav, a, b, c, sheet};
    }
    // The index tells which controller lived on: 0 is nav, followed by a, b, c and the sheet.
    for (std::size_t i = 0; i < watched.size(); ++i)
        EXPECT_TRUE(watched[i].expired()) << i;
    journal.clear();
}

TEST(Navigation, ANewRootOfAShownWindowLoadsBeforeAnyAppearanceCall) {
    journal.clear();
    ui::testing::Driver driver;
    driver.show(page("A"));
    take();

    // A navigation root: it and its top screen are loaded before they hear of appearing.
    auto b = page("B");
    auto nav = std::make_shared<NavigationController>(b);
    // Drops what was recorded while the navigation controller was built. B.didMove is not lost
    // here: it is expected below, after the old root has gone.
    take();
    driver.window()->setRootViewController(nav);
    // The old root goes through its whole disappearance before the new one records its first call.
    EXPECT_EQ(take(), (Lines{"A.willDisappear", "A.didDisappear", "B.didMove", "B.load", "B.willAppear", "B.didAppear"}));
    EXPECT_TRUE(nav->isViewLoaded());

    // A plain screen, and one only asked to appear.
    driver.window()->setRootViewController(page("C"));
    EXPECT_EQ(take(), (Lines{"B.willDisappear", "B.didDisappear", "C.load", "C.willAppear", "C.didAppear"}));
    auto d = page("D");
    // The transition is begun but not ended, so the list stops at willAppear. D has no window or
    // parent here, and its view is loaded all the same.
    d->beginAppearanceTransition(true, false);
    EXPECT_EQ(take(), (Lines{"D.load", "D.willAppear"}));
}

namespace {

// A screen holding many pictures of a size the allocator serves from its heap.
class Gallery : public ViewController {
public:
    void viewDidLoad() override {
        for (auto& block : blocks) {
            block = std::make_unique<char[]>(kBlock);
            // Writing to a block makes its pages resident. Memory that is only reserved might not
            // show up in the measurement.
            std::memset(block.get(), 1, kBlock);
        }
    }
    // 2048 blocks of 32 KiB come to 64 MiB. A block this small is below the 128 KiB from which
    // glibc by default maps memory separately.
    static constexpr std::size_t kBlock = 32 << 10, kCount = 2048;
    std::array<std::unique_ptr<char[]>, kCount> blocks;
};

}  // namespace

TEST(Navigation, AScreenThatGoesGivesItsFreedMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the system one whose pages this measures";
#endif
    ui::testing::Driver driver;
    auto nav = std::make_shared<NavigationController>(page("A"));
    driver.show(nav);
    auto gallery = std::make_shared<Gallery>();
    nav->pushViewController(gallery, false);
    driver.settle();
    // The allocator keeps freed pages up to its trim threshold, which grows to tens of
    // megabytes once large pictures have come and gone: as it stands after a while.
    ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
    // Measured with the gallery on screen. The trim threshold of 512 MiB is far above the 64 MiB
    // held, so freeing the blocks does not make the allocator trim by itself.
    const std::size_t shown = core::testing::residentBytes(), held = Gallery::kBlock * Gallery::kCount;

    nav->popViewController(false);
    // The test's own pointer has to go as well, or the popped controller would live on with its
    // blocks.
    gallery.reset();
    driver.settle();
    // At this point less than a quarter of the 64 MiB, 16 MiB, may have been returned. The share
    // is added on the left because the sizes are unsigned and a subtraction could wrap round.
    EXPECT_GT(core::testing::residentBytes() + held / 4, shown) << "given back at once, as on every frame";
    driver.advance(1);
    // After a second on the driver's clock, more than three quarters, 48 MiB, must have been
    // returned.
    EXPECT_LT(core::testing::residentBytes() + held * 3 / 4, shown);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 10);
}
