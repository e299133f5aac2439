/*
 * Builds two modal panels, the alert or action sheet and the share sheet, and puts alerts over
 * whichever screen is in front. Both panels create their buttons once in loadView() and place them
 * in viewDidLayoutSubviews(), so their contents must be set before the view loads. An answer sets
 * a flag first and dismisses second, and handlers run from the dismissal's completion. The share
 * sheet sends a pick through perform(), run() and finish(), which then shows its result as an
 * alert over the sharer's screen. The desktop opener, the photo saver, the copied text and the
 * list of saved files are shared by the whole process.
 */
#include "ui/AlertController.hpp"

#include <algorithm>
#include <limits>
#include <fstream>
#include <mutex>
#include <utility>

#include "core/AtomicFile.hpp"
#include "core/FileLocations.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "ui/Application.hpp"
#include "ui/DesktopOpen.hpp"
#include "ui/Presentation.hpp"
#include "ui/Topmost.hpp"
#include "ui/Window.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"

namespace ui {

namespace {
const gfx::DynamicColor panelColor{gfx::Color::white(0.96), gfx::Color::white(0.17)};
const gfx::DynamicColor dimColor{gfx::Color::white(0, 0.4)};
// Action titles dark enough on the light panel and light enough on the dark one.
const gfx::DynamicColor actionColor{gfx::Color::rgba(0, 0.38, 0.8), gfx::Color::rgba(0.25, 0.61, 1)};
const gfx::DynamicColor destructiveColor{gfx::Color::rgba(0.84, 0, 0.08), gfx::Color::rgba(1, 0.41, 0.38)};
// Both panels add up their height from this and give each button exactly this height, so rows fill
// the panel without gaps.
constexpr double buttonHeight = 44;

// Serves both controllers, so share sheet buttons get an "alert." identifier too: the title "Copy"
// becomes "alert.Copy". The destructive colour is set on the title itself and leaves the tint as
// it is.
std::shared_ptr<Button> makeButton(const std::string& title, AlertActionStyle style) {
    auto b = std::make_shared<Button>(ButtonType::system);
    b->setTintColor(actionColor);
    b->setTitle(title);
    b->setAccessibilityLabel(title);
    b->setAccessibilityIdentifier("alert." + title);
    if (style == AlertActionStyle::destructive) b->setTitleColor(destructiveColor);
    if (style == AlertActionStyle::cancel) b->titleLabel()->setFont(gfx::Font::system(17, 600));
    return b;
}
}  // namespace

// ---- alerts ------------------------------------------------------------------

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message, AlertControllerStyle style)
    : alertTitle(std::move(title)), message(std::move(message)), style_(style) {
    modalPresentationStyle = ModalPresentationStyle::overFullScreen;
    modalTransitionStyle = ModalTransitionStyle::crossDissolve;
    // An alert is answered through its actions (Escape is its cancel one), never closed unanswered.
    if (style == AlertControllerStyle::alert) popoverPresentationController()->isModalInPresentation = true;
}

// Null is ignored. The cancel check comes before the push, so a throw leaves the list as it was.
// An action added after loadView() has run gets no button, because buttons_ is filled only there.
void AlertController::addAction(std::shared_ptr<AlertAction> action) {
    if (!action) return;
    // One cancel action at most, as the platform insists.
    if (action->style == AlertActionStyle::cancel &&
        std::any_of(actions_.begin(), actions_.end(), [](auto& a) { return a->style == AlertActionStyle::cancel; }))
        throw std::logic_error("an alert can have only one action with the cancel style");
    actions_.push_back(std::move(action));
}

// Works on a copy, so actions() keeps the order of adding. In a sheet, Cancel, Save, Delete
// becomes Save, Delete, Cancel; the partition has to be stable to keep Save before Delete. An
// alert keeps its order.
std::vector<std::shared_ptr<AlertAction>> AlertController::orderedActions() const {
    auto out = actions_;
    if (style_ == AlertControllerStyle::actionSheet)
        std::stable_partition(out.begin(), out.end(), [](auto& a) { return a->style != AlertActionStyle::cancel; });
    return out;
}

// Loading the view here fixes the set of buttons. With equal titles the first one shown wins, and
// an unknown title gives null.
std::shared_ptr<Button> AlertController::buttonFor(const std::string& title) {
    loadViewIfNeeded();
    for (auto& [a, b] : buttons_)
        if (a->title == title) return b;
    return nullptr;
}

void AlertController::loadView() {
    auto root = std::make_shared<View>();
    root->setBackgroundColor(dimColor);
    setView(root);
    panel_ = std::make_shared<View>();
    panel_->setBackgroundColor(panelColor);
    panel_->layer()->setCornerRadius(13);
    panel_->setClipsToBounds(true);
    root->addSubview(panel_);
    if (alertTitle) {
        titleLabel_ = std::make_shared<Label>();
        titleLabel_->setText(*alertTitle);
        titleLabel_->setFont(gfx::Font::system(17, 600));
        titleLabel_->setTextAlignment(gfx::TextAlignment::center);
        titleLabel_->setNumberOfLines(0);
        panel_->addSubview(titleLabel_);
    }
    if (message) {
        messageLabel_ = std::make_shared<Label>();
        messageLabel_->setText(*message);
        messageLabel_->setFont(gfx::Font::system(13));
        messageLabel_->setTextAlignment(gfx::TextAlignment::center);
        messageLabel_->setNumberOfLines(0);
        panel_->addSubview(messageLabel_);
    }
    for (auto& a : orderedActions()) {
        auto b = makeButton(a->title, a->style);
        // Copied once, at load. tapped() reads the action's own flag again, so an action disabled
        // later still cannot answer.
        b->setEnabled(a->isEnabled);
        // The closure owns neither the action nor the controller. The controller owns the button
        // through buttons_, so a shared pointer back to it in here would form a cycle that is
        // never freed.
        std::weak_ptr<AlertAction> weak = a;
        b->addTarget(ControlEvent::touchUpInside, [this, weak] {
            if (auto act = weak.lock()) tapped(act);
        });
        panel_->addSubview(b);
        // Kept in the order shown: layout turns the index into a position, and keyPressed() looks
        // for its answers here.
        buttons_.push_back({a, b});
    }
}

bool AlertController::keyPressed(KeyCode key) {
    // Escape answers with the cancel action, Return with the preferred one (or
    // the only one that is not cancel); a lone action answers both.
    std::shared_ptr<AlertAction> cancel, preferred;
    std::vector<std::shared_ptr<AlertAction>> others;
    for (auto& [a, b] : buttons_) {
        // A disabled button neither answers nor counts among the others. With Save disabled beside
        // Delete, Return picks Delete.
        if (!b->isEnabled()) continue;
        if (a->style == AlertActionStyle::cancel) cancel = a;
        else others.push_back(a);
        if (a == preferredAction) preferred = a;
    }
    // With two or more enabled choices and no preferred action, Return stays unanswered rather
    // than guessing.
    if (!preferred && others.size() == 1) preferred = others.front();
    // With a single default "OK", the line above has made it the preferred action, and Escape now
    // takes it as well. The count includes disabled buttons, so an enabled one beside a disabled
    // one is not alone.
    if (buttons_.size() == 1 && !cancel) cancel = preferred;
    auto answer = key == KeyCode::escape ? cancel : key == KeyCode::returnKey ? preferred : nullptr;
    // False tells the caller that the key was not used here.
    if (!answer) return false;
    tapped(answer);
    return true;
}

void AlertController::viewDidLayoutSubviews() {
    auto root = viewIfLoaded();
    const auto b = root->bounds();
    const bool sheet = style_ == AlertControllerStyle::actionSheet;
    // On a screen 390 wide a sheet is 374 wide and an alert 270. The margins of 16 and 32 only
    // take effect on narrow screens.
    const double width = sheet ? std::min(b.width() - 16, 400.0) : std::min(270.0, b.width() - 32);
    double y = 16;
    // y runs down the panel as the top of the next item. A title 20 high and a message 16 high
    // take it from 16 to 40 and then 60, and the gap of 12 below puts the buttons at 72. Without
    // any text the buttons start at the very top.
    for (auto* l : {titleLabel_.get(), messageLabel_.get()}) {
        if (!l) continue;
        auto s = l->measure(width - 32);
        l->setFrame({16, y, width - 32, s.height});
        y += s.height + 4;
    }
    if (titleLabel_ || messageLabel_) y += 12;
    else y = 0;
    // Two actions of an alert sit side by side when both titles fit whole in
    // half the panel; otherwise they stack.
    constexpr double titleMargin = 8;
    // In a panel 270 wide each title may take 135 - 16 = 119. Measuring with infinite width gives
    // the length of the title on one line, so a title that would have to wrap counts as too long.
    const bool sideBySide = !sheet && buttons_.size() == 2 &&
                            std::ranges::all_of(buttons_, [&](const auto& entry) {
                                return entry.second->titleLabel()->measure(std::numeric_limits<double>::infinity()).width <=
                                       width / 2 - 2 * titleMargin;
                            });
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto& btn = buttons_[i].second;
        if (sideBySide) btn->setFrame({width / 2 * static_cast<double>(i), y, width / 2, buttonHeight});
        else btn->setFrame({0, y + buttonHeight * static_cast<double>(i), width, buttonHeight});
    }
    const double height = y + buttonHeight * static_cast<double>(sideBySide ? 1 : buttons_.size());
    gfx::Rect frame{(b.width() - width) / 2, (b.height() - height) / 2, width, height};
    if (sheet) {
        // The default place is 8 above the bottom safe area; an anchor found below replaces both
        // coordinates.
        frame.origin.y = b.height() - root->safeAreaInsets().bottom - 8 - height;
        if (auto pc = popoverPresentationController(); pc)
            if (auto anchor = pc->anchorInWindow()) {
                // Anchored sheets sit next to their source; one that may show no
                // arrow is centred on it.
                auto a = root->convertFrom(anchor->origin, nullptr);
                // On a screen 800 high, a panel of 200 under an anchor ending at 300 needs 508 and
                // goes to 304. Under an anchor from 660 to 700 it would need 908, so it goes
                // above, to 456. The inner std::max calls keep the upper limit of each clamp from
                // dropping under 8 when the panel is larger than the screen, since std::clamp is
                // undefined with crossed limits.
                const double below = a.y + anchor->height();
                if (pc->permittedArrowDirections == 0)
                    frame.origin.y = std::clamp(a.y + anchor->height() / 2 - height / 2, 8.0, std::max(8.0, b.height() - 8 - height));
                else
                    frame.origin.y = below + height + 8 <= b.height() ? below + 4 : std::max(8.0, a.y - height - 4);
                frame.origin.x = std::clamp(a.x + anchor->width() / 2 - width / 2, 8.0, std::max(8.0, b.width() - 8 - width));
            }
    }
    panel_->setFrame(frame);
}

void AlertController::tapped(const std::shared_ptr<AlertAction>& action) {
    // The dismissal is animated, so a second tap or key can arrive while the panel is still
    // showing; only the first answer counts.
    if (handled_ || !action->isEnabled) return;
    handled_ = true;
    auto self = sharedController();
    // The closure holds the controller and the action until the handler has run, even if the
    // dismissal released their other owners.
    dismiss(self, true, [self, action] {
        if (action->handler) action->handler(*action);
    });
}

// ---- share sheet ----------------------------------------------------------------

std::string toString(ActivityType type) {
    // The result is the button's title, and through makeButton() also part of its accessibility
    // identifier, so a new wording changes both.
    switch (type) {
    case ActivityType::saveToFiles: return "Save to File";
    case ActivityType::openWithDesktop: return "Open With";
    case ActivityType::copyToPasteboard: return "Copy";
    case ActivityType::saveToCameraRoll: return "Save";
    }
    return {};
}

namespace {
// Guards both opener() and photoSaver(). Readers copy the function under the lock and call it
// after releasing it, so a callback may itself install another one without deadlock.
std::mutex openerMutex;
// A local static is built on first use, so another file may set it during its own static
// initialisation.
ActivityViewController::Opener& opener() {
    static ActivityViewController::Opener o;
    return o;
}
ActivityViewController::PhotoLibrarySaver& photoSaver() {
    static ActivityViewController::PhotoLibrarySaver s;
    return s;
}
std::string& pasteboardText() {
    static std::string text;
    return text;
}
// What the save to files just run wrote, for the note that follows the sheet
// (read on the same main-thread turn, right after the save).
std::vector<std::filesystem::path>& lastSaved() {
    static std::vector<std::filesystem::path> files;
    return files;
}
// Asks for the view only if it is loaded, so the check never creates one. A null presenter counts
// as off screen.
bool onScreen(const std::shared_ptr<ViewController>& presenter) {
    return presenter && presenter->viewIfLoaded() && presenter->viewIfLoaded()->window();
}
// A note over the sharer's screen.
void tell(const std::shared_ptr<ViewController>& presenter, const std::string& title, const std::string& message) {
    if (!onScreen(presenter)) return;
    auto note = AlertController::make(title, message);
    // The cancel style lets Escape close the note.
    note->addAction(AlertAction::make("OK", AlertActionStyle::cancel));
    present(presenter, note, true);
}
// Says where a save to files went, or why it did not, over the sharer's screen.
void tellSaved(const std::shared_ptr<ViewController>& presenter, const std::filesystem::path& folder,
               const std::vector<std::filesystem::path>& files, const std::optional<std::string>& error) {
    // Two files give "a.png", "b.png" and "in <folder>" on separate lines. Error texts arrive
    // without a full stop, which is added here.
    std::string message;
    if (error) {
        message = "Nothing was saved: " + *error + ".";
    } else {
        for (const auto& file : files) message += (message.empty() ? "" : "\n") + file.filename().string();
        message += "\nin " + folder.string();
    }
    tell(presenter, error ? "Not Saved" : "Saved to Files", message);
}
// Why the desktop opened nothing, over the sharer's screen while it shows.
void tellNotOpened(const std::shared_ptr<ViewController>& presenter, const std::string& reason) {
    tell(presenter, "Not Opened", "Nothing was opened: " + reason + ".");
}
// A name in `dir` that does not exist yet: "name", "name 2", "name 3"...
std::filesystem::path freeName(const std::filesystem::path& dir, const std::filesystem::path& name) {
    // Each try starts again from the original name, so "report.pdf" leads to "report 2.pdf" and
    // "report 3.pdf", never "report 2 3.pdf". Only the last extension is split off: "a.tar.gz"
    // becomes "a.tar 2.gz".
    auto candidate = dir / name;
    for (int n = 2; std::filesystem::exists(candidate); ++n)
        candidate = dir / (name.stem().string() + " " + std::to_string(n) + name.extension().string());
    return candidate;
}
}  // namespace

ActivityViewController::ActivityViewController(std::vector<ActivityItem> items) : items_(std::move(items)) {
    modalPresentationStyle = ModalPresentationStyle::overFullScreen;
    // A folder of its own: a sharer's working copy in the documents folder never takes the saved file's name.
    saveDirectory = core::documentsDirectory() / "Files";
}

// Installing an empty function brings back the real desktop path, since run() uses the opener only
// when it holds something.
void ActivityViewController::setDesktopOpener(Opener o) {
    std::lock_guard lock(openerMutex);
    opener() = std::move(o);
}

void ActivityViewController::setPhotoLibrarySaver(PhotoLibrarySaver saver) {
    std::lock_guard lock(openerMutex);
    photoSaver() = std::move(saver);
}

// Refers to the one shared string, so a caller that keeps the reference sees the text change at
// the next copy.
const std::string& ActivityViewController::pasteboard() { return pasteboardText(); }

// Images and paths both count as files. An image and a string with no photo saver give save, open
// and copy, in that order, which is also the order of the buttons. perform() asks again at the
// time of the pick, so an activity excluded after the view loaded is refused.
std::vector<ActivityType> ActivityViewController::availableActivities() const {
    bool files = false, text = false;
    for (auto& i : items_) {
        if (std::holds_alternative<std::string>(i)) text = true;
        else files = true;
    }
    std::vector<ActivityType> out;
    auto offer = [&](ActivityType t, bool can) {
        if (can && std::find(excludedActivityTypes.begin(), excludedActivityTypes.end(), t) == excludedActivityTypes.end())
            out.push_back(t);
    };
    bool canSaveImages;
    {
        std::lock_guard lock(openerMutex);
        canSaveImages = static_cast<bool>(photoSaver()) || static_cast<bool>(photoLibrarySaver);
    }
    offer(ActivityType::saveToCameraRoll, files && canSaveImages);
    offer(ActivityType::saveToFiles, files);
    offer(ActivityType::openWithDesktop, files);
    offer(ActivityType::copyToPasteboard, text);
    return out;
}

// Stops at the first item that fails and returns the reason as text for finish() to show. Items
// the activity cannot use are passed over.
std::expected<void, std::string> ActivityViewController::run(ActivityType activity) {
    namespace fs = std::filesystem;
    // Counts the images of this run only. If "Image-1.png" is already there, the first image
    // becomes "Image-1 2.png" and the second still tries "Image-2.png".
    int imageNumber = 1;
    auto imageFile = [&](const gfx::Image& image, const fs::path& dir, unsigned mode) -> std::expected<fs::path, std::string> {
        auto png = gfx::encodePNG(image);
        if (!png) return std::unexpected("the image could not be encoded");
        auto path = freeName(dir, "Image-" + std::to_string(imageNumber++) + ".png");
        if (auto written = core::writeFileAtomically(path, std::span<const std::uint8_t>(png->data(), png->size()), mode);
            !written)
            return std::unexpected("could not write " + path.string() + ": " + written.error().message());
        return path;
    };
    switch (activity) {
    case ActivityType::saveToFiles: {
        if (auto made = core::createDirectoryIfNeeded(saveDirectory); !made)
            return std::unexpected("could not create " + saveDirectory.string() + ": " + made.error().message());
        auto& savedFiles = lastSaved();
        savedFiles.clear();
        for (auto& item : items_) {
            if (auto* image = std::get_if<gfx::Image>(&item)) {
                auto r = imageFile(*image, saveDirectory, 0666);
                if (!r) return std::unexpected(r.error());
                savedFiles.push_back(*r);
            } else if (auto* path = std::get_if<fs::path>(&item)) {
                std::error_code ec;
                // Only the file's own name is used in the destination.
                auto target = freeName(saveDirectory, path->filename());
                // With no options copy_file refuses to overwrite, and the error_code form reports
                // failure as a value instead of throwing, so it can be returned as text.
                fs::copy_file(*path, target, ec);
                if (ec) return std::unexpected("could not save " + path->filename().string() + ": " + ec.message());
                savedFiles.push_back(target);
            }
        }
        return {};
    }
    case ActivityType::openWithDesktop: {
        for (auto& item : items_) {
            fs::path target;
            if (auto* image = std::get_if<gfx::Image>(&item)) {
                // Mode 0600 limits the temporary image to its owner, whereas saved images ask for
                // 0666.
                auto r = imageFile(*image, core::temporaryDirectory(), 0600);
                if (!r) return std::unexpected(r.error());
                target = *r;
            } else if (auto* path = std::get_if<fs::path>(&item)) {
                // The desktop application reads the file after the sheet has
                // closed, when the sharer may have removed it: it gets a copy.
                auto dir = core::temporaryDirectory() / "Shared";
                if (auto made = core::privateDirectory(dir); !made)
                    return std::unexpected(made.error());
                target = freeName(dir, path->filename());
                std::error_code ec;
                fs::copy_file(*path, target, ec);
                if (ec) return std::unexpected("could not open " + path->filename().string() + ": " + ec.message());
            } else {
                continue;
            }
            Opener custom;
            {
                std::lock_guard lock(openerMutex);
                custom = opener();
            }
            if (custom) {
                if (!custom(target)) return std::unexpected("could not open " + target.filename().string());
                continue;
            }
            // Known before anything starts: said at once, on this sheet's sharer.
            if (auto reason = desktopCannotOpen(target)) return std::unexpected(*reason);
            // A failure xdg-open reports later goes to the sharer's screen too, while it shows.
            std::weak_ptr<ViewController> sharer = presentingViewController();
            // The answer may come long after the sheet is gone, so the closure holds only a weak
            // link to the sharer. A sharer that is already presenting something, this sheet
            // included, leaves the report to reportOpenFailure().
            openFileWithDesktop(target, [sharer](const std::string& file, const std::string& reason) {
                if (auto screen = sharer.lock(); onScreen(screen) && !screen->presentedViewController())
                    tellNotOpened(screen, reason);
                else
                    reportOpenFailure(file, reason);
            });
        }
        return {};
    }
    case ActivityType::saveToCameraRoll: {
        // The sheet's own saver wins over the application's, and only the shared one needs the
        // lock.
        PhotoLibrarySaver saver = photoLibrarySaver;
        if (!saver) {
            std::lock_guard lock(openerMutex);
            saver = photoSaver();
        }
        if (!saver) return std::unexpected("no photo library");
        for (auto& item : items_)
            if (!std::holds_alternative<std::string>(item))
                if (auto r = saver(item); !r) return r;
        return {};
    }
    case ActivityType::copyToPasteboard: {
        std::string text;
        for (auto& item : items_)
            if (auto* s = std::get_if<std::string>(&item)) text += (text.empty() ? "" : "\n") + *s;
        pasteboardText() = text;
        return {};
    }
    }
    return {};
}

// The result says whether the activity was accepted, not whether it worked: a failed save still
// returns true and passes its error to finish().
bool ActivityViewController::perform(ActivityType activity) {
    auto offered = availableActivities();
    if (done_ || std::find(offered.begin(), offered.end(), activity) == offered.end()) return false;
    auto r = run(activity);
    finish(activity, r.has_value(), r ? std::nullopt : std::optional<std::string>(r.error()));
    return true;
}

void ActivityViewController::cancel() {
    if (!done_) finish(std::nullopt, false, std::nullopt);
}

void ActivityViewController::finish(std::optional<ActivityType> activity, bool completed, std::optional<std::string> error) {
    // Set before anything else, so neither another pick nor cancel() can finish the sheet twice
    // while it closes.
    done_ = true;
    auto self = std::static_pointer_cast<ActivityViewController>(sharedController());
    // Read before the dismissal starts, because report runs after it and still needs the sharer.
    std::weak_ptr<ViewController> presenter = presentingViewController();
    std::vector<std::filesystem::path> saved;
    // Takes the list and leaves it empty, so the names cannot turn up in a later sheet's note.
    if (activity == ActivityType::saveToFiles) saved = std::exchange(lastSaved(), {});
    // Owns the sheet until it has run. The note is presented before the completion handler is
    // called, so a handler that presents something finds the note already there.
    auto report = [self, activity, completed, error, presenter, saved = std::move(saved)] {
        // A save to files says where it went, or why it did not; an open that failed says why.
        if (activity == ActivityType::saveToFiles) tellSaved(presenter.lock(), self->saveDirectory, saved, error);
        if (activity == ActivityType::openWithDesktop && error) tellNotOpened(presenter.lock(), *error);
        if (self->completionWithItemsHandler) self->completionWithItemsHandler(activity, completed, error);
    };
    // A sheet that was never presented has nothing to dismiss and reports at once.
    if (presentingViewController()) dismiss(self, true, report);
    else report();
}

std::shared_ptr<Button> ActivityViewController::buttonFor(ActivityType activity) {
    loadViewIfNeeded();
    for (auto& [t, b] : buttons_)
        if (t == activity) return b;
    return nullptr;
}

void ActivityViewController::loadView() {
    auto root = std::make_shared<View>();
    root->setBackgroundColor(dimColor);
    setView(root);
    panel_ = std::make_shared<View>();
    panel_->setBackgroundColor(panelColor);
    panel_->layer()->setCornerRadius(13);
    root->addSubview(panel_);
    for (auto t : availableActivities()) {
        auto b = makeButton(toString(t), AlertActionStyle::defaultStyle);
        b->addTarget(ControlEvent::touchUpInside, [this, t] { perform(t); });
        panel_->addSubview(b);
        buttons_.push_back({t, b});
    }
    // Kept out of buttons_, so buttonFor() does not find it and the layout has to add a row for
    // it.
    cancel_ = makeButton("Cancel", AlertActionStyle::cancel);
    cancel_->keyEquivalent = KeyCode::escape;
    cancel_->addTarget(ControlEvent::touchUpInside, [this] { cancel(); });
    panel_->addSubview(cancel_);
}

void ActivityViewController::viewDidLayoutSubviews() {
    auto root = viewIfLoaded();
    const auto b = root->bounds();
    const double width = std::min(b.width() - 16, 400.0);
    // Three activities give (3 + 1) * 44 = 176, with Cancel in the last row at 132.
    const double height = buttonHeight * static_cast<double>(buttons_.size() + 1);
    panel_->setFrame({(b.width() - width) / 2, b.height() - root->safeAreaInsets().bottom - 8 - height, width, height});
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i].second->setFrame({0, buttonHeight * static_cast<double>(i), width, buttonHeight});
    cancel_->setFrame({0, height - buttonHeight, width, buttonHeight});
}

void presentOverFrontScreen(std::shared_ptr<AlertController> alert, int attempts) {
    // The front screen as every other presenter finds it (through navigation stacks too,
    // past a screen on its way out), so that an alert a screen presents is seen here.
    auto front = topmostController();
    // Never an alert over another: this one waits for that one's answer, however long.
    if (dynamic_cast<AlertController*>(front.get())) {
        // Waiting for another alert does not use up an attempt. The closure owns the alert
        // meanwhile.
        dispatch::DispatchQueue::main().asyncAfter(0.5, [alert, attempts] { presentOverFrontScreen(alert, attempts); });
        return;
    }
    // With the default of 4 and no screen ready, the tries fall at 0, 0.5, 1 and 1.5 seconds;
    // after the last one the alert is let go without being shown.
    if ((front && present(front, alert, true)) || attempts <= 1)
        return;
    dispatch::DispatchQueue::main().asyncAfter(0.5, [alert, attempts] { presentOverFrontScreen(alert, attempts - 1); });
}

}  // namespace ui
