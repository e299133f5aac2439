/*
 * Builds the save notice, dresses it for success or failure, and separately writes bytes into the
 * Documents folder. didMake() calls loadContent(), which creates the icon and label; configure()
 * uses both without a check, so it may run only after that. The icon and text helpers are static
 * and need no view.
 */
#include "Pictora/Share/ShareTempFeedbackView.hpp"

#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "core/AtomicFile.hpp"
#include "core/FileLocations.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"

#include <cstdio>
#include <system_error>

namespace Pictora {

namespace {
// The plate is dark in both appearances: the text takes the dark appearance's colours.
gfx::Color feedbackColor(bool failed) {
    // Resolved to a fixed dark colour here, so the later wrapping in a DynamicColor no longer
    // follows the system's appearance.
    return (failed ? editorColors(EditorColor::shareTmpErrorText) : role(ThemeRole::onLightPrimary))
        .resolved(gfx::Appearance::dark);
}
} // namespace

ShareTempFeedbackView::ShareTempFeedbackView() = default;

ShareTempFeedbackView::ShareTempFeedbackView(const gfx::Rect& frame) : ui::View(frame) {}

void ShareTempFeedbackView::didMake() { loadContent(); }

void ShareTempFeedbackView::loadContent() {
    // The interface file's layout: the icon above the message, centred on a
    // dimmed backdrop.
    contentView = ui::View::make();
    contentView->setBackgroundColor(gfx::DynamicColor(gfx::Color{0, 0, 0, 0.8}));
    iconImageView = ui::View::make<ui::ImageView>();
    iconImageView->setContentMode(ui::ContentMode::scaleAspectFit);
    iconImageView->setAccessibilityIdentifier("saveFeedbackIcon");
    QuorUtils::setSize(*iconImageView, QuorUtils::LayoutSize(72.0, 72.0));
    descriptionLabel = ui::View::make<ui::Label>();
    descriptionLabel->setFont(ui::fontNamed("HelveticaNeue-Medium", 20));
    descriptionLabel->setTextAlignment(gfx::TextAlignment::center);
    descriptionLabel->setNumberOfLines(0);
    descriptionLabel->setAccessibilityIdentifier("saveFeedbackText");
    auto stack = ui::StackView::make({iconImageView, descriptionLabel});
    stack->setAxis(ui::LayoutAxis::vertical);
    stack->setAlignment(ui::StackViewAlignment::center);
    stack->setSpacing(16);
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView->addSubview(stack);
    // The stack is centred and merely bounded at the sides, so a short message keeps its own width
    // and a long one wraps. In a view 320 wide the stack can take at most 320 - 32 - 32 = 256.
    ui::LayoutConstraint::activate({
        stack->centerXAnchor().constraintEqualTo(contentView->centerXAnchor()),
        stack->centerYAnchor().constraintEqualTo(contentView->centerYAnchor()),
        stack->leadingAnchor().constraintGreaterThanOrEqualTo(contentView->leadingAnchor(), 32),
        contentView->trailingAnchor().constraintGreaterThanOrEqualTo(stack->trailingAnchor(), 32),
    });
    addSubview(contentView);
    // Only a notice: a click while it shows reaches the screen beneath.
    setUserInteractionEnabled(false);
    // Sized with the view in the same layout: a backdrop resized only after it
    // would hold the icon at the view's earlier, empty size.
    QuorUtils::pinEdges(*contentView, *this, QuorUtils::LayoutEdgeInsets::zero());
}

void ShareTempFeedbackView::configure(bool failed) {
    auto color = gfx::DynamicColor(feedbackColor(failed));
    if (auto image = icon(failed)) {
        iconImageView->setImage(*image);
        iconImageView->setTintColor(color);
    } else {
        // Clears the icon, so that a view configured a second time doesn't show the earlier
        // result's image beside the new text.
        iconImageView->setImage(ui::Image());
    }
    descriptionLabel->setTextColor(color);
    descriptionLabel->setText(
        localizedText(failed, "Saved to device!", "Not saved to device due to permission settings!"));
}

std::optional<ui::Image> ShareTempFeedbackView::icon(bool failed) {
    auto image = ui::Image::named(failed ? "saveFail" : "saveSuccess");
    if (!image)
        return std::nullopt;
    // A template image is drawn in the view's tint colour; without this mode the tint set in
    // configure() would not show.
    return image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate);
}

std::string ShareTempFeedbackView::shortText(bool failed) {
    return localizedText(failed, "Saved to device", "Not saved to device");
}

std::string ShareTempFeedbackView::localizedText(bool failed, std::string_view success, std::string_view failure) {
    // The English text itself is passed to the lookup, so rewording a message here also changes
    // what is looked up.
    return ui::localized(failed ? failure : success);
}

std::optional<std::filesystem::path> writeToDocuments(const std::string& fileName,
                                                      std::span<const std::uint8_t> data) {
    auto folder = core::documentsDirectory();
    auto path = folder / fileName;
    std::error_code error;
    // An existing folder is no error, and the error_code overload reports failures without
    // throwing for them.
    std::filesystem::create_directories(folder, error);
    if (!error) {
        auto written = core::writeFileAtomically(path, data);
        if (written)
            return path;
        // Carries the write's error to the shared message below, which also serves a failed folder
        // creation.
        error = written.error();
    }
    std::printf("Error writing the file: %s\n", error.message().c_str());
    // Standard output may be buffered when it isn't a terminal; flushing makes the reason appear
    // at once.
    std::fflush(stdout);
    return std::nullopt;
}

} // namespace Pictora
