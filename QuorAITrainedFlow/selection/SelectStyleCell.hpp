#pragma once

#include "core/NotificationCenter.hpp"
#include "ui/CollectionView.hpp"

#include <memory>

namespace ui {
class ImageView;
class Label;
} // namespace ui

namespace QuorVestiroCore {
class VideoPlayerView;
}

namespace QuorAITrainedFlow {

// One animated-video style: the still sample under its looping clip, the
// title over a bottom shade and the selection mark in the top corner. The
// tag holds the item the cell was last configured for; `sampleLoad` is
// replaced at each configuration, so the late loads and retries of an
// earlier one are dropped.
class SelectStyleCell : public ui::CollectionViewCell {
public:
    static constexpr const char* kReuseIdentifier = "SelectStyleCell";
    ~SelectStyleCell() override;
    std::string className() const override { return "SelectStyleCell"; }

    std::weak_ptr<ui::ImageView> imgView;
    std::weak_ptr<QuorVestiroCore::VideoPlayerView> videoView;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::ImageView> selectionImgView;
    std::weak_ptr<ui::View> viewTopGradient;
    std::weak_ptr<ui::View> viewBottomGradient;
    std::shared_ptr<void> sampleLoad;

    void didMake() override;
    void awakeFromNib();
    void layoutSubviews() override;

private:
    core::ObserverToken activeObserver_;
};

} // namespace QuorAITrainedFlow
