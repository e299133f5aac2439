/*
 * Builds a card with an icon, a text and a button in code, and fills it from the shared deeplink
 * router. The content must be built by awakeFromNib() before configure() gets as far as filling
 * it, otherwise configure() stops with a fatal error. Layout is done by hand from the content
 * view's bounds. The didViewsLoad flag makes the filling happen once; later calls only run their
 * completion.
 */
#include "Pictora/Views/DeeplinkSnackView.hpp"

#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/Resources.hpp"

#include <algorithm>

namespace Pictora {

namespace {
// The padding serves both as the outer margin and as the gap between the icon, the text and the
// button.
constexpr double kPadding = 12;
constexpr double kIconSide = 48;
constexpr double kButtonWidth = 56;
} // namespace

std::shared_ptr<DeeplinkSnackView> DeeplinkSnackView::loaded(const gfx::Rect& frame) {
    auto view = ui::View::make<DeeplinkSnackView>(frame);
    view->awakeFromNib();
    return view;
}

// Meant to run once per view: a second call would add another content view over the first, and the
// members would refer to the new one.
void DeeplinkSnackView::awakeFromNib() {
    contentView = ui::View::make();
    contentView->setBackgroundColor(role(ThemeRole::surface));
    contentView->layer()->setCornerRadius(16);
    contentView->setClipsToBounds(true);

    filterIconImageView = ui::View::make<RemoteImageView>();
    filterIconImageView->layer()->setCornerRadius(8);
    filterIconImageView->setClipsToBounds(true);
    filterIconImageView->setAccessibilityIdentifier("deeplinkSnackIcon");

    descriptionLabel = ui::View::make<ui::Label>();
    descriptionLabel->setNumberOfLines(0);
    descriptionLabel->setFont(gfx::Font::system(14));
    descriptionLabel->setTextColor(role(ThemeRole::onSurface));
    descriptionLabel->setAccessibilityIdentifier("deeplinkSnackText");

    okButton = ui::View::make<ui::Button>();
    okButton->setTitle(ui::localized("OK"));
    okButton->setTitleColor(role(ThemeRole::primary));
    okButton->setAccessibilityIdentifier("deeplinkSnackOK");

    contentView->addSubview(filterIconImageView);
    contentView->addSubview(descriptionLabel);
    contentView->addSubview(okButton);
    addSubview(contentView);
    contentView->setFrame(bounds());
    // The content view follows the size of the card, which layoutSubviews() relies on when it
    // measures the content view's bounds.
    contentView->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
    setNeedsLayout();
}

void DeeplinkSnackView::layoutSubviews() {
    ui::View::layoutSubviews();
    // A layout pass can come before awakeFromNib(), when no children exist yet.
    if (!contentView)
        return;
    // For a card of 360 by 80 the icon sits at x 12 and y 16, the button at x 292, and the text
    // starts at 72 with a width of 292 - 12 - 72 = 208. The lower limits of zero keep a small card
    // from producing a negative icon position or text width.
    const auto b = contentView->bounds();
    const double iconY = std::max(0.0, (b.height() - kIconSide) / 2);
    filterIconImageView->setFrame({kPadding, iconY, kIconSide, kIconSide});
    okButton->setFrame({b.width() - kPadding - kButtonWidth, 0, kButtonWidth, b.height()});
    const double textX = kPadding * 2 + kIconSide;
    descriptionLabel->setFrame({textX, 0, std::max(0.0, okButton->frame().minX() - kPadding - textX), b.height()});
}

// The exits that call done() mean there is nothing to fill; the one plain return means the filter
// is still awaited, and the caller has to call again once it is there.
void DeeplinkSnackView::configure(std::function<void()> completion) {
    auto done = [&] {
        if (completion)
            completion();
    };
    auto& router = DeeplinkRouter::shared();
    if (!router.isDeeplinkActive || !router.sourceUrlString)
        return done();
    const auto& link = *router.sourceUrlString;
    // A link that carries both ids has a filter for either gender, so there is no restriction to
    // explain.
    if (queryItemValue(link, "maleFilterId") && queryItemValue(link, "femaleFilterId"))
        return done();
    auto female = router.singleGenderIsFemale();
    if (!female || didViewsLoad)
        return done();
    // The male parameters win when both are present; the gender itself comes from the router, not
    // from this choice.
    const auto& filter = router.maleFilterParameters ? router.maleFilterParameters : router.femaleFilterParameters;
    if (!filter)
        return; // the download is not back yet: the owner keeps the card hidden
    if (!filterIconImageView || !descriptionLabel)
        QuorUtils::fatalProgrammingError("DeeplinkSnackView is filled before its content was loaded");

    // The icon address is the filter's prefix followed by the path for the gender; a missing part
    // counts as empty text.
    auto icon = filter->urlPrefix.value_or("") +
                (*female ? filter->filterFemaleIconUrl : filter->filterMaleIconUrl).value_or("");
    setRemoteImage(filterIconImageView, core::URL::parse(icon), gfx::Color::clear(), std::nullopt,
                   gfx::Color::clear(), imagecache::ImageCacheType::all);

    if (router.singleGenderIsFemale())
        descriptionLabel->setText(ui::localizedFormat(*female ? "deeplinkFemaleInfoText" : "deeplinkMaleInfoText",
                                                      filter->filterName.value_or("")));
    // Set before the completion runs, so the owner already sees the card as filled there.
    didViewsLoad = true;
    done();
}

} // namespace Pictora
