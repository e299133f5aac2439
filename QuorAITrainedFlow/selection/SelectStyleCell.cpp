/*
 * Builds a style card: a still picture with a video view over it, dark shades along the top and
 * bottom edges, a title and a selection mark. didMake creates the views and fills the weak
 * outlets, then calls awakeFromNib to style them and to watch for the application's return;
 * layoutSubviews places them. The cell only prepares the views and leaves the clip, the title text
 * and the mark's state to its user.
 */
#include "QuorAITrainedFlow/selection/SelectStyleCell.hpp"

#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

namespace QuorAITrainedFlow {

using namespace QuorVestiroCore;

namespace {
// Sizes both the gradients and the frames that show them. The title and the mark are placed to
// fall inside these bands.
constexpr double kShadeHeight = 40;
constexpr double kMarkSide = 24;
} // namespace

SelectStyleCell::~SelectStyleCell() {
    // A default token means that awakeFromNib never registered an observer, so there is nothing to
    // remove.
    if (activeObserver_ != core::ObserverToken())
        core::NotificationCenter::defaultCenter().removeObserver(activeObserver_);
}

void SelectStyleCell::didMake() {
    ui::CollectionViewCell::didMake();
    auto content = contentView();
    content->setClipsToBounds(true);
    content->layer()->setCornerRadius(16);
    auto still = ui::View::make<ui::ImageView>();
    still->setContentMode(ui::ContentMode::scaleAspectFill);
    still->setClipsToBounds(true);
    still->setAccessibilityIdentifier("styleSample");
    auto clip = ui::View::make<VideoPlayerView>();
    // Hidden at first, so the still below it shows until the clip is revealed.
    clip->setHidden(true);
    clip->setUserInteractionEnabled(false);
    clip->setAccessibilityIdentifier("styleSampleVideo");
    auto top = ui::View::make();
    top->setUserInteractionEnabled(false);
    auto bottom = ui::View::make();
    bottom->setUserInteractionEnabled(false);
    auto title = ui::View::make<ui::Label>();
    title->setFont(gfx::Font::system(14, gfx::FontWeight::semibold));
    title->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    title->setAccessibilityIdentifier("styleTitle");
    auto mark = ui::View::make<ui::ImageView>();
    mark->setContentMode(ui::ContentMode::center);
    mark->setClipsToBounds(true);
    mark->layer()->setCornerRadius(kMarkSide / 2);
    mark->setAccessibilityIdentifier("styleSelection");
    // The order is the stacking order: the clip covers the still, the shades darken both, and the
    // title and mark stay on top.
    for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{still, clip, top, bottom, title, mark})
        content->addSubview(v);
    imgView = still;
    videoView = clip;
    viewTopGradient = top;
    viewBottomGradient = bottom;
    lblTitle = title;
    selectionImgView = mark;
    // Has to come after the outlets are set, because it reaches the views through them and skips
    // those that are empty. It should run once per cell: a second run would overwrite the observer
    // token and leave the first registration in place.
    awakeFromNib();
}

void SelectStyleCell::awakeFromNib() {
    if (auto still = imgView.lock())
        still->setBackgroundColor(namedColor("VestiroItemPlaceholderBg").value_or(gfx::DynamicColor(gfx::Color::clear())));
    const auto shade = colorFromHex("#000000B0").value_or(gfx::Color::black());
    // The two shades mirror each other, each darkest at the card's edge and clear towards the
    // middle. Their size is passed in because the views have no frames yet.
    if (auto top = viewTopGradient.lock())
        applyGradient(*top, {shade, gfx::Color::clear()}, GradientStyle::vertical(), {300, kShadeHeight});
    if (auto bottom = viewBottomGradient.lock())
        applyGradient(*bottom, {gfx::Color::clear(), shade}, GradientStyle::vertical(), {300, kShadeHeight});
    // A clip stops while the application is away; start it again on return.
    std::weak_ptr<VideoPlayerView> weakClip = videoView;
    activeObserver_ = core::NotificationCenter::defaultCenter().addObserver(
        core::UIApplicationDidBecomeActiveNotification, nullptr, dispatch::DispatchQueue::main(),
        [weakClip](const core::Notification&) {
            if (auto clip = weakClip.lock())
                clip->play();
        });
    if (auto mark = selectionImgView.lock())
        if (auto art = imageNamed("vestiro_styleSelectedIcon"))
            mark->setImage(ui::Image(*art));
}

void SelectStyleCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const auto b = contentView()->bounds();
    if (auto still = imgView.lock())
        still->setFrame(b);
    if (auto clip = videoView.lock())
        clip->setFrame(b);
    if (auto top = viewTopGradient.lock())
        top->setFrame({0, 0, b.width(), kShadeHeight});
    if (auto bottom = viewBottomGradient.lock())
        bottom->setFrame({0, b.height() - kShadeHeight, b.width(), kShadeHeight});
    if (auto title = lblTitle.lock())
        title->setFrame({12, b.height() - 30, b.width() - 24, 20});
    // In a card 160 points wide the mark starts at 160 - 24 - 10 = 126 and spans 10 to 34 from the
    // top, within the 40 point shade.
    if (auto mark = selectionImgView.lock())
        mark->setFrame({b.width() - kMarkSide - 10, 10, kMarkSide, kMarkSide});
}

} // namespace QuorAITrainedFlow
