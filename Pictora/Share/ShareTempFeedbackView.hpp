#pragma once

#include "ui/Resources.hpp"
#include "ui/View.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ui {
class ImageView;
class Label;
} // namespace ui

namespace Pictora {

// Tells, over the whole window for a moment, whether the photo reached the
// photo library; also gives the share screen's pill its shorter text.
class ShareTempFeedbackView : public ui::View {
public:
    ShareTempFeedbackView();
    explicit ShareTempFeedbackView(const gfx::Rect& frame);
    std::string className() const override { return "ShareTempFeedbackView"; }
    // Made through ui::View::make, which loads the content once the view is owned.
    void didMake() override;

    std::shared_ptr<ui::View> contentView;
    std::shared_ptr<ui::ImageView> iconImageView;
    std::shared_ptr<ui::Label> descriptionLabel;

    void loadContent();
    void configure(bool failed);

    static std::optional<ui::Image> icon(bool failed);
    static std::string shortText(bool failed);
    static std::string localizedText(bool failed, std::string_view success, std::string_view failure);
};

// Writes `data` as `fileName` in the Documents folder, replacing a file of
// that name; the file's path, or nothing (the reason printed) on failure.
std::optional<std::filesystem::path> writeToDocuments(const std::string& fileName,
                                                      std::span<const std::uint8_t> data);

} // namespace Pictora
