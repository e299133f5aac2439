/*
 * Lets the user move and zoom a photo under a crop box of a chosen ratio, and cuts out the part
 * under it. Loading takes the photo from data, layout places the area, and each appearance starts
 * the face search; onStateChanged() then frames the faces. Gestures and ratio chips move the photo
 * or the box, close gaps and judge the faces again, which switches Done on or off. The product of
 * scaleValue and the view model's initialRatio is screen points per photo unit; judging and
 * cutting both rely on it matching the photo's frame.
 */
#include "QuorAIEditorFlow/Crop/ProCropVC.hpp"

#include "QuorAIEditorFlow/Common/ImageCap.hpp"
#include "QuorAIEditorFlow/Crop/CropGeometry.hpp"

#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/Text.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "vision/FaceDetector.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include <algorithm>
#include <cmath>

namespace QuorAIEditorFlow {

using namespace QuorVestiroCore;
namespace geo = CropGeometry;

namespace {

gfx::DynamicColor hex(const char* text) { return gfx::DynamicColor{colorFromHex(text).value_or(gfx::Color::clear())}; }

gfx::DynamicColor named(const char* name, gfx::Color fallback) {
    return namedColor(name).value_or(gfx::DynamicColor{fallback});
}

// Used both to draw the chip titles and to measure them in calculateRatioCellWidths(); two
// different fonts would give cells of the wrong width.
const gfx::Font kChipFont = gfx::Font::system(14, gfx::FontWeight::semibold);

// The crop area darkened outside the box.
class CropShadeView : public ui::View {
public:
    // The crop box in this view's coordinates, set by layoutCropContainer(), which gives the view
    // the whole area's bounds so that both share one origin.
    gfx::Rect hole;
    void draw(gfx::Canvas& canvas, const gfx::Rect&) override {
        const auto b = bounds();
        canvas.setFillColor(gfx::Color{0, 0, 0, 0.55});
        // The side strips span only the hole's height, so no two strips overlap; the black is
        // translucent and an overlap would show darker. A hole beyond an edge gives that strip
        // zero size instead of a negative one.
        canvas.fillRect({0, 0, b.width(), std::max(0.0, hole.minY())});
        canvas.fillRect({0, hole.maxY(), b.width(), std::max(0.0, b.height() - hole.maxY())});
        canvas.fillRect({0, hole.minY(), std::max(0.0, hole.minX()), hole.height()});
        canvas.fillRect({hole.maxX(), hole.minY(), std::max(0.0, b.width() - hole.maxX()), hole.height()});
    }
};

} // namespace

// ---------------------------------------------------------------- chip

void ProRatioCell::didMake() {
    auto bg = ui::View::make();
    bg->layer()->setCornerRadius(19);
    auto icon = ui::View::make<ui::ImageView>();
    icon->setContentMode(ui::ContentMode::scaleAspectFit);
    auto title = ui::View::make<ui::Label>();
    title->setFont(kChipFont);
    contentView()->addSubview(bg);
    contentView()->addSubview(icon);
    contentView()->addSubview(title);
    bgView = bg;
    imgView = icon;
    label = title;
}

void ProRatioCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const auto b = bounds();
    if (auto bg = bgView.lock())
        bg->setFrame(b);
    auto icon = imgView.lock();
    const bool withIcon = icon && !icon->isHidden();
    if (icon)
        icon->setFrame({16, (b.height() - 21) / 2, 21, 21});
    // The icon of 21 and a gap of 12 follow the left inset of 16, so the title starts at 49, or at
    // 16 without an icon. With the widths from calculateRatioCellWidths() the title gets its
    // measured width plus half a point, so rounding does not cut the text.
    const double titleX = withIcon ? 16 + 21 + 12 : 16;
    if (auto title = label.lock())
        title->setFrame({titleX, 0, b.width() - (withIcon ? 16 + 33 : 16) - 16 + 0.5, b.height()});
}

// ---------------------------------------------------------------- screen

std::weak_ptr<ProCropVC> ProCropVC::weakSelf() { return std::static_pointer_cast<ProCropVC>(sharedController()); }

void ProCropVC::loadView() {
    auto root = ui::View::make();
    root->setBackgroundColor(gfx::DynamicColor{gfx::Color::hex(0x101014)});

    auto back = QuorVestiroCore::makeBackButton("btnBack");
    auto cancel = ui::View::make<ui::Button>(ui::ButtonType::custom);
    cancel->setAccessibilityIdentifier("btnCancel");
    cancel->setTitle(coreLocalized("Cancel"));
    cancel->setTitleColor(gfx::DynamicColor{gfx::Color::whiteColor()});
    cancel->setHidden(true);
    auto ok = ui::View::make<ui::Button>(ui::ButtonType::custom);
    ok->setAccessibilityIdentifier("btnOk");
    ok->setTitle(coreLocalized("Crop.Done"));
    ok->setTitleColor(gfx::DynamicColor{gfx::Color::whiteColor()});
    ok->titleLabel()->setFont(gfx::Font::system(15, gfx::FontWeight::semibold));
    ok->layer()->setCornerRadius(18);

    auto resultBg = ui::View::make();
    resultBg->setAccessibilityIdentifier("viewResultTitle");
    resultBg->layer()->setCornerRadius(8);
    auto result = ui::View::make<ui::Label>();
    result->setAccessibilityIdentifier("lblResultTitle");
    result->setFont(gfx::Font::system(14, gfx::FontWeight::medium));
    result->setTextAlignment(gfx::TextAlignment::center);
    resultBg->addSubview(result);

    auto area = ui::View::make();
    area->setAccessibilityIdentifier("mainView");
    area->setClipsToBounds(true);
    // Stays hidden until the first framing has finished, so the photo is not seen before it is
    // placed.
    area->setHidden(true);
    auto photo = ui::View::make<ui::ImageView>();
    photo->setAccessibilityIdentifier("cropImageView");
    // fitPhoto() scales both sides by one factor, so filling the frame does not distort the photo.
    photo->setContentMode(ui::ContentMode::scaleToFill);
    auto shade = ui::View::make<CropShadeView>();
    shade->setUserInteractionEnabled(false);
    shade->setAccessibilityIdentifier("cropShade");
    auto box = ui::View::make();
    box->setAccessibilityIdentifier("cropContainerView");
    box->setUserInteractionEnabled(false);
    box->layer()->setBorderWidth(1.5);
    box->layer()->setBorderColor(gfx::DynamicColor{gfx::Color::whiteColor()});
    area->addSubview(photo);
    area->addSubview(shade);
    area->addSubview(box);

    auto flow = std::make_shared<ui::CollectionViewFlowLayout>();
    flow->scrollDirection = ui::ScrollDirection::horizontal;
    flow->minimumLineSpacing = 8;
    flow->minimumInteritemSpacing = 8;
    flow->sectionInset = {0, 16, 0, 16};
    auto chips = ui::View::make<ui::CollectionView>(gfx::Rect{}, flow);
    chips->setAccessibilityIdentifier("ratioCollectionView");
    chips->setBackgroundColor(std::nullopt);
    chips->showsHorizontalScrollIndicator = false;
    chips->registerCell<ProRatioCell>(ProRatioCell::kReuseIdentifier);

    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{area, resultBg, chips, back, cancel, ok})
        root->addSubview(v);

    // The buttons hold these handlers and the screen holds the buttons through its view, so a
    // strong capture would keep the screen alive for ever.
    const auto weak = weakSelf();
    for (const auto& button : {back, cancel})
        button->addTarget(ui::ControlEvent::touchUpInside, [weak] {
            if (auto self = weak.lock())
                self->cancelButtonTapped();
        });
    ok->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->doneButtonTapped();
    });

    // These fields are weak and the view tree is the owner, so setView() must take the root before
    // the local pointers end.
    btnBack = back;
    btnCancel = cancel;
    btnOk = ok;
    mainView = area;
    cropImageView = photo;
    cropContainerView = box;
    viewResultTitle = resultBg;
    lblResultTitle = result;
    ratioCollectionView = chips;
    setView(root);
}

void ProCropVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    // The face search of this road finds the detector loaded rather than waiting seconds for it.
    vision::preloadModelsInBackground();
    // Set before setupUI(), which paints Done with it.
    buttonEnabledColor = named("VestiroMainColor", gfx::Color::hex(0x7B4DFF));
    buttonDisabledColor = gfx::DynamicColor{gfx::Color::hex(0x545458)};
    setupUI();
    auto& vm = *viewModel();
    if (auto input = std::dynamic_pointer_cast<ProCropViewData>(data)) {
        vm.image = input->image;
        if (vm.image)
            vm.cOrgRatio = {vm.image->size().width, vm.image->size().height};
    }
    // Without a navigation controller there is nothing to go back to, so Cancel takes the place of
    // the back button; cancelButtonTapped() serves both and dismisses in that case.
    if (!navigationController()) {
        if (auto b = btnBack.lock())
            b->setHidden(true);
        if (auto b = btnCancel.lock())
            b->setHidden(false);
    }
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden(true, false);

    const auto weak = weakSelf();
    auto pan = std::make_shared<ui::PanGestureRecognizer>([weak](ui::GestureRecognizer& r) {
        if (auto self = weak.lock())
            self->handlePan(static_cast<ui::PanGestureRecognizer&>(r));
    });
    auto pinch = std::make_shared<ui::PinchGestureRecognizer>([weak](ui::GestureRecognizer& r) {
        if (auto self = weak.lock())
            self->handlePinch(static_cast<ui::PinchGestureRecognizer&>(r));
    });
    for (const auto& r : std::vector<std::shared_ptr<ui::GestureRecognizer>>{pan, pinch}) {
        // Lets one two-finger movement drag and zoom at once; both handlers apply only the change
        // since their last call, so their results add up.
        r->shouldRecognizeSimultaneously = [](ui::GestureRecognizer&, ui::GestureRecognizer&) { return true; };
        if (auto area = mainView.lock())
            area->addGestureRecognizer(r);
    }
    // Keeps the user's photo out of analytics session recordings.
    if (auto photo = cropImageView.lock())
        QuorAnalytics::occludeFromSessionRecording(photo.get());
    // Comes before the data source and delegate are set, since sizeForItem() reads the widths.
    calculateRatioCellWidths();
    if (auto chips = ratioCollectionView.lock()) {
        chips->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(weak.lock()));
        chips->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(weak.lock()));
    }
}

void ProCropVC::setupUI() {
    if (auto back = btnBack.lock())
        back->setImage(ui::Image::named("vestiro_left_arrow_white"));
    if (auto ok = btnOk.lock())
        ok->setBackgroundColor(buttonEnabledColor);
}

void ProCropVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    const auto b = view()->bounds();
    const auto safe = view()->safeAreaInsets();
    const double W = b.width(), H = b.height();
    const double top = safe.top;
    if (auto back = btnBack.lock())
        back->setFrame({8, top + 6, 44, 44});
    if (auto cancel = btnCancel.lock())
        cancel->setFrame({8, top + 6, 80, 44});
    if (auto ok = btnOk.lock())
        ok->setFrame({W - 16 - 76, top + 10, 76, 36});
    if (auto bg = viewResultTitle.lock()) {
        bg->setFrame({16, top + 62, W - 32, 36});
        if (auto label = lblResultTitle.lock())
            label->setFrame({8, 0, W - 48, 36});
    }
    // The area fills what is left between the title and the chips. With height 844, top inset 47
    // and bottom inset 34, the chips start at 752 and the area runs from 157 to 736, so it is 579
    // high.
    const double chipsY = H - safe.bottom - 38 - 20;
    if (auto chips = ratioCollectionView.lock())
        chips->setFrame({0, chipsY, W, 38});
    if (auto area = mainView.lock()) {
        const gfx::Rect frame{0, top + 110, W, std::max(0.0, chipsY - 16 - (top + 110))};
        // Layout passes that leave the area's frame alone must not touch a photo the user has
        // placed. While the area is hidden nothing is refitted either, as focusOnFaces() lays out
        // box and photo before it is shown.
        if (area->frame() != frame) {
            area->setFrame(frame);
            if (laidOut_ && !area->isHidden()) {
                layoutCropContainer();
                fitOrClampImage(false);
            }
        }
    }
    laidOut_ = true;
}

void ProCropVC::viewDidAppear(bool animated) {
    VestiroBaseVC::viewDidAppear(animated);
    auto& vm = *viewModel();
    if (auto photo = cropImageView.lock(); photo && vm.image)
        photo->setImage(*vm.image);
    scrollToSelectedRatio(false);
    vm.detectFaces();
}

void ProCropVC::scrollToSelectedRatio(bool animated) {
    auto& vm = *viewModel();
    const auto it = std::ranges::find(vm.ratios, vm.selectedRatio);
    auto chips = ratioCollectionView.lock();
    if (it == vm.ratios.end() || !chips)
        return;
    // The chips need their positions before one can be scrolled to the middle.
    chips->layoutIfNeeded();
    chips->scrollToItem(ui::IndexPath::forItem(static_cast<int>(it - vm.ratios.begin()), 0), ui::ScrollPosition::centeredHorizontally,
                        animated);
}

void ProCropVC::onStateChanged(const ViewState& state) {
    auto cropState = dynamic_cast<const ProCropViewState*>(&state);
    if (!cropState)
        return;
    const auto weak = weakSelf();
    switch (cropState->kind) {
    case ProCropViewState::Kind::faceFirstOk:
        // On the first run the photo is placed while the area is still hidden, and only the
        // completion reveals it; on a later run the photo moves in view.
        ui::View::animate(
            geo::kAnimationDuration,
            [weak] {
                auto self = weak.lock();
                if (!self)
                    return;
                if (auto photo = self->cropImageView.lock(); photo && self->viewModel()->image)
                    photo->setImage(*self->viewModel()->image);
                self->focusOnFaces(true);
            },
            [weak](bool) {
                if (auto self = weak.lock())
                    if (auto area = self->mainView.lock())
                        area->setHidden(false);
            });
        break;
    case ProCropViewState::Kind::faceIsNotOk:
        // Done is turned off whether or not the screen can leave: in a navigation stack it pops,
        // while a presented screen stays up showing the message.
        if (auto ok = btnOk.lock()) {
            ok->setEnabled(false);
            ok->setBackgroundColor(buttonDisabledColor);
        }
        if (auto label = lblResultTitle.lock())
            label->setText(cropState->message);
        if (auto* nav = navigationController())
            nav->popViewController(true);
        break;
    case ProCropViewState::Kind::faceFirstNo:
        // Deferred to a later turn of the main queue, so the verdict is published after this
        // callback has returned and not from inside it.
        dispatch::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->viewModel()->publishFaceVerdict();
        });
        break;
    }
}

// ---------------------------------------------------------------- geometry

gfx::Rect ProCropVC::cropBoxFrame() const {
    auto box = cropContainerView.lock();
    return box ? box->frame() : gfx::Rect{};
}

gfx::Rect ProCropVC::photoFrame() const {
    auto photo = cropImageView.lock();
    return photo ? photo->frame() : gfx::Rect{};
}

void ProCropVC::setPhotoFrame(const gfx::Rect& frame) {
    auto photo = cropImageView.lock();
    if (!photo)
        return;
    // Bounds hold the unzoomed size; the transform's scale and offset make the frame.
    const auto t = photo->transform();
    // Only the scale parts are read, which holds as long as the photo is not rotated. A frame of
    // 700 by 1400 under a zoom of 2 gets bounds of 350 by 700; a zero scale counts as 1 to avoid
    // dividing by zero.
    const double sx = t.a != 0 ? std::fabs(t.a) : 1, sy = t.d != 0 ? std::fabs(t.d) : 1;
    photo->setBounds({0, 0, frame.width() / sx, frame.height() / sy});
    // The transform acts about the centre and then shifts by its offset, so the centre is set back
    // by that offset.
    photo->setCenter({frame.midX() - t.tx, frame.midY() - t.ty});
}

void ProCropVC::layoutCropContainer() {
    auto area = mainView.lock();
    auto box = cropContainerView.lock();
    if (!area || !box)
        return;
    const auto& vm = *viewModel();
    const auto ratio = vm.selectedRatio == ProCropRatioEnum::cOrg ? vm.cOrgRatio : QuorVestiroCore::ratio(vm.selectedRatio);
    const auto size = area->bounds().size;
    const gfx::Rect frame = geo::cropBox(size, ratio);
    box->setFrame(frame);
    containerX = frame.minX();
    containerY = frame.minY();
    // The shade has no field of its own, so it is found by type; it needs the new hole and a
    // redraw whenever the box changes.
    for (const auto& v : area->subviews())
        if (auto shade = std::dynamic_pointer_cast<CropShadeView>(v)) {
            shade->setFrame(area->bounds());
            shade->hole = frame;
            shade->setNeedsDisplay();
        }
}

void ProCropVC::fitImageToContainer() {
    auto& vm = *viewModel();
    if (!vm.image)
        return;
    const auto fit = geo::fitPhoto(cropBoxFrame(), vm.image->size(), photoFrame().origin);
    if (!fit)
        return;
    setPhotoFrame(fit->frame);
    // The fitted size becomes the base for zooming: initialRatio takes the fit's scale and
    // scaleValue goes back to 1. Their product equals the frame's width over the photo's width
    // even when the transform keeps an old zoom, as setPhotoFrame() divides that zoom out of the
    // bounds.
    vm.initialRatio = fit->scale;
    scaleValue = 1;
}

void ProCropVC::fitOrClampImage(bool animated) {
    // A photo that still covers the box keeps its zoom and is only shifted; one too small is
    // fitted anew, which drops the user's zoom.
    if (!geo::needsRefit(photoFrame(), cropBoxFrame())) {
        clampImageToContainer(animated);
        return;
    }
    if (animated) {
        const auto weak = weakSelf();
        ui::View::animate(geo::kAnimationDuration, [weak] {
            if (auto self = weak.lock())
                self->fitImageToContainer();
        });
    } else {
        fitImageToContainer();
    }
}

void ProCropVC::clampImageToContainer(bool animated) {
    const auto current = photoFrame();
    const auto clamped = geo::clampPhoto(current, cropBoxFrame());
    if (clamped == current)
        return;
    if (!animated) {
        setPhotoFrame(clamped);
        // The shift has changed what lies under the box, so the verdict is taken again; the
        // animated path does this in its completion.
        checkFaceInArea();
        return;
    }
    const auto weak = weakSelf();
    ui::View::animate(
        geo::kAnimationDuration,
        [weak, clamped] {
            if (auto self = weak.lock())
                self->setPhotoFrame(clamped);
        },
        [weak](bool) {
            if (auto self = weak.lock())
                self->checkFaceInArea();
        });
}

void ProCropVC::focusOnFaces(bool animated) {
    auto photo = cropImageView.lock();
    if (!photo)
        return;
    // The box comes first: the fit and the corner used below are taken from it.
    layoutCropContainer();
    // The zoom goes first, so the fit sizes the photo itself and not a zoomed copy.
    photo->setTransform(gfx::AffineTransform::identity());
    scaleValue = 1;
    fitImageToContainer();
    auto& vm = *viewModel();
    const auto box = cropBoxFrame();
    // The shorter side of the box, which the focus square is zoomed to fill.
    const double side = geo::isLandscape(vm.selectedRatio == ProCropRatioEnum::cOrg
                                             ? vm.cOrgRatio
                                             : QuorVestiroCore::ratio(vm.selectedRatio))
                            ? box.height()
                            : box.width();
    const double k = vm.initialRatio;
    const gfx::Rect f{vm.focusRect.minX() * k, vm.focusRect.minY() * k, vm.focusRect.width() * k,
                      vm.focusRect.height() * k};
    // An empty focus rectangle leaves the photo as fitted and avoids dividing by zero.
    if (f.width() > 0) {
        // A 1000 by 2000 photo in a 350 square is fitted at k 0.35, so a focus square of 400 at x
        // 300 is 140 wide on screen. z is then 2.5, the photo becomes 875 by 1750 and its left
        // edge goes 262.5 left of the box.
        const double z = side / f.width();
        const auto size = photoFrame().size;
        photo->setTransform(photo->transform().scaledBy(z, z));
        scaleValue *= z;
        setPhotoFrame({containerX - f.minX() * z, containerY - f.minY() * z, size.width * z, size.height * z});
    }
    // The square was put at the box's top left corner; where the box is longer than the square,
    // the photo can end inside it, so the gap is closed here.
    fitOrClampImage(animated);
    checkFaceInArea();
}

void ProCropVC::handlePinch(ui::PinchGestureRecognizer& recognizer) {
    auto photo = cropImageView.lock();
    if (!photo)
        return;
    switch (recognizer.state()) {
    case ui::GestureState::began:
        // The point is in the photo's own coordinates, so it stays valid while the zoom changes.
        // It is taken only when two fingers give a middle.
        if (recognizer.numberOfTouches() == 2)
            gestureMiddlePoint = recognizer.location(photo.get());
        break;
    case ui::GestureState::changed:
    case ui::GestureState::ended: {
        const auto b = photo->bounds();
        const gfx::Point d{gestureMiddlePoint.x - b.width() / 2, gestureMiddlePoint.y - b.height() / 2};
        const double k = recognizer.scale;
        // Scales about the pinch point instead of the centre, so that point stays under the
        // fingers: at a distance of 50 from the centre and k 2, 50 maps to 2 * (50 - 50) + 50,
        // again 50.
        photo->setTransform(photo->transform().translatedBy(d.x, d.y).scaledBy(k, k).translatedBy(-d.x, -d.y));
        scaleValue *= k;
        // Reset so the next event carries only its own change; otherwise readings of 1.1 and then
        // 1.2 would multiply to 1.32.
        recognizer.scale = 1;
        if (recognizer.state() == ui::GestureState::ended)
            fitOrClampImage(true);
        checkFaceInArea();
        break;
    }
    default:
        break;
    }
}

void ProCropVC::handlePan(ui::PanGestureRecognizer& recognizer) {
    auto photo = cropImageView.lock();
    auto area = mainView.lock();
    if (!photo || !area)
        return;
    const auto t = recognizer.translation(area.get());
    const auto c = photo->center();
    photo->setCenter({c.x + t.x, c.y + t.y});
    // The translation just applied is cleared, or the next event would add it a second time.
    recognizer.setTranslation({0, 0}, area.get());
    if (recognizer.state() == ui::GestureState::ended)
        fitOrClampImage(true);
    checkFaceInArea();
}

void ProCropVC::checkFaceInArea() {
    const auto& vm = *viewModel();
    const double k = scaleValue * vm.initialRatio;
    // selectedArea() divides by k; the negated test turns away a NaN as well as zero.
    if (!(k > 0))
        return;
    const auto area = geo::selectedArea(cropBoxFrame(), photoFrame().origin, k);
    const auto key = geo::verdictKey(geo::faceVerdict(vm.foundedFaces, area, scaleValue));
    showCheckResult(key ? std::optional<std::string>(coreLocalized(*key)) : std::nullopt);
}

void ProCropVC::showCheckResult(const std::optional<std::string>& message) {
    auto label = lblResultTitle.lock();
    auto bg = viewResultTitle.lock();
    auto ok = btnOk.lock();
    if (!label || !bg || !ok)
        return;
    // The message decides whether Done can be tapped; no message means the faces pass.
    if (message) {
        label->setTextColor(hex("#E34F42"));
        bg->setBackgroundColor(hex("#F9DCDC"));
        label->setText(*message);
        ok->setEnabled(false);
        ok->setBackgroundColor(buttonDisabledColor);
    } else {
        label->setTextColor(hex("#FAFAFA80"));
        bg->setBackgroundColor(gfx::DynamicColor{gfx::Color::clear()});
        label->setText(coreLocalized("Move and zoom the image to change"));
        ok->setEnabled(true);
        ok->setBackgroundColor(buttonEnabledColor);
    }
}

bool ProCropVC::cropAndStoreImage() {
    auto& vm = *viewModel();
    if (!vm.image || vm.image->empty())
        return false;
    const double k = scaleValue * vm.initialRatio;
    if (!(k > 0))
        return false;
    const auto box = cropBoxFrame();
    const auto origin = photoFrame().origin;
    // The box in photo units, so the cut has the photo's resolution and not the screen's: a box of
    // 350 at k 0.875 gives 400 by 400.
    const gfx::Size size{box.width() / k, box.height() / k};
    const double scale = vm.image->scale() > 0 ? vm.image->scale() : 1;
    const gfx::Size photoSize = vm.image->size();
    const gfx::Point offset{-(box.minX() - origin.x) / k, -(box.minY() - origin.y) / k};
    const auto image = vm.image;
    gfx::Image cut = gfx::ImageRenderer(size, scale, false).image([&](gfx::Canvas& canvas) {
        canvas.setInterpolationQuality(gfx::InterpolationQuality::high);
        canvas.drawImage(*image, {offset.x, offset.y, photoSize.width, photoSize.height});
    });
    if (cut.empty())
        return false;
    auto& edit = VestiroEditKeeper::shared();
    // The whole photo is kept beside the cut, and only the cut is held to one megapixel. Nothing
    // is stored or logged here if the cut failed above.
    edit.firstSelected.set(*vm.image);
    edit.editOrgImg.set(cappedToOneMegapixel(cut));
    VestiroEventsKeeper::shared().logEvent(EventName::faceCropApply,
                                           EventParameters{{"ratio", std::string(rawValue(vm.selectedRatio))}});
    return true;
}

void ProCropVC::openFaceIllusion() {
    VestiroSessionKeeper::shared().renewImageId();
    auto screen = ui::Storyboard::instantiate("FaceIllusion", "EditIllusionVC");
    if (!screen || screen->className() != "EditIllusionVC")
        return;
    if (auto* nav = navigationController())
        nav->pushViewController(screen, true);
}

void ProCropVC::cancelButtonTapped() {
    if (auto* nav = navigationController())
        nav->popViewController(true);
    else
        ui::dismiss(sharedController(), true);
}

void ProCropVC::doneButtonTapped() {
    const auto& vm = *viewModel();
    VestiroEditKeeper::shared().selectedRatio.set(vm.selectedRatio);
    // A cut that could not be made is not handed on: the next screen would show an older photo.
    if (!cropAndStoreImage())
        return;
    VestiroEditKeeper::shared().image_source.set("gallery");
    // In a navigation stack the flow goes on to the next screen and the delegate is not told; a
    // presented screen tells the delegate and then closes.
    if (navigationController()) {
        openFaceIllusion();
        return;
    }
    if (auto delegate = cropDelegate.lock())
        delegate->cropDidFinish();
    ui::dismiss(sharedController(), true);
}

// ---------------------------------------------------------------- chips

void ProCropVC::calculateRatioCellWidths() {
    ratioCellWidths.clear();
    gfx::TextStyle style;
    style.font = kChipFont;
    for (auto ratio : viewModel()->ratios) {
        const double text = gfx::measureText(QuorVestiroCore::title(ratio), style).width;
        // 32 is the inset on both sides and 33 the icon with its gap, matching
        // ProRatioCell::layoutSubviews(): a text 30 wide gives 95, or 62 for cOrg, which has no
        // icon.
        ratioCellWidths.push_back(text + 32 + (ratio == ProCropRatioEnum::cOrg ? 0 : 33));
    }
}

int ProCropVC::numberOfItems(ui::CollectionView&, int) { return static_cast<int>(viewModel()->ratios.size()); }

std::optional<gfx::Size> ProCropVC::sizeForItem(ui::CollectionView&, const ui::IndexPath& indexPath) {
    const auto row = static_cast<std::size_t>(indexPath.item);
    return gfx::Size{row < ratioCellWidths.size() ? ratioCellWidths[row] : 80, 38};
}

std::shared_ptr<ui::CollectionViewCell> ProCropVC::cellForItem(ui::CollectionView& collectionView,
                                                               const ui::IndexPath& indexPath) {
    auto cell = collectionView.dequeue<ProRatioCell>(ProRatioCell::kReuseIdentifier, indexPath);
    const auto& vm = *viewModel();
    const auto row = static_cast<std::size_t>(indexPath.item);
    if (!cell || row >= vm.ratios.size())
        return cell ? cell : std::make_shared<ui::CollectionViewCell>();
    const auto ratio = vm.ratios[row];
    const bool selected = ratio == vm.selectedRatio;
    auto bg = cell->bgView.lock();
    auto icon = cell->imgView.lock();
    auto label = cell->label.lock();
    if (label) {
        label->setText(QuorVestiroCore::title(ratio));
        label->setTextColor(selected ? hex("#1E1E1E") : hex("#FAFAFAB3"));
    }
    if (icon) {
        // Set both ways each time, because a reused cell may have shown another ratio.
        icon->setHidden(ratio == ProCropRatioEnum::cOrg);
        const auto name = selected ? selectedIconName(ratio) : iconName(ratio);
        if (auto image = name ? ui::Image::named(*name) : std::nullopt)
            icon->setImage(*image);
    }
    if (bg)
        bg->setBackgroundColor(selected ? gfx::DynamicColor{gfx::Color::whiteColor()} : hex("#202020"));
    cell->setAccessibilityIdentifier(std::string("ratio.") + std::string(rawValue(ratio)));
    // The title's position depends on the icon being hidden, so a reused cell of unchanged size
    // must be laid out again.
    cell->setNeedsLayout();
    return cell;
}

void ProCropVC::didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) {
    collectionView.deselectItem(indexPath, false);
    auto& vm = *viewModel();
    const auto row = static_cast<std::size_t>(indexPath.item);
    if (row >= vm.ratios.size() || vm.ratios[row] == vm.selectedRatio)
        return;
    vm.selectedRatio = vm.ratios[row];
    collectionView.scrollToItem(indexPath, ui::ScrollPosition::centeredHorizontally, true);
    const std::string name(rawValue(vm.selectedRatio));
    auto& events = VestiroEventsKeeper::shared();
    events.cropRatio.set(name);
    events.logEvent(EventName::ratioItemClick, EventParameters{{"ratio", name}});
    // The order matters: the box follows the new ratio, the photo is then fitted to the box, and
    // the verdict needs both in place.
    layoutCropContainer();
    fitOrClampImage(false);
    checkFaceInArea();
    collectionView.reloadData();
}

void registerCropScenes() {
    // Has to run before the scene is asked for by name; the factory builds a new screen on each
    // call.
    ui::Storyboard::registerScene("Crop", "ProCropVC", [] { return std::make_shared<ProCropVC>(); });
}

} // namespace QuorAIEditorFlow
