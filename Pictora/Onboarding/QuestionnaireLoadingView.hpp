#pragma once

#include "ui/View.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace ui {
class Label;
class ProgressView;
} // namespace ui

namespace media {
class LottieAnimationView;
}

namespace Pictora {

// The wait after the last question: a looping animation, a bar that fills in
// four seconds and a line of text. The completion runs four seconds after
// start, whatever the bar shows; the view stays until the onboarding closes.
class QuestionnaireLoadingView : public ui::View {
public:
    static constexpr double tickInterval = 0.01;
    static constexpr float barDuration = 4.0f;
    static constexpr double completionDelay = 4.0;

    QuestionnaireLoadingView();
    explicit QuestionnaireLoadingView(const gfx::Rect& frame);

    std::shared_ptr<ui::View> contentView;
    std::shared_ptr<ui::View> playerContainerView;
    std::shared_ptr<ui::ProgressView> progressView;
    std::shared_ptr<ui::Label> titleLabel;
    // Plays "QuestionnaireLoadingLottie.json" of the main bundle; made on first use.
    const std::shared_ptr<media::LottieAnimationView>& animationView();

    void start(std::function<void()> completion);

    void didMake() override;
    void willMoveToSuperview(ui::View* superview) override;

private:
    void setupView();
    std::shared_ptr<media::LottieAnimationView> animationView_;
    std::vector<std::weak_ptr<ui::Layer>> covered_;
};

} // namespace Pictora
