/*
 * Fills the cells of the photo grids: one loads a photo's thumbnail, the other shows a plus sign.
 * In the photo cell, configure, clearImage, reuse and destruction all go through cancelPending,
 * which withdraws the running request and raises a generation number. Delayed blocks hold the cell
 * weakly and compare the number they captured with the current one, so an outdated block leaves
 * the picture alone.
 */
#include "Pictora/Album/PhotoCell.hpp"

#include "Pictora/Album/AlbumHelper.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/controls/Label.hpp"

namespace Pictora {

PhotoCell::~PhotoCell() { cancelPending(); }

void PhotoCell::setupViews() {
    imageView = ui::View::make<ui::ImageView>();
    // The photo fills the cell without distortion; clipping cuts off what would hang over the
    // cell's edges.
    imageView->setContentMode(ui::ContentMode::scaleAspectFill);
    imageView->setClipsToBounds(true);
    imageView->setAccessibilityIdentifier("photoCellImage");
    contentView()->setBackgroundColor(palette(ThemePalette::Surface));
    QuorUtils::addSubview(*contentView(), imageView, QuorUtils::LayoutEdgeInsets::zero());
}

void PhotoCell::cancelPending() {
    if (requestID_ != photos::invalidImageRequestID)
        photos::ImageManager::defaultManager().cancelImageRequest(requestID_);
    requestID_ = photos::invalidImageRequestID;
    // Raised even when no request was running, since this also voids a clearing that clearImage
    // has queued but that has not run yet.
    ++generation_;
}

void PhotoCell::configure(const photos::Asset& asset) {
    cancelPending();
    assetIdentifier_ = asset.localIdentifier;
    const double scale = ui::Screen::main().scale();
    auto size = bounds().size;
    // A cell not laid out yet has zero bounds and still asks for 1 pixel each way; 120 points at
    // scale 2 ask for 240.
    gfx::Size pixels{std::max(1.0, size.width * scale), std::max(1.0, size.height * scale)};
    std::weak_ptr<PhotoCell> weak = std::static_pointer_cast<PhotoCell>(shared_from_this());
    const auto generation = generation_;
    requestID_ = getThumbnail(asset, pixels, photos::ContentMode::aspectFill, true,
                              [weak, generation](std::optional<gfx::Image> picture) {
                                  auto self = weak.lock();
                                  // A late picture of a photo the cell no longer shows is dropped.
                                  if (!self || self->generation_ != generation)
                                      return;
                                  self->requestID_ = photos::invalidImageRequestID;
                                  // A request that brings no picture empties the view, so the
                                  // previous photo does not stay on show.
                                  if (self->imageView)
                                      self->imageView->setImage(picture ? ui::Image(*picture) : ui::Image());
                              });
}

void PhotoCell::clearImage() {
    cancelPending();
    assetIdentifier_.reset();
    std::weak_ptr<PhotoCell> weak = std::static_pointer_cast<PhotoCell>(shared_from_this());
    // A configure call made before the queued turn raises the number, and the late clearing then
    // cannot wipe the new photo's picture.
    const auto generation = generation_;
    dispatch::DispatchQueue::main().async([weak, generation] {
        if (auto self = weak.lock(); self && self->generation_ == generation && self->imageView)
            self->imageView->setImage(ui::Image());
    });
}

void PhotoCell::prepareForReuse() {
    BaseCollectionCell::prepareForReuse();
    cancelPending();
    assetIdentifier_.reset();
    // Emptied at once, not on a later turn as in clearImage, so the reused cell starts without the
    // old photo.
    if (imageView)
        imageView->setImage(ui::Image());
}

void PhotoPlusCell::setupViews() {
    contentView()->setBackgroundColor(palette(ThemePalette::AppPrimary, 0.2));
    auto plus = ui::View::make<ui::Label>();
    plus->setText("+");
    (void)navigationTitleFont(); // installs the Prompt fallback
    plus->setFont(ui::fontNamed("Prompt-Medium", 40));
    plus->setTextColor(role(ThemeRole::onLightPrimary));
    plus->setTextAlignment(gfx::TextAlignment::center);
    plus->setAccessibilityIdentifier("selectMoreTile");
    QuorUtils::addSubview(*contentView(), plus, QuorUtils::LayoutEdgeInsets::zero());
}

} // namespace Pictora
