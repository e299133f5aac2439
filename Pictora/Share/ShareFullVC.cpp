/*
 * Builds the last screen in code, saves a changed photo to the library and hands it on to the
 * share targets. loadView creates the views with both rows hidden, viewDidLoad fills them in and
 * either starts a save or only asks for layout, and a task on the main queue then places the
 * photo, hangs the constraints from it and reveals the rows. A save result runs through
 * showSaveFeedback to a short-lived view over the whole window, then to the pill on the photo. The
 * view model carries the photo and its library identifier, which the Instagram route needs.
 * Handlers hold the screen weakly, except the save itself.
 */
#include "Pictora/Share/ShareFullVC.hpp"

#include "Pictora/Album/AlbumHelper.hpp"
#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "photos/PhotoLibrary.hpp"
#include "services/StoreReview.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/ScrollView.hpp"
#include "ui/Storyboard.hpp"
#include "ui/Window.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/VisualEffectView.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace Pictora {

namespace {

// Side of a round button in points: half of it, 26, is the corner radius. The row height of 52 in
// setupConstraints is a separate constant and has to follow if this one changes.
constexpr double kShareButtonSize = 52;

// Returns the constraint it was given, so a priority can be set inline in an activation list,
// before the constraint becomes active.
ui::ConstraintPtr at(ui::ConstraintPtr constraint, float priority) {
    constraint->setPriority(priority);
    return constraint;
}

gfx::DynamicColor editor(EditorColor color, std::optional<double> alpha = std::nullopt) {
    return editorColors(color, alpha);
}

// Template rendering draws the picture in the view's tint colour, which is why callers also set a
// tint. A missing asset gives nullopt, which callers pass on or replace with an empty image.
std::optional<ui::Image> templateImage(const char* name) {
    auto image = ui::Image::named(name);
    if (!image)
        return std::nullopt;
    return image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate);
}

// The tag is the button's identity: loadView uses it to choose which button starts visible, the
// click handler switches on it, and the click is logged under it. Changing a tag means changing
// all three places.
std::shared_ptr<ui::Button> makeShareButton(int tag, const char* identifier) {
    auto button = ui::View::make<ui::Button>(ui::ButtonType::custom);
    button->setTag(tag);
    button->setAccessibilityIdentifier(identifier);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    // A hidden one collapses in its stack: its width gives way to that.
    ui::LayoutConstraint::activate(
        {at(button->widthAnchor().constraintEqualToConstant(kShareButtonSize), ui::LayoutPriority::required - 1),
         button->heightAnchor().constraintEqualToConstant(kShareButtonSize)});
    button->layer()->setCornerRadius(kShareButtonSize / 2);
    return button;
}

// The photo as the share targets take it: JPEG at full quality.
std::optional<std::vector<std::uint8_t>> jpegData(const gfx::Image& image) {
    if (image.empty())
        return std::nullopt;
    auto data = gfx::encodeJPEG(image, 1.0);
    if (!data)
        return std::nullopt;
    return std::move(*data);
}

// The share sheet's "save image": one image or image file into the library,
// with the add-only access the person has already given.
std::expected<void, std::string> saveSharedItemToLibrary(const ui::ActivityItem& item) {
    auto& library = photos::PhotoLibrary::shared();
    // The status is read and not requested, so someone who has not yet been asked gets the error
    // below and no prompt. Limited access is enough to add a photo.
    auto status = library.authorizationStatus(photos::AccessLevel::addOnly);
    if (status != photos::AuthorizationStatus::authorized && status != photos::AuthorizationStatus::limited)
        return std::unexpected("no permission to add photos");
    // Each closure keeps its own copy of the image or path, so it does not depend on the item. An
    // item of another kind counts as success with nothing written.
    std::function<void(photos::ChangeRequests&)> change;
    if (auto* image = std::get_if<gfx::Image>(&item))
        change = [image = *image](photos::ChangeRequests& requests) { requests.creationRequestForAsset(image); };
    else if (auto* path = std::get_if<std::filesystem::path>(&item))
        change = [path = *path](photos::ChangeRequests& requests) { requests.creationRequestForAssetFromImage(path); };
    else
        return {};
    // The waiting form lets the outcome be returned directly: the library's message on failure, an
    // empty value on success.
    auto done = library.performChangesAndWait(change);
    if (!done)
        return std::unexpected(done.error().message);
    return {};
}

} // namespace

// The feedback view is made here and not in loadView because it never joins this screen's view
// tree; presentTemporaryFeedback adds it to the window.
ShareFullVC::ShareFullVC() : tempSavingStatusView(ui::View::make<ShareTempFeedbackView>()) {
    tempSavingStatusView->setAccessibilityIdentifier("saveFeedback");
}

// The window would go on holding the feedback view after the screen is gone, so it is taken out
// here as well as in viewWillDisappear.
ShareFullVC::~ShareFullVC() {
    if (tempSavingStatusView)
        tempSavingStatusView->removeFromSuperview();
}

// Handlers are stored in controls that this screen owns, so a strong pointer in them would form a
// cycle and keep the screen alive. Each handler locks the pointer and does nothing once the screen
// is gone.
std::weak_ptr<ShareFullVC> ShareFullVC::weakSelf() {
    return std::static_pointer_cast<ShareFullVC>(sharedController());
}

// The item is built on the first call and the same one is returned afterwards. The reference
// points at a member, so it is valid only as long as the screen.
const std::shared_ptr<ui::BarButtonItem>& ShareFullVC::homeButton() {
    if (!homeButton_) {
        auto button = ui::View::make<BaseButton>(ui::ButtonType::custom);
        button->setImage(templateImage("homeIcon"));
        button->setTintColor(role(ThemeRole::onLightPrimary));
        button->setAccessibilityIdentifier("shareHome");
        // A fixed height and a width that gives way to the title.
        button->setTranslatesAutoresizingMaskIntoConstraints(false);
        ui::LayoutConstraint::activate({button->heightAnchor().constraintEqualToConstant(30),
                                        at(button->widthAnchor().constraintEqualToConstant(30),
                                           ui::LayoutPriority::defaultHigh)});
        // With the width constraint below required priority, this makes content wider than 30
        // points stretch the button instead of being squeezed.
        button->setContentCompressionResistancePriority(ui::LayoutPriority::required, ui::LayoutAxis::horizontal);
        QuorUtils::addTapAction(button, [weak = weakSelf()] {
            if (auto self = weak.lock())
                self->goHome();
        });
        // The bar places its items by frame: the button sits in a box of its size.
        auto box = ui::View::make(gfx::Rect{0, 0, 30, 30});
        // Only the centres are tied, so a button wider than the box grows evenly past both of its
        // sides.
        box->addSubview(button);
        ui::LayoutConstraint::activate({button->centerXAnchor().constraintEqualTo(box->centerXAnchor()),
                                        button->centerYAnchor().constraintEqualTo(box->centerYAnchor())});
        homeButton_ = ui::BarButtonItem::make(box);
    }
    return homeButton_;
}

// Every view the other methods touch is created here, so none of them can run before the view is
// loaded. Constraints that depend on the photo's place are left to setupConstraints.
void ShareFullVC::loadView() {
    auto root = ui::View::make();
    setView(root);

    scrollView = ui::View::make<ui::ScrollView>();
    // The scroll view is already pinned to the safe area at top and bottom; automatic insets would
    // count that space a second time.
    scrollView->setContentInsetAdjustmentBehavior(ui::ContentInsetAdjustmentBehavior::never);
    scrollView->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(scrollView);
    auto safe = root->safeAreaLayoutGuide();
    ui::LayoutConstraint::activate({scrollView->topAnchor().constraintEqualTo(safe->topAnchor()),
                                    scrollView->bottomAnchor().constraintEqualTo(safe->bottomAnchor()),
                                    scrollView->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
                                    scrollView->trailingAnchor().constraintEqualTo(root->trailingAnchor())});
    // The content view is placed by frame, without constraints: viewDidLayoutSubviews gives it its
    // width and height.
    mainView = ui::View::make();
    scrollView->addSubview(mainView);

    // The photo is also placed by frame, in placeImage. The pill and the share row are later
    // constrained to its edges, so they follow that frame.
    imageView = ui::View::make<ui::ImageView>();
    imageView->setContentMode(ui::ContentMode::scaleAspectFill);
    imageView->setAccessibilityIdentifier("sharePhoto");
    mainView->addSubview(imageView);

    // The pill over the top of the photo.
    savingFeedbackHolderView = ui::View::make();
    // Transparent, not hidden, so that fadeIn can bring it up once there is a result to show.
    savingFeedbackHolderView->setAlpha(0);
    savingFeedbackHolderView->setAccessibilityIdentifier("savingFeedbackPill");
    savingFeedbackBlurView = ui::View::make<ui::VisualEffectView>(ui::BlurEffectStyle::regular);
    savingFeedbackView = ui::View::make();
    savingFeedbackLabel = ui::View::make<ui::Label>();
    savingFeedbackLabel->setFont(ui::fontNamed("HelveticaNeue-Medium", 13));
    savingFeedbackLabel->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    savingFeedbackLabel->setTextAlignment(gfx::TextAlignment::center);
    savingFeedbackLabel->setAccessibilityIdentifier("savingFeedbackLabel");
    // The order of adding sets the depth: blur at the back, the tinted view over it, and the label
    // inside the tinted view.
    savingFeedbackHolderView->addSubview(savingFeedbackBlurView);
    savingFeedbackHolderView->addSubview(savingFeedbackView);
    savingFeedbackView->addSubview(savingFeedbackLabel);
    mainView->addSubview(savingFeedbackHolderView);

    // The row of share targets.
    socialView = ui::View::make();
    facebookButton = makeShareButton(0, "shareFacebook");
    instagramButton = makeShareButton(1, "shareInstagram");
    whatsappButton = makeShareButton(2, "shareWhatsApp");
    tiktokButton = makeShareButton(3, "shareTikTok");
    capcutButton = makeShareButton(4, "shareCapCut");
    nativeShareButton = makeShareButton(5, "shareNative");
    socialStackView = ui::StackView::make(
        {facebookButton, instagramButton, whatsappButton, tiktokButton, capcutButton, nativeShareButton});
    // With all six buttons showing, the row takes 6 * 52 + 5 * 12 = 372 points.
    socialStackView->setSpacing(12);
    socialStackView->setAlignment(ui::StackViewAlignment::center);
    // Sized by its buttons from the first layout, before its row places it.
    socialStackView->setTranslatesAutoresizingMaskIntoConstraints(false);
    socialView->addSubview(socialStackView);
    mainView->addSubview(socialView);
    // The cast holds because the stack contains nothing but the buttons made above. Only the
    // system share button, tag 5, starts visible; showAvailableApps reveals the others. The
    // handler may keep a raw pointer because it is stored on the very button it points to.
    for (const auto& button : socialStackView->arrangedSubviews()) {
        auto* target = static_cast<ui::Button*>(button.get());
        target->setHidden(target->tag() != 5);
        target->addTarget(ui::ControlEvent::touchUpInside, [weak = weakSelf(), target] {
            if (auto self = weak.lock())
                self->socialShareButtonDidClick(*target);
        });
    }

    // The new-photo row: icon, title, arrow; the button covers the row.
    editNewPhotoView = ui::View::make();
    editNewPhotoView->setBackgroundColor(editor(EditorColor::buttonBackground));
    editNewPhotoView->layer()->setCornerRadius(16);
    editNewPhotoView->setTranslatesAutoresizingMaskIntoConstraints(false);
    editNewPhotoButtonLeftImageView = ui::View::make<ui::ImageView>();
    editNewPhotoButtonRightImageView = ui::View::make<ui::ImageView>();
    editNewPhotoButton = ui::View::make<BaseButton>(ui::ButtonType::custom);
    editNewPhotoButton->setTitle(ui::localized("Edit new photo"));
    editNewPhotoButton->titleLabel()->setFont(ui::fontNamed("HelveticaNeue-Medium", 17));
    editNewPhotoButton->setTitleColor(role(ThemeRole::onLightPrimary));
    editNewPhotoButton->setAccessibilityIdentifier("editNewPhoto");
    for (const auto& icon : {editNewPhotoButtonLeftImageView, editNewPhotoButtonRightImageView}) {
        icon->setContentMode(ui::ContentMode::scaleAspectFit);
        icon->setTranslatesAutoresizingMaskIntoConstraints(false);
        editNewPhotoView->addSubview(icon);
    }
    editNewPhotoButton->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Added after the icons so that it lies over them and takes taps anywhere on the row.
    editNewPhotoView->addSubview(editNewPhotoButton);
    mainView->addSubview(editNewPhotoView);
    const auto& row = editNewPhotoView;
    // The row gets its height and sides here but no top edge: that is tied to the share row in
    // setupConstraints.
    ui::LayoutConstraint::activate({
        row->heightAnchor().constraintEqualToConstant(52),
        row->leadingAnchor().constraintEqualTo(mainView->leadingAnchor(), 16),
        row->trailingAnchor().constraintEqualTo(mainView->trailingAnchor(), -16),
        editNewPhotoButtonLeftImageView->leadingAnchor().constraintEqualTo(row->leadingAnchor(), 16),
        editNewPhotoButtonLeftImageView->centerYAnchor().constraintEqualTo(row->centerYAnchor()),
        editNewPhotoButtonLeftImageView->widthAnchor().constraintEqualToConstant(24),
        editNewPhotoButtonLeftImageView->heightAnchor().constraintEqualToConstant(24),
        editNewPhotoButtonRightImageView->trailingAnchor().constraintEqualTo(row->trailingAnchor(), -16),
        editNewPhotoButtonRightImageView->centerYAnchor().constraintEqualTo(row->centerYAnchor()),
        editNewPhotoButtonRightImageView->widthAnchor().constraintEqualToConstant(20),
        editNewPhotoButtonRightImageView->heightAnchor().constraintEqualToConstant(20),
        editNewPhotoButton->topAnchor().constraintEqualTo(row->topAnchor()),
        editNewPhotoButton->bottomAnchor().constraintEqualTo(row->bottomAnchor()),
        editNewPhotoButton->leadingAnchor().constraintEqualTo(row->leadingAnchor()),
        editNewPhotoButton->trailingAnchor().constraintEqualTo(row->trailingAnchor()),
    });
    // Until the layout task places them, the rows wait below the content.
    editNewPhotoView->setHidden(true);
    socialView->setHidden(true);
    editNewPhotoButton->addTarget(ui::ControlEvent::touchUpInside, [weak = weakSelf()] {
        if (auto self = weak.lock())
            self->editNewPhotoButtonDidClick();
    });
}

void ShareFullVC::viewDidLoad() {
    BaseVC::viewDidLoad();
    if (viewModel()->cameFrom != EditorCameFrom::reshape)
        viewModel()->startAppliedFilterEvents();
    setupTitleView();
    setupShareButtons();
    setupNewPhotoIcons();
    // Runs a layout pass now, so the scroll view has its size before the queued layout task places
    // the photo.
    view()->layoutIfNeeded();

    backButton = makeBackButton([weak = weakSelf()] {
        if (auto self = weak.lock())
            self->goBack();
    });
    navigationItem()->setLeftBarButtonItem(backButton);
    navigationItem()->setRightBarButtonItem(homeButton());

    // saveImage also queues the layout, so both branches end with the content placed. Without
    // changes nothing is written, and the pill goes by library access alone: authorized or limited
    // shows the success text, any other status the failure text.
    if (viewModel()->isThereUnsavedChanges) {
        saveImage();
    } else {
        layoutContent();
        auto status = photos::PhotoLibrary::shared().authorizationStatus(photos::AccessLevel::readWrite);
        updateSavingFeedback(status != photos::AuthorizationStatus::authorized &&
                             status != photos::AuthorizationStatus::limited);
        QuorUtils::fadeIn(savingFeedbackHolderView, 0.25);
        tempSavingStatusView->setHidden(true);
    }

    // An unset flag counts as on, so the photo is kept out of session recordings unless the flag
    // is explicitly false.
    if (GlobalKeeper::shared().uxCamEnabled.value_or(true))
        QuorAnalytics::occludeFromSessionRecording(imageView.get());
}

void ShareFullVC::setupTitleView() {
    auto label = ui::View::make<ui::Label>();
    label->setFont(ui::fontNamed("HelveticaNeue-Medium", 17));
    label->setText("Pictora");
    label->setTextColor(palette(ThemePalette::OnBg));
    label->setAccessibilityIdentifier("shareTitle");
    label->setFrame({0, 0, label->intrinsicContentSize().width, 500});
    // A label ignores touches by default, so the recognizer below would not fire without this. Ten
    // taps in a row on the title call presentCorrId.
    label->setUserInteractionEnabled(true);
    auto taps = std::make_shared<ui::TapGestureRecognizer>([weak = weakSelf()](ui::GestureRecognizer&) {
        if (auto self = weak.lock())
            self->presentCorrId();
    });
    taps->numberOfTapsRequired = 10;
    label->addGestureRecognizer(taps);
    navigationItem()->setTitleView(label);
}

void ShareFullVC::setupShareButtons() {
    // The table holds pointers to the button members, so loadView must have filled them first.
    // Each entry names its own button, so the order here need not match the tags.
    const std::pair<const std::shared_ptr<ui::Button>*, const char*> images[] = {
        {&facebookButton, "facebook"}, {&instagramButton, "insta"},  {&tiktokButton, "tiktok"},
        {&capcutButton, "capcut"},     {&whatsappButton, "whatsapp"}, {&nativeShareButton, "shareIcon"},
    };
    for (const auto& [button, name] : images) {
        (*button)->setImage(templateImage(name));
        (*button)->setTintColor(role(ThemeRole::onLightPrimary));
        (*button)->setBackgroundColor(editor(EditorColor::buttonBackground));
    }
}

void ShareFullVC::setupNewPhotoIcons() {
    editNewPhotoButtonLeftImageView->setImage(templateImage("newPhoto").value_or(ui::Image()));
    editNewPhotoButtonRightImageView->setImage(templateImage("rightIcon").value_or(ui::Image()));
    for (const auto& icon : {editNewPhotoButtonLeftImageView, editNewPhotoButtonRightImageView})
        icon->setTintColor(role(ThemeRole::onLightPrimary));
}

void ShareFullVC::viewWillAppear(bool animated) {
    BaseVC::viewWillAppear(animated);
    view()->setBackgroundColor(palette(ThemePalette::Background, 1));
}

void ShareFullVC::viewDidAppear(bool animated) {
    BaseVC::viewDidAppear(animated);
    EventsModule::shared().log(EventName::shareView, viewModel()->eventParams, 2, true);
}

void ShareFullVC::viewWillDisappear(bool animated) {
    BaseVC::viewWillDisappear(animated);
    // Leaving within the 1.5 seconds of feedback would otherwise carry it over to the next screen.
    // The delayed task may remove it again later, which does no harm.
    tempSavingStatusView->removeFromSuperview();
}

// The save task is queued before the layout task, so the save starts first, but its answer comes
// through a callback and layout does not wait for it.
void ShareFullVC::saveImage() {
    dispatch::DispatchQueue::main().async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self)
            return;
        auto image = self->viewModel()->image.value_or(gfx::Image());
        // Once started the save runs to its end, so the screen stays until it has.
        AlbumHelper::saveToLibrary(image, [self, image](std::optional<std::string> identifier) {
            // Stored before the check, so a failed save also clears an older identifier and
            // shareToInstagram then falls back to the share sheet.
            self->viewModel()->assetID = identifier;
            if (identifier) {
                self->viewModel()->logPhotoSaved();
                self->showSaveFeedback(true);
                return;
            }
            // Second attempt, made only when the first gave no identifier. This route reports just
            // an error or none, so even when it succeeds assetID stays empty and Instagram is
            // served through the share sheet.
            photos::writeImageToSavedPhotosAlbum(image, [self](std::optional<photos::PhotosError> error) {
                self->imageDidFinishSaving(error ? std::optional<std::string>(error->message) : std::nullopt);
            });
        });
    });
    layoutContent();
}

// Ends the fallback route. The first route returns before reaching it, so one save logs at most
// one saved photo.
void ShareFullVC::imageDidFinishSaving(const std::optional<std::string>& error) {
    if (error)
        std::fprintf(stderr, "[Pictora] the photo was not saved: %s\n", error->c_str());
    else
        viewModel()->logPhotoSaved();
    showSaveFeedback(!error);
}

// The three steps belong in one task and in this order. The photo needs its frame before other
// views are laid out against it, and placeImage turns touches off for the whole screen, so
// enableInteraction has to come last or the screen would stay dead to taps.
void ShareFullVC::layoutContent() {
    dispatch::DispatchQueue::main().async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self)
            return;
        self->placeImage(self->imageFrame());
        self->setupConstraints();
        self->enableInteraction();
    });
}

// Finds the largest frame with the photo's proportions that fits the free area, centred in it. A
// missing or empty photo returns a zero frame before the division by its width.
gfx::Rect ShareFullVC::imageFrame() {
    const auto& image = viewModel()->image;
    if (!image || image->empty())
        return {};
    gfx::EdgeInsets insets;
    if (auto delegate = std::dynamic_pointer_cast<AppDelegate>(ui::Application::shared().delegate());
        delegate && delegate->window)
        insets = delegate->window->safeAreaInsets();
    auto screen = ui::Screen::main().bounds().size;
    const double areaWidth = screen.width - 32;
    // The 250 points are kept for what surrounds the photo. Below it the rows take 16 + 52 + 24 +
    // 52 + 24 = 168 of them, so making a row taller eats into the remaining 82.
    const double areaHeight = screen.height - insets.top - insets.bottom - 250;
    const auto size = image->size();
    double w = areaWidth;
    // Fits the width first. On a 390 by 844 screen with insets of 47 and 34 the area is 358 by
    // 513; a 3000 by 4000 photo becomes 358 by about 477 and is kept.
    double h = size.height * areaWidth / size.width;
    // Too tall for the area, so the height decides and the width shrinks in proportion. In the
    // same area a 1000 by 2000 photo first gets a height of 716, then becomes 256.5 by 513.
    if (areaHeight < h) {
        w = w * areaHeight / h;
        h = areaHeight;
    }
    // The added 16 is the left half of the 32 points taken off the width. The 256.5-point photo
    // above lands at x = 50.75 + 16 = 66.75 and y = 0.
    return {(areaWidth - w) / 2 + 16, (areaHeight - h) / 2, w, h};
}

void ShareFullVC::placeImage(const gfx::Rect& frame) {
    const auto& image = viewModel()->image;
    if (!image)
        return;
    imageView->setImage(ui::Image(*image));
    imageView->setFrame(frame);
    // Clipping is what makes the rounded corners cut the picture. The frame from imageFrame has
    // the photo's own proportions, so the fill mode crops nothing of note.
    imageView->setClipsToBounds(true);
    imageView->setLayoutMargins({15, 5, 15, 5});
    imageView->layer()->setCornerRadius(16);
    // Touches stay off until enableInteraction, which layoutContent calls after the rows are in
    // place.
    view()->setUserInteractionEnabled(false);
}

void ShareFullVC::setupConstraints() {
    // layoutContent may run more than once; a second pass moves the photo, but adding the same
    // constraints again would only pile up duplicates.
    if (constraintsInstalled_)
        return;
    constraintsInstalled_ = true;
    // These views have relied on their frames until now. Left on, the constraints generated from
    // those frames would clash with the ones below.
    for (const auto& v : {savingFeedbackHolderView, std::shared_ptr<ui::View>(savingFeedbackView),
                          std::shared_ptr<ui::View>(savingFeedbackBlurView), std::shared_ptr<ui::View>(savingFeedbackLabel),
                          socialView, editNewPhotoView})
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
    const auto& pill = savingFeedbackHolderView;
    // The pill has no width of its own: it comes from the label's text plus 16 points on each
    // side. The side margins have priority 250, so they give way to a long text instead of cutting
    // it. The radius of 14 is half the height of 28.
    ui::LayoutConstraint::activate({
        pill->centerXAnchor().constraintEqualTo(imageView->centerXAnchor()),
        pill->topAnchor().constraintEqualTo(imageView->topAnchor(), 12),
        pill->heightAnchor().constraintEqualToConstant(28),
        at(pill->leadingAnchor().constraintGreaterThanOrEqualTo(imageView->leadingAnchor(), 16), 250),
        at(imageView->trailingAnchor().constraintGreaterThanOrEqualTo(pill->trailingAnchor(), 16), 250),
    });
    pill->layer()->setCornerRadius(14);
    addShadow(*pill, gfx::Color{1, 1, 1, 0.3}, false, {0, 0}, 1, 0);
    // The two inner layers are clipped to the rounded shape and the holder is not, because
    // clipping the holder would cut off its shadow.
    for (const auto& layer : {std::shared_ptr<ui::View>(savingFeedbackView), std::shared_ptr<ui::View>(savingFeedbackBlurView)}) {
        ui::LayoutConstraint::activate({layer->topAnchor().constraintEqualTo(pill->topAnchor()),
                                        layer->bottomAnchor().constraintEqualTo(pill->bottomAnchor()),
                                        layer->leadingAnchor().constraintEqualTo(pill->leadingAnchor()),
                                        layer->trailingAnchor().constraintEqualTo(pill->trailingAnchor())});
        layer->layer()->setCornerRadius(14);
        layer->setClipsToBounds(true);
    }
    ui::LayoutConstraint::activate({
        savingFeedbackLabel->leadingAnchor().constraintEqualTo(savingFeedbackView->leadingAnchor(), 16),
        savingFeedbackLabel->trailingAnchor().constraintEqualTo(savingFeedbackView->trailingAnchor(), -16),
        savingFeedbackLabel->topAnchor().constraintEqualTo(savingFeedbackView->topAnchor(), 4),
        savingFeedbackLabel->bottomAnchor().constraintEqualTo(savingFeedbackView->bottomAnchor(), -4),
    });
    auto screenWidth = ui::Screen::main().bounds().width();
    // The stack is centred in a row as wide as the screen. Hidden buttons take no room in a stack,
    // so whichever are visible stay in the middle.
    ui::LayoutConstraint::activate({
        socialView->heightAnchor().constraintEqualToConstant(52),
        socialView->widthAnchor().constraintEqualToConstant(screenWidth),
        socialView->centerXAnchor().constraintEqualTo(view()->centerXAnchor()),
        socialView->topAnchor().constraintEqualTo(imageView->bottomAnchor(), 16),
        at(socialStackView->leadingAnchor().constraintGreaterThanOrEqualTo(socialView->leadingAnchor()), 250),
        at(socialView->trailingAnchor().constraintGreaterThanOrEqualTo(socialStackView->trailingAnchor()), 250),
        socialStackView->centerXAnchor().constraintEqualTo(socialView->centerXAnchor()),
        socialStackView->topAnchor().constraintEqualTo(socialView->topAnchor()),
        socialStackView->bottomAnchor().constraintEqualTo(socialView->bottomAnchor()),
    });
    // Runs while the row is still hidden, so it first appears with its final set of buttons.
    showAvailableApps();
    socialStackView->layoutIfNeeded();
    socialView->layoutIfNeeded();
    socialView->setHidden(false);
    // Completes the vertical chain: photo, 16 points, share row, 24 points, this row. It has to be
    // unhidden before the layout calls below, since viewDidLayoutSubviews counts its height only
    // while it is visible.
    ui::LayoutConstraint::activate({editNewPhotoView->topAnchor().constraintEqualTo(socialView->bottomAnchor(), 24)});
    editNewPhotoView->setHidden(false);
    view()->layoutIfNeeded();
    mainView->layoutIfNeeded();
}

void ShareFullVC::viewDidLayoutSubviews() {
    BaseVC::viewDidLayoutSubviews();
    // The content is as wide as the scroll view and as tall as its rows need.
    auto visible = scrollView->bounds().size;
    double height = visible.height;
    // A hidden row has no final place yet, so it is not counted. With 600 points visible and the
    // row ending at 640, the content becomes 664 high and scrolls; with the row ending at 500 it
    // stays at 600.
    if (!editNewPhotoView->isHidden())
        height = std::max(height, editNewPhotoView->frame().maxY() + 24);
    // Setting the frame can bring on another layout pass, so it is done only when the size differs
    // and the passes come to rest.
    if (mainView->frame().size != gfx::Size{visible.width, height}) {
        mainView->setFrame({0, 0, visible.width, height});
        scrollView->setContentSize({visible.width, height});
    }
}

void ShareFullVC::enableInteraction() { view()->setUserInteractionEnabled(true); }

// Only ever reveals buttons; one that has been shown is not hidden again here. The system share
// button is absent because it starts visible. On iOS canOpenURL says yes only to schemes declared
// in the app's Info.plist, so a new target needs an entry there too.
void ShareFullVC::showAvailableApps() {
    const std::pair<const std::shared_ptr<ui::Button>*, const char*> targets[] = {
        {&facebookButton, "fbauth2://"}, {&instagramButton, "instagram://"}, {&whatsappButton, "whatsapp://app"},
        {&tiktokButton, "snssdk1233://"}, {&capcutButton, "capcut://"},
    };
    auto& application = ui::Application::shared();
    for (const auto& [button, address] : targets) {
        auto url = core::URL::parse(address);
        if (url && application.canOpenURL(*url))
            (*button)->setHidden(false);
    }
}

// Ties the review request to the outcome: a successful save asks for one, a failed save does not.
// The hop to the main queue lets save callbacks call this from another thread.
void ShareFullVC::showSaveFeedback(bool success) {
    dispatch::DispatchQueue::main().async([weak = weakSelf(), success] {
        if (auto self = weak.lock())
            self->showSaveFeedback(success, success);
    });
}

void ShareFullVC::showSaveFeedback(bool success, bool requestReview) {
    dispatch::DispatchQueue::main().async([weak = weakSelf(), success, requestReview] {
        if (auto self = weak.lock())
            self->presentTemporaryFeedback(success, requestReview);
    });
}

// Shows the result twice: at once in a view over the whole window, and after 1.5 seconds in the
// pill on the photo, which then stays. Without a key window the first part has nowhere to appear,
// but the pill still comes.
void ShareFullVC::presentTemporaryFeedback(bool success, bool requestReview) {
    if (auto window = ui::Application::shared().keyWindow()) {
        // Hidden while it is attached and configured, so the previous result does not flash up.
        tempSavingStatusView->setHidden(true);
        tempSavingStatusView->setTranslatesAutoresizingMaskIntoConstraints(false);
        window->addSubview(tempSavingStatusView);
        QuorUtils::pinEdges(*tempSavingStatusView, *window, QuorUtils::LayoutEdgeInsets::zero(),
                            ui::LayoutPriority::defaultHigh);
    }
    tempSavingStatusView->configure(!success);
    // The pill gets its text and tint now, though on the first result it is still transparent; the
    // delayed task fades it in.
    updateSavingFeedback(!success);
    tempSavingStatusView->setHidden(false);
    // If the screen is gone by then there is nothing left to do, because the destructor has
    // already taken the feedback view off the window.
    dispatch::DispatchQueue::main().asyncAfter(1.5, [weak = weakSelf(), requestReview] {
        auto self = weak.lock();
        if (!self)
            return;
        self->tempSavingStatusView->setHidden(true);
        self->tempSavingStatusView->removeFromSuperview();
        QuorUtils::fadeIn(self->savingFeedbackHolderView, 0.25);
        // Asked for in a later turn of the main queue, after the feedback view has been removed.
        // The screen is looked up again because it may have gone in between.
        if (requestReview)
            dispatch::DispatchQueue::main().async([weak] {
                if (auto screen = weak.lock())
                    screen->requestReview();
            });
    });
}

void ShareFullVC::requestReview() {
    auto windows = ui::Application::shared().windows();
    if (windows.empty())
        return;
    services::StoreReview::shared()->requestReview("main");
}

void ShareFullVC::updateSavingFeedback(bool failed) {
    // Deep tints over the blur, so the white text reads over a light photo too.
    savingFeedbackView->setBackgroundColor(
        gfx::DynamicColor(failed ? gfx::Color::hex(0xC4292E).withAlpha(0.9) : gfx::Color{0, 0, 0, 0.6}));
    savingFeedbackLabel->setText(ShareTempFeedbackView::shortText(failed));
}

// The click is logged under the button's own tag before the switch, so WhatsApp, TikTok and CapCut
// (tags 2 to 4) stay distinct in the events although they all open the same system share sheet as
// tag 5.
void ShareFullVC::socialShareButtonDidClick(const ui::Button& sender) {
    viewModel()->logShareClick(sender.tag());
    switch (sender.tag()) {
    case 0: shareToFacebook(); break;
    case 1: shareToInstagram(); break;
    default: shareNatively(); break;
    }
}

void ShareFullVC::shareToFacebook() {
    services::ShareDialog dialog;
    services::SharePhoto photo;
    if (auto data = jpegData(viewModel()->image.value_or(gfx::Image())))
        photo.imageData = std::move(*data);
    photo.isUserGenerated = true;
    dialog.content.photos.push_back(std::move(photo));
    // The screen acts both as the presenter of the dialog and, through the SharingDelegate it
    // inherits, as the receiver of its answer.
    dialog.fromViewController = this;
    dialog.delegate = std::static_pointer_cast<ShareFullVC>(sharedController());
    dialog.mode = services::ShareDialogMode::shareSheet;
    dialog.show();
}

void ShareFullVC::shareToInstagram() {
    auto app = core::URL::parse("instagram://app");
    if (!app)
        return;
    const auto& assetID = viewModel()->assetID;
    // Instagram is given an identifier and not the picture, so this route needs a photo whose
    // library identifier is known. Without one the share sheet takes over, and that check comes
    // before the one for the app so that it does not depend on Instagram.
    if (!assetID) {
        shareNatively();
        return;
    }
    auto& application = ui::Application::shared();
    if (!application.canOpenURL(*app))
        return;
    if (auto library = core::URL::parse("instagram://library?LocalIdentifier=" + *assetID))
        application.open(*library);
}

// Shares a JPEG file and not the image in memory, so the sheet's own "save image" reaches
// saveSharedItemToLibrary with a path. If encoding or writing fails, no sheet is shown.
void ShareFullVC::shareNatively() {
    auto data = jpegData(viewModel()->image.value_or(gfx::Image()));
    if (!data)
        return;
    auto file = writeToDocuments(sharedFileName, *data);
    if (!file)
        return;
    auto sheet = std::make_shared<ui::ActivityViewController>(std::vector<ui::ActivityItem>{*file});
    // The file path is copied into the handler, which runs long after this method has returned.
    sheet->completionWithItemsHandler = [weak = weakSelf(), file = *file](std::optional<ui::ActivityType> activity,
                                                                          bool completed, std::optional<std::string>) {
        // The photo is the person's: it does not stay behind once shared.
        std::error_code ignored;
        // Comes before the check on the activity, so the file is also removed when the sheet is
        // cancelled. The error_code form does not throw if the file is already gone.
        std::filesystem::remove(file, ignored);
        // Only a completed save to the camera roll gives feedback here, the same as for a save by
        // this screen, review request included. Other activities end without a message.
        if (activity == ui::ActivityType::saveToCameraRoll && completed)
            dispatch::DispatchQueue::main().async([weak] {
                if (auto self = weak.lock())
                    self->showSaveFeedback(true, true);
            });
    };
    ui::present(sharedController(), sheet, true);
}

// Goes back a single screen, to the editor's side of the stack. The events are recorded even if
// there is no navigation controller to pop from.
void ShareFullVC::goBack() {
    EventsModule::shared().log(EventName::shareBack, std::nullopt, 2, true);
    EventsModule::shared().increaseDraftPhotoNumber();
    if (auto* navigation = navigationController())
        navigation->popViewController(true);
}

// Returns to the root whatever screen that is, unlike startNewPhoto, which checks it first.
void ShareFullVC::goHome() {
    EventsModule::shared().log(EventName::shareHome, std::nullopt, 2, true);
    if (auto* navigation = navigationController())
        navigation->popToRootViewController(true);
}

void ShareFullVC::startNewPhoto() {
    auto* navigation = navigationController();
    if (!navigation || navigation->viewControllers().empty())
        return;
    // The root is recognised by its className text, so renaming that class has to be matched here.
    // With any other root the screen stays where it is.
    if (navigation->viewControllers().front()->className() == "DashboardVC")
        navigation->popToRootViewController(false);
}

void ShareFullVC::editNewPhotoButtonDidClick() {
    // The row is animated and not the button, because the button is only a clear cover over the
    // row's background and icons.
    animateTap(editNewPhotoView, [weak = weakSelf()] {
        if (auto self = weak.lock())
            self->startNewPhoto();
    });
}

void registerShareStoryboard() {
    ui::Storyboard::registerScene("ShareFullVC", "ShareFullVC", [] { return makeScreen<ShareFullVC>(); });
    // The saver is set on the share sheet class itself, so it serves every sheet the app opens,
    // not just the one from this screen.
    ui::ActivityViewController::setPhotoLibrarySaver(saveSharedItemToLibrary);
}

// Undoes both registrations; clearing the saver leaves no pointer to this code behind in the share
// sheet class.
void unregisterShareStoryboard() {
    ui::Storyboard::unregister("ShareFullVC");
    ui::ActivityViewController::setPhotoLibrarySaver(nullptr);
}

} // namespace Pictora
