/*
 * Shows a banner that promotes another app and opens its download link on a tap. A group selects
 * the picture, sentence and link from a table, CrossPromo turns them into ready values, and
 * configure puts them on a CrossPromoView. The view builds its layout once, from didMake, and this
 * must have happened before configure is called. The feed cell wraps the banner with margins, and
 * the nib registration makes both available by name.
 */
#include "Pictora/Home/CrossPromo.hpp"

#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "core/URL.hpp"
#include "ui/Application.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Resources.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

namespace Pictora {

namespace {

// titleKey is the English sentence itself, used as the localisation key, so rewording it here
// changes the key that translations are looked up by.
struct GroupEntry {
    const char* imageName;
    const char* titleKey;
    const char* urlString;
};

// The download links go through the attribution service's short links, one per group.
GroupEntry entry(CrossPromoGroup group) {
    switch (group) {
    case CrossPromoGroup::hair:
        return {"cross-promo-hair", "Download Ombrelo: Instantly explore hair styles and diverse effects.",
                "https://go.ombrelo.app/pictora/hair"};
    case CrossPromoGroup::ageGender:
        return {"cross-promo-age-gender", "Download Ombrelo: Instantly explore age, gender, and diverse effects.",
                "https://go.ombrelo.app/pictora/age-gender"};
    case CrossPromoGroup::beautyMakeup:
        return {"cross-promo-beauty-makeup", "Download Ombrelo: Enhance your beauty instantly and explore more.",
                "https://go.ombrelo.app/pictora/beauty"};
    case CrossPromoGroup::enhance:
        return {"cross-promo-enhance",
                "Download Ombrelo: Enhance your photos\u2019 quality with one-tap and explore more.",
                "https://go.ombrelo.app/pictora/enhance"};
    case CrossPromoGroup::body:
        return {"cross-promo-body", "Download Ombrelo: Reshape your body easily and explore numerous features.",
                "https://go.ombrelo.app/pictora/body"};
    case CrossPromoGroup::aiAvatar:
        return {"cross-promo-aiavatar", "Download Ombrelo: Instantly create stunning AI avatars and more.",
                "https://go.ombrelo.app/pictora/aiavatar"};
    }
    // Reached only by a value outside the enum. The fallback group has its own case above, so the
    // call goes one level deep.
    return entry(CrossPromoGroup::beautyMakeup);
}

} // namespace

// The sentence is localised here, once, so an existing promo keeps the language it was made in.
// The event value comes from the group, not from the table.
CrossPromo::CrossPromo(CrossPromoGroup group) {
    auto e = entry(group);
    title = ui::localized(e.titleKey);
    imageName = e.imageName;
    urlString = e.urlString;
    eventValue = std::string(core::toString(group));
}

CrossPromoView::CrossPromoView() = default;
CrossPromoView::CrossPromoView(const gfx::Rect& frame) : ui::View(frame) {}

// Building waits for didMake because commonInit calls shared_from_this, which fails inside a
// constructor, where no shared_ptr owns the view yet.
void CrossPromoView::didMake() {
    ui::View::didMake();
    commonInit();
}

void CrossPromoView::commonInit() {
    // A second run would add the subviews and the tap recogniser again.
    if (built_)
        return;
    built_ = true;

    // The banner's layout: picture above, sentence and arrow below.
    contentView = ui::View::make();
    imageView = ui::View::make<ui::ImageView>();
    imageView->setContentMode(ui::ContentMode::scaleAspectFill);
    imageView->setClipsToBounds(true);
    imageView->setAccessibilityIdentifier("crossPromoImage");
    textLabel = ui::View::make<ui::Label>();
    textLabel->setNumberOfLines(2);
    textLabel->setFont(ui::fontNamed("Inter-Medium", 14));
    textLabel->setTextColor(role(ThemeRole::onSurface));
    textLabel->setText(ui::localized("Download Ombrelo"));
    textLabel->setAccessibilityIdentifier("crossPromoText");
    arrowImageView = ui::View::make<ui::ImageView>();
    arrowImageView->setContentMode(ui::ContentMode::scaleAspectFit);
    arrowImageView->setAccessibilityIdentifier("crossPromoArrow");
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{imageView, textLabel, arrowImageView}) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        contentView->addSubview(view);
    }
    // The vertical constraints form a chain from top to bottom, so the banner's height follows
    // from its width and text. At 343 points wide the picture is 343 * 3 / 5 = 205.8 high, and the
    // text adds its own height plus 8 above and 8 below. Sideways the text gets 343 - 16 - 8 - 20
    // - 16 = 283.
    ui::LayoutConstraint::activate({
        imageView->topAnchor().constraintEqualTo(contentView->topAnchor()),
        imageView->leadingAnchor().constraintEqualTo(contentView->leadingAnchor()),
        imageView->trailingAnchor().constraintEqualTo(contentView->trailingAnchor()),
        imageView->heightAnchor().constraintEqualTo(imageView->widthAnchor(), 3.0 / 5.0, 0),
        textLabel->leadingAnchor().constraintEqualTo(contentView->leadingAnchor(), 16),
        textLabel->topAnchor().constraintEqualTo(imageView->bottomAnchor(), 8),
        textLabel->bottomAnchor().constraintEqualTo(contentView->bottomAnchor(), -8),
        textLabel->trailingAnchor().constraintEqualTo(arrowImageView->leadingAnchor(), -8),
        arrowImageView->trailingAnchor().constraintEqualTo(contentView->trailingAnchor(), -16),
        arrowImageView->centerYAnchor().constraintEqualTo(textLabel->centerYAnchor()),
        arrowImageView->widthAnchor().constraintEqualTo(arrowImageView->heightAnchor()),
    });
    QuorUtils::setSize(*arrowImageView, QuorUtils::LayoutSize(20.0, 20.0));
    addSubview(contentView);

    const bool rightToLeft = isRightToLeftLanguage();

    contentView->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView->setBackgroundColor(palette(ThemePalette::Surface, 1));
    contentView->layer()->setCornerRadius(12);
    contentView->setClipsToBounds(true);

    setBackgroundColor(gfx::Color::clear());

    ui::LayoutConstraint::activate({
        contentView->topAnchor().constraintEqualTo(topAnchor()),
        contentView->bottomAnchor().constraintEqualTo(bottomAnchor()),
        contentView->leadingAnchor().constraintEqualTo(leadingAnchor()),
        contentView->trailingAnchor().constraintEqualTo(trailingAnchor()),
    });

    // The view owns the content view, which holds the recogniser and its closure; a strong pointer
    // here would close that circle and keep the view from being freed.
    std::weak_ptr<CrossPromoView> weak = std::static_pointer_cast<CrossPromoView>(shared_from_this());
    contentView->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock())
            self->didTap();
    }));
    contentView->setUserInteractionEnabled(true);

    arrowImageView->setTintColor(role(ThemeRole::onSurface, 1));
    if (auto arrow = ui::Image::named("cross-promo-arrow")) {
        // Template rendering makes the arrow take the tint colour set above instead of its own
        // colours.
        auto image = arrow->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate);
        if (rightToLeft)
            image = image.imageFlippedForRightToLeftLayoutDirection();
        arrowImageView->setImage(image);
    }
}

// May be called again to show another promo. When the picture is not found an empty image is set,
// so that the earlier promo's picture does not stay beside the new sentence.
void CrossPromoView::configure(const CrossPromo& promo) {
    crossPromo = promo;
    textLabel->setText(promo.title);
    auto image = ui::Image::named(promo.imageName);
    imageView->setImage(image ? *image : ui::Image());
}

// Does nothing before configure, or when the link cannot be parsed or opened. The click is logged
// after the open request, whose outcome is not looked at, so the event counts requests made and
// not successful openings.
void CrossPromoView::didTap() {
    if (!crossPromo)
        return;
    auto url = core::URL::parse(crossPromo->urlString);
    if (!url)
        return;
    auto& application = ui::Application::shared();
    if (!application.canOpenURL(*url))
        return;
    application.open(*url);
    EventsModule::shared().log(EventName::crossPromoClick, Parameters{{"promoParam", crossPromo->eventValue}}, 0,
                               true);
}

// The margins are 8 above and below and 16 at the sides, so a cell 375 points wide leaves the
// banner 343.
void CrossPromoFeedCell::didMake() {
    ui::CollectionViewCell::didMake();
    crossPromoView = ui::View::make<CrossPromoView>();
    crossPromoView->setAccessibilityIdentifier("crossPromoView");
    QuorUtils::addSubview(*contentView(), crossPromoView, QuorUtils::LayoutEdgeInsets{8, 16, 8, 16});
}

// The names registered here are the ones unregisterCrossPromoNibs removes, so a change has to be
// made in both.
void registerCrossPromoNibs() {
    ui::Nib::registerNib("CrossPromoView", [] { return ui::View::make<CrossPromoView>(); });
    ui::Nib::registerNib(CrossPromoFeedCell::reuseIdentifier, [] { return ui::View::make<CrossPromoFeedCell>(); });
}

void unregisterCrossPromoNibs() {
    ui::Nib::unregister("CrossPromoView");
    ui::Nib::unregister(CrossPromoFeedCell::reuseIdentifier);
}

} // namespace Pictora
