/*
 * Exercises the editor's small views, its chip cells, the zoomable photo area and the button
 * layout helpers by building real views and checking their state. The fixture registers the editor
 * nibs around each test. Tests that need layout in a window, taps, pinches or animation put their
 * view on a screen and let the driver settle before reading geometry; the others inspect a view
 * straight after making it. Layout direction and locale are process-wide state, so they are set
 * before the view under test is built. The last test assembles a whole editor screen and compares
 * themed screenshots.
 */
#include "ScreenSupport.hpp"

#include "Pictora/Editor/Models/CatalogueCellModels.hpp"
#include "Pictora/Editor/Views/EditorCells.hpp"
#include "Pictora/Editor/Views/EditorGenderSelectionView.hpp"
#include "Pictora/Editor/Views/EditorMiniButtonView.hpp"
#include "Pictora/Editor/Views/EditorUndoRedoButtonView.hpp"
#include "Pictora/Editor/Views/EditorVariantsButtonView.hpp"
#include "Pictora/Editor/Views/ImageDiffView.hpp"
#include "Pictora/Editor/Views/ZoomableImageView.hpp"
#include "Pictora/Editor/Views/EditorLoadView.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Views/ButtonLayout.hpp"
#include "Pictora/Views/TopViewController.hpp"
#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "gfx/Codec.hpp"
#include "ui/CollectionView.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/VisualEffectView.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include "ThemedScreenshots.hpp"

using namespace Pictora;

namespace {

// Shared fixture. The colour helpers reduce a two-look colour to its light half, so expected and
// actual values must both pass through them or read `.light` to be comparable.
class EditorViewsTest : public screentest::ScreenTest {
protected:
    // The base set-up runs first and the nibs are registered after it, so a test body can build or
    // dequeue nib-backed views at once.
    void SetUp() override {
        ScreenTest::SetUp();
        registerEditorViewNibs();
    }
    // Undoes SetUp in reverse order. Clearing the layout direction matters because some tests
    // force right-to-left; left in place, it would mirror the views of whichever test ran next in
    // the same process.
    void TearDown() override {
        unregisterEditorViewNibs();
        ui::setApplicationLayoutDirection(std::nullopt);
        ScreenTest::TearDown();
    }
    // A plain screen whose view holds `view` at `frame`, shown in the window.
    void host(const std::shared_ptr<ui::View>& view, gfx::Rect frame) {
        auto screen = std::make_shared<ui::ViewController>();
        screen->view()->setBackgroundColor(gfx::DynamicColor(gfx::Color::hex(0x202028)));
        view->setFrame(frame);
        screen->view()->addSubview(view);
        driver.show(screen);
        // Settling lets pending layout finish, so callers can read frames or send touches as soon
        // as host returns.
        driver.settle();
    }
    // The light look of an editor colour; views keep both looks.
    static gfx::Color color(EditorColor name) { return editorColors(name).light; }
    // Gives nullopt for a view with no background colour at all, which is a different result from
    // a background set to clear. Tests that expect clear therefore fail if the colour was never
    // set.
    static std::optional<gfx::Color> background(const ui::View& view) {
        auto c = view.backgroundColor();
        return c ? std::optional(c->light) : std::nullopt;
    }
};

// Builds a button with either part left out on request. The fixed frame and the immediate layout
// pass give the image and title views real geometry before a test measures them.
std::shared_ptr<ui::Button> buttonWith(bool image, bool title) {
    auto button = ui::View::make<ui::Button>(ui::ButtonType::custom);
    if (image)
        button->setImage(ui::Image::named("editor-undo"));
    if (title)
        button->setTitle("Undo");
    button->setFrame({0, 0, 80, 60});
    button->layoutIfNeeded();
    return button;
}

} // namespace

// ---------------------------------------------------------------- top controller and button helpers

TEST_F(EditorViewsTest, TopControllerOfATabBarWithoutSelectionIsItselfUnlessItPresents) {
    auto tabs = std::make_shared<ui::TabBarController>();
    // The tab bar controller has been given no tabs, so there is no selected child to descend into
    // and the search ends at the controller it started from.
    EXPECT_EQ(topViewController(tabs), tabs);
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    auto top = std::make_shared<ui::ViewController>();
    // The push is not animated, so the new controller is already on top when the next line asks
    // for it.
    navigation->pushViewController(top, false);
    EXPECT_EQ(topViewController(navigation), top);
    EXPECT_EQ(topViewController(nullptr), nullptr);
}

TEST_F(EditorViewsTest, ImageGoesAboveTheTitleAndMirrorsForRightToLeftLanguages) {
    auto button = buttonWith(true, true);
    const auto title = titleTextSize(*button);
    const auto image = button->imageView()->image().size();
    ASSERT_GT(title.width, 0);
    ASSERT_GT(image.width, 0);
    // The insets run top, left, bottom, right. For an image of 24 by 24 and a title of 40 by 16
    // with spacing 6, the title gets {6, -24, -24, 0} and the image gets {-22, 0, 0, -40}: each
    // part cancels the sideways room of the other, and they part vertically.
    centerImageAndTitleVertically(*button, 6);
    EXPECT_EQ(button->titleEdgeInsets(), (gfx::EdgeInsets{6, -image.width, -image.height, 0}));
    EXPECT_EQ(button->imageEdgeInsets(), (gfx::EdgeInsets{-(title.height + 6), 0, 0, -title.width}));

    for (const char* language : {"ar_SA", "he_IL"}) {
        // Mirroring is driven here by the current language, not by the application layout
        // direction, so the locale has to change before the new button is made and centred.
        core::Locale::setCurrent(core::Locale(language));
        auto mirrored = buttonWith(true, true);
        centerImageAndTitleVertically(*mirrored, 6);
        // Only the left and right values trade places; top and bottom stay as in the left-to-right
        // case. The title and image sizes measured there are reused, since the content is the
        // same.
        EXPECT_EQ(mirrored->titleEdgeInsets(), (gfx::EdgeInsets{6, 0, -image.height, -image.width})) << language;
        EXPECT_EQ(mirrored->imageEdgeInsets(), (gfx::EdgeInsets{-(title.height + 6), -title.width, 0, 0}))
            << language;
    }
}

TEST_F(EditorViewsTest, ButtonsWithoutImageOrTitleKeepTheirInsets) {
    // The three combinations that lack at least one part. The helper has nothing to stack in these
    // cases and must leave the button alone.
    for (auto [image, title] : {std::pair{true, false}, std::pair{false, true}, std::pair{false, false}}) {
        auto button = buttonWith(image, title);
        // Four different non-zero values make an untouched inset distinguishable from one that was
        // reset to zero or had its sides swapped. The image insets are not seeded, so they must
        // still be at their default.
        button->setTitleEdgeInsets({1, 2, 3, 4});
        centerImageAndTitleVertically(*button, 6);
        EXPECT_EQ(button->titleEdgeInsets(), (gfx::EdgeInsets{1, 2, 3, 4}));
        EXPECT_EQ(button->imageEdgeInsets(), gfx::EdgeInsets{});
    }
    auto bare = buttonWith(true, false);
    EXPECT_EQ(titleTextSize(*bare), (gfx::Size{0, 0}));
}

TEST_F(EditorViewsTest, FlexibleSizeHoldsTheHeightAndLetsTheWidthGiveWayToTheTitle) {
    auto button = ui::View::make<ui::Button>(ui::ButtonType::custom);
    button->setTitle("A title far longer than thirty points");
    // The height is a required constraint, while the width is only a strong preference. Because
    // the title's horizontal compression resistance is required, it outranks that preference and a
    // long title widens the button instead of being cut.
    setFlexibleSize(*button, 30, 30);
    EXPECT_FALSE(button->translatesAutoresizingMaskIntoConstraints());
    ui::ConstraintPtr width, height;
    // Finds the two size constraints by attribute, so the check does not depend on the order in
    // which they were added.
    for (const auto& c : button->constraints()) {
        if (c->firstAttribute() == ui::LayoutAttribute::width)
            width = c;
        if (c->firstAttribute() == ui::LayoutAttribute::height)
            height = c;
    }
    ASSERT_TRUE(width && height);
    EXPECT_EQ(height->constant(), 30);
    EXPECT_EQ(height->priority(), ui::LayoutPriority::required);
    EXPECT_EQ(width->constant(), 30);
    EXPECT_EQ(width->priority(), ui::LayoutPriority::defaultHigh);
    EXPECT_EQ(button->contentCompressionResistancePriority(ui::LayoutAxis::horizontal), ui::LayoutPriority::required);
    EXPECT_TRUE(button->titleLabel()->adjustsFontSizeToFitWidth());
    EXPECT_DOUBLE_EQ(button->titleLabel()->minimumScaleFactor(), 0.7);

    // Laid out, the title wins over the preferred width.
    host(button, {});
    // The empty frame handed to host does not decide the size: the autoresizing mask is not
    // translated, so the constraints do. The height stays at 30 and the width grows past it.
    EXPECT_EQ(button->frame().height(), 30);
    EXPECT_GT(button->frame().width(), 30);
}

// ---------------------------------------------------------------- chips and small views

TEST_F(EditorViewsTest, RowChipSwitchesFontAndColoursWithSelection) {
    auto cell = ui::View::make<SubcategoryCollectionViewCell>();
    // The label yields early when space is short and resists growing beyond its text, so the chip
    // hugs its title.
    EXPECT_EQ(cell->titleLabel->contentCompressionResistancePriority(ui::LayoutAxis::horizontal), 250);
    EXPECT_EQ(cell->titleLabel->contentHuggingPriority(ui::LayoutAxis::horizontal), 750);
    // The fill is kept as an optional colour to compare directly with background(), while the text
    // colour is kept by name and resolved inside the loop.
    struct Case {
        bool selected;
        const char* family;
        int weight;
        std::optional<gfx::Color> fill;
        EditorColor text;
    } cases[] = {
        {true, "Prompt", gfx::FontWeight::medium, color(EditorColor::subcSelectedCellBg), EditorColor::titlesSelectedText},
        {false, "Prompt", gfx::FontWeight::regular, gfx::Color::clear(), EditorColor::titlesUnselectedText},
    };
    // The selected case runs first, so the second pass also proves that deselecting restores the
    // regular font, the clear fill and the unselected text colour.
    for (const auto& c : cases) {
        cell->setSelected(c.selected);
        const auto& font = cell->titleLabel->font();
        EXPECT_EQ(font, ui::fontNamed(c.selected ? "Prompt-Medium" : "Prompt-Regular", 12)) << c.selected;
        EXPECT_EQ(font.size, 12);
        EXPECT_EQ(font.weight, c.weight);
        EXPECT_EQ(background(*cell->roundBackgroundView), c.fill);
        EXPECT_EQ(cell->titleLabel->textColor().light, color(c.text));
    }
}

TEST_F(EditorViewsTest, VariantChipShowsARingUntilChosenThenAFill) {
    auto cell = ui::View::make<VariantCollectionViewCell>();
    // Checked before any call to setSelected: a freshly made chip must already have its ring and
    // clear fill, without depending on the list to set a state first.
    EXPECT_EQ(cell->roundBakgroundView->layer()->borderWidth(), 2);
    EXPECT_EQ(background(*cell->roundBakgroundView), gfx::Color::clear());
    EXPECT_EQ(cell->titleLabel->textColor().light, color(EditorColor::titlesUnselectedText));
    cell->setSelected(true);
    EXPECT_EQ(cell->roundBakgroundView->layer()->borderWidth(), 0);
    EXPECT_EQ(background(*cell->roundBakgroundView), color(EditorColor::selectedButtonBackground));
    EXPECT_EQ(cell->titleLabel->textColor().light, color(EditorColor::selectedButtonTint));
    // Going back must restore the ring, because cells are reused and a chip may have been selected
    // in its earlier use.
    cell->setSelected(false);
    EXPECT_EQ(cell->roundBakgroundView->layer()->borderWidth(), 2);
}

// The view sits against the trailing edge, so only the side facing the content is rounded. That is
// the left side in left-to-right layouts and the right side in right-to-left ones.
TEST_F(EditorViewsTest, VariantsButtonRoundsItsLeadingCorners) {
    struct Case {
        ui::UserInterfaceLayoutDirection direction;
        // A bit mask of rounded corners. The two flags in each case share the same X edge, giving
        // the top and bottom corner of one side.
        unsigned corners;
    } cases[] = {
        {ui::UserInterfaceLayoutDirection::leftToRight, ui::layerMinXMinYCorner | ui::layerMinXMaxYCorner},
        {ui::UserInterfaceLayoutDirection::rightToLeft, ui::layerMaxXMinYCorner | ui::layerMaxXMaxYCorner},
    };
    for (const auto& c : cases) {
        // Set before the view is made, so that each view is built under the direction being
        // tested.
        ui::setApplicationLayoutDirection(c.direction);
        auto view = ui::View::make<EditorVariantsButtonView>(gfx::Rect{0, 0, 60, 42});
        // Half of the 42-point height, which turns the rounded side into a half circle. The blur
        // needs the same radius and corners, or it would show outside the background's outline.
        EXPECT_EQ(view->backgroundView->layer()->cornerRadius(), 21);
        EXPECT_EQ(view->backgroundView->layer()->maskedCorners(), c.corners);
        EXPECT_EQ(view->blurView->layer()->maskedCorners(), c.corners);
        EXPECT_EQ(view->blurView->layer()->cornerRadius(), 21);
        EXPECT_DOUBLE_EQ(view->blurView->alpha(), 0.85);
        // Behind everything else.
        EXPECT_EQ(view->subviews().front(), view->blurView);
        EXPECT_EQ(view->contentView->frame(), view->bounds());
    }
}

TEST_F(EditorViewsTest, OnlyTheSaveMiniButtonShowsItsTitle) {
    auto view = ui::View::make<EditorMiniButtonView>(gfx::Rect{0, 0, 90, 36});
    // The type a new view has before setType is called.
    EXPECT_EQ(view->type(), EditorMiniButtonType::faceSelection);
    EXPECT_FALSE(view->actionButton->isMultipleTouchEnabled());
    // Every type is applied to the same view, so state from the previous type would show up. Types
    // other than save must clear the title text altogether, not just hide its holder.
    for (auto type : {EditorMiniButtonType::back, EditorMiniButtonType::faceSelection,
                      EditorMiniButtonType::multiSelect, EditorMiniButtonType::save}) {
        view->setType(type);
        const bool save = type == EditorMiniButtonType::save;
        EXPECT_EQ(view->titleLabelHolderView->isHidden(), !save);
        EXPECT_EQ(view->titleLabel->text(), save ? std::optional<std::string>("Save") : std::nullopt);
        ASSERT_TRUE(icon(type));
        // Tinted from the start, so the icon follows the theme.
        EXPECT_EQ(view->iconImageView->image(), icon(type)->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
        // Directional icons such as back must point the other way in right-to-left layouts, so the
        // flag has to survive in the image that icon() returns.
        EXPECT_TRUE(icon(type)->flipsForRightToLeftLayoutDirection());
    }
    EXPECT_NE(*icon(EditorMiniButtonType::back), *icon(EditorMiniButtonType::save));

    // Selection may only change colours. The image has to remain a template, since a tint has no
    // effect on an image drawn in its original colours.
    view->setSelected(true);
    EXPECT_TRUE(view->iconImageView->image().isTemplate());
    EXPECT_EQ(background(*view->backgroundView), color(EditorColor::selectedButtonBackground));
    EXPECT_EQ(view->iconImageView->tintColor().light, color(EditorColor::selectedButtonTint));
    view->setSelected(false);
    EXPECT_EQ(background(*view->backgroundView), color(EditorColor::buttonBackground));
    EXPECT_EQ(view->iconImageView->tintColor().light, color(EditorColor::unselectedButtonTint));
}

TEST_F(EditorViewsTest, DisabledMiniButtonIsFaintAndIgnoresTaps) {
    auto view = ui::View::make<EditorMiniButtonView>();
    view->setType(EditorMiniButtonType::back);
    int taps = 0;
    // Counts the taps that reach the inner button, which is the control that callers attach their
    // actions to.
    view->actionButton->addTarget(ui::ControlEvent::touchUpInside, [&] { ++taps; });
    host(view, {20, 100, 44, 36});
    view->setEnabled(false);
    EXPECT_DOUBLE_EQ(view->alpha(), 0.2);
    EXPECT_FALSE(view->isUserInteractionEnabled());
    // The result of the tap is not checked here; what counts is that the action did not run.
    driver.tap(*view);
    EXPECT_EQ(taps, 0);
    view->setEnabled(true);
    EXPECT_DOUBLE_EQ(view->alpha(), 1.0);
    // The same tap after enabling is the control case. It shows that the earlier count of zero
    // came from the disabled state and not from a tap that missed the view.
    EXPECT_TRUE(driver.tap(*view));
    EXPECT_EQ(taps, 1);
}

TEST_F(EditorViewsTest, GenderSwitchStartsOnFemaleAndFollowsTheSelection) {
    auto view = ui::View::make<EditorGenderSelectionView>(gfx::Rect{0, 0, 84, 40});
    // Checks both halves on each call, so a switch that highlights the new side but forgets to
    // reset the old one fails. The chosen icon keeps its own colours, while the other is a
    // template that takes the unselected tint.
    auto check = [&](Gender gender) {
        const bool female = gender == Gender::Female;
        auto& chosen = female ? *view->femaleImageView : *view->maleImageView;
        auto& other = female ? *view->maleImageView : *view->femaleImageView;
        EXPECT_EQ(view->selectedGender(), gender);
        EXPECT_EQ(background(chosen), color(EditorColor::selectedButtonBackground));
        EXPECT_EQ(chosen.image().renderingMode(), ui::ImageRenderingMode::alwaysOriginal);
        EXPECT_EQ(background(other), gfx::Color::clear());
        EXPECT_TRUE(other.image().isTemplate());
        EXPECT_EQ(other.tintColor().light, color(EditorColor::unselectedGenderIcon));
    };
    // Runs before any selection is made, so it pins the default. The calls below then go to male
    // and back again, covering the change in both directions.
    check(Gender::Female);
    EXPECT_EQ(view->femaleImageView->image(),
              ui::Image::named("editor-female")->withRenderingMode(ui::ImageRenderingMode::alwaysOriginal));
    view->setSelectedGender(Gender::Male);
    check(Gender::Male);
    view->setSelectedGender(Gender::Female);
    check(Gender::Female);
}

namespace {
// A list that offers a header and a footer for every section.
class HeaderOfferingSource : public ui::CollectionViewDataSource, public ui::CollectionViewDelegate {
public:
    int numberOfItems(ui::CollectionView&, int) override { return 3; }
    // Dequeues by cell type, so the list must have had the nib for VariantCollectionViewCell
    // registered before it asks for its first cell.
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& view, const ui::IndexPath& ip) override {
        auto cell = QuorUtils::dequeueCell<VariantCollectionViewCell>(view, ip);
        cell->titleLabel->setText(std::to_string(ip.item + 1));
        return cell;
    }
    // The element kind is ignored, so footers are counted too in spite of the counter's name. A
    // count of zero therefore rules out both.
    std::shared_ptr<ui::CollectionReusableView> viewForSupplementaryElement(ui::CollectionView&, const std::string&,
                                                                            const ui::IndexPath&) override {
        ++headersAsked;
        return ui::View::make<ui::CollectionReusableView>();
    }
    // A non-zero size is what makes an ordinary flow layout reserve room and request the view.
    // Offering one for headers and footers makes sure their absence is the layout's doing.
    std::optional<gfx::Size> referenceSizeForHeader(ui::CollectionView&, int) override { return gfx::Size{40, 40}; }
    std::optional<gfx::Size> referenceSizeForFooter(ui::CollectionView&, int) override { return gfx::Size{40, 40}; }
    int headersAsked = 0;
};
} // namespace

TEST_F(EditorViewsTest, EditorListsNeverShowHeadersOrFooters) {
    auto layout = std::make_shared<EditorCollectionViewFlowLayout>();
    layout->scrollDirection = ui::ScrollDirection::horizontal;
    layout->itemSize = {42, 34};
    // Headers are also requested through the layout's own property, so both routes, this one and
    // the delegate's size methods, have to be suppressed.
    layout->headerReferenceSize = {40, 40};
    auto list = std::make_shared<ui::CollectionView>(gfx::Rect{}, layout);
    auto source = std::make_shared<HeaderOfferingSource>();
    list->setDataSource(source);
    list->setDelegate(source);
    QuorUtils::registerNib<VariantCollectionViewCell>(*list);
    host(list, {0, 200, 390, 34});
    // Reloading after the list has its real frame makes the cells get laid out for the visible
    // area.
    list->reloadData();
    driver.settle();
    EXPECT_EQ(source->headersAsked, 0);
    EXPECT_FALSE(layout->layoutAttributesForSupplementaryView(ui::elementKindSectionHeader, {0, 0}));
    // Three items of 42 points take 126 points plus spacing, well within the 390-point width, so
    // all of them should be on screen. This also shows that suppressing headers did not suppress
    // the items.
    EXPECT_EQ(list->visibleCells().size(), 3u);
    auto first = list->cellForItem({0, 0});
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::dynamic_pointer_cast<VariantCollectionViewCell>(first));
}

// ---------------------------------------------------------------- photo area with face boxes

namespace {
// A solid photo of an exact pixel size. Fitting and face box tests depend only on the dimensions,
// so the content can be uniform.
gfx::Image plainPhoto(int width, int height, gfx::Color color = gfx::Color::hex(0x8899AA)) {
    gfx::Bitmap bitmap(width, height, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.setColor(x, y, color);
    return gfx::Image(std::move(bitmap));
}

// Compares edges and size one by one within a tolerance, because scaled coordinates are floating
// point. Callers that read positions after a simulated pinch pass a wider tolerance of half a
// point.
void expectRect(const gfx::Rect& actual, const gfx::Rect& expected, double tolerance = 1e-6) {
    EXPECT_NEAR(actual.minX(), expected.minX(), tolerance);
    EXPECT_NEAR(actual.minY(), expected.minY(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}
} // namespace

TEST_F(EditorViewsTest, PhotoIsFittedAndFaceBoxesSitOnTheFaces) {
    auto view = ui::View::make<ZoomableImageView>(gfx::Rect{0, 0, 300, 400});
    // No fitted position exists until a photo is set, and the optional stays empty rather than
    // holding a zero rectangle.
    EXPECT_FALSE(view->imagePosition);
    view->setImage(plainPhoto(2000, 1000));
    ASSERT_TRUE(view->imagePosition);
    // The scale is the smaller of 300/2000 = 0.15 and 400/1000 = 0.4. At 0.15 the photo is 300 by
    // 150, and the spare 250 points of height are split evenly, which gives a top of 125.
    expectRect(*view->imagePosition, {0, 125, 300, 150});
    // The face layer covers exactly the same area as the image view, so a box can be placed with
    // the coordinates of the fitted photo.
    EXPECT_EQ(view->faceSelectionView->frame(), view->imageView->frame());

    // Face rectangles are in photo pixels. The second argument is the index of the highlighted
    // face, so here box 1 is opaque and box 0 is dimmed.
    view->placeFaceBoxes({{1000, 500, 200, 200}, {0, 0, 100, 100}}, 1);
    ASSERT_EQ(view->faceSelectionView->subviews().size(), 2u);
    const auto& first = view->faceSelectionView->subviews()[0];
    // Uses the same 0.15 scale plus the offset of the fitted photo: x is 1000 * 0.15 = 150, y is
    // 500 * 0.15 + 125 = 200, and each side is 200 * 0.15 = 30.
    expectRect(first->frame(), {150, 200, 30, 30});
    // The tag is the position of the face in the list passed in, and it is the value published
    // when the box is tapped.
    EXPECT_EQ(first->tag(), 0);
    EXPECT_EQ(first->layer()->borderWidth(), 4);
    EXPECT_EQ(first->layer()->borderColor().light, gfx::Color::hex(0xFCFCFC));
    EXPECT_DOUBLE_EQ(first->alpha(), 0.3);
    EXPECT_DOUBLE_EQ(view->faceSelectionView->subviews()[1]->alpha(), 1.0);
    // The layer keeps its boxes while it has any.
    view->placeFaceBoxes({{0, 0, 10, 10}}, 0);
    EXPECT_EQ(view->faceSelectionView->subviews().size(), 2u);

    // A nil photo changes nothing.
    const auto position = *view->imagePosition;
    view->setImage(std::nullopt);
    EXPECT_EQ(view->imagePosition, position);
    EXPECT_EQ(view->sourceImage->size(), (gfx::Size{2000, 1000}));
}

TEST_F(EditorViewsTest, BoxesWithoutAFittedPhotoUseTheOriginAndNeedAPhoto) {
    auto view = ui::View::make<ZoomableImageView>(gfx::Rect{0, 0, 300, 400});
    // Without a photo there are no pixel dimensions to scale from, so no box is created.
    view->placeFaceBoxes({{1000, 500, 200, 200}}, 0);
    EXPECT_TRUE(view->faceSelectionView->subviews().empty());
    // Assigning the source directly, rather than through setImage, leaves imagePosition empty.
    // This reaches the fallback path of faceBoxFrame.
    view->sourceImage = plainPhoto(2000, 1000);
    // The scale is still 0.15, but with no fitted position the offset is zero, so y is 500 * 0.15
    // = 75 instead of the 200 seen with a fitted photo.
    expectRect(view->faceBoxFrame({1000, 500, 200, 200}), {150, 75, 30, 30});
    // The image view itself was never given an image, so there is nothing to fit and the result is
    // an empty rectangle.
    EXPECT_EQ(ZoomableImageView::fittedImageFrame(*view->imageView), gfx::Rect{});
}

TEST_F(EditorViewsTest, TappingAFaceBoxPublishesItsTagEveryTimeAndHighlightsIt) {
    auto view = ui::View::make<ZoomableImageView>();
    host(view, {0, 100, 390, 520});
    // 600 by 800 fits 390 by 520 at exactly 0.65 both ways, so the photo fills the view and each
    // 100-pixel face becomes a 65-point box, with gaps between them.
    view->setImage(plainPhoto(600, 800));
    view->placeFaceBoxes({{50, 50, 100, 100}, {250, 50, 100, 100}, {450, 50, 100, 100}}, 0);
    std::vector<int> published;
    auto token = view->selectedFaceIndex.sink([&](int index) { published.push_back(index); });
    // Drops anything delivered at subscription, such as the current index, so that only values
    // caused by taps are compared.
    published.clear();
    const auto& boxes = view->faceSelectionView->subviews();
    ASSERT_TRUE(driver.tap(*boxes[2]));
    EXPECT_EQ(published, (std::vector<int>{2}));
    EXPECT_DOUBLE_EQ(boxes[2]->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(boxes[0]->alpha(), 0.3);
    EXPECT_DOUBLE_EQ(boxes[1]->alpha(), 0.3);
    // Tapping the box that is already selected must publish again. Removing duplicates from the
    // stream would break this.
    ASSERT_TRUE(driver.tap(*boxes[2]));
    EXPECT_EQ(published, (std::vector<int>{2, 2}));

    // No box has tag 7. An index outside the list is accepted and simply leaves every box dimmed,
    // which amounts to no selection.
    view->highlightFace(7);
    for (const auto& box : boxes)
        EXPECT_DOUBLE_EQ(box->alpha(), 0.3);
}

TEST_F(EditorViewsTest, PinchZoomsPhotoAndFaceBoxesTogetherWithinOneToThree) {
    auto view = ui::View::make<ZoomableImageView>();
    host(view, {0, 100, 390, 520});
    view->setImage(plainPhoto(600, 800));
    const gfx::Rect face{250, 300, 100, 100};
    view->placeFaceBoxes({face}, 0);
    auto& scroll = *view->scrollView;
    // Dragging is off while the zoom range is still open, so pinching has to work independently of
    // scrolling.
    EXPECT_FALSE(scroll.isScrollEnabled());
    EXPECT_EQ(scroll.minimumZoomScale(), 1.0);
    EXPECT_EQ(scroll.maximumZoomScale(), 3.0);

    // Where the face shows, through the image view's own geometry.
    auto faceInWindow = [&] {
        const auto fitted = *view->imagePosition;
        const double s = fitted.width() / 600;
        gfx::Rect inImageView{fitted.minX() - view->imageView->frame().minX() + face.minX() * s,
                              fitted.minY() - view->imageView->frame().minY() + face.minY() * s, face.width() * s,
                              face.height() * s};
        return view->imageView->convert(inImageView, nullptr);
    };
    const auto frame = driver.frameInWindow(*view);
    const gfx::Point center{frame.midX(), frame.midY()};
    // The fingers move from 100 to 250 points apart, so the zoom should be 250 / 100 = 2.5.
    driver.pinch(center, 100, 250);
    driver.settle();
    EXPECT_NEAR(scroll.zoomScale(), 2.5, 0.01);
    const auto& box = view->faceSelectionView->subviews()[0];
    expectRect(driver.frameInWindow(*box), faceInWindow(), 0.5);
    // The box's own frame does not change with the zoom, because the scaling is applied to a view
    // above it. At 2.5, a 65-point box covers about 162.5 points of the window.
    EXPECT_NEAR(driver.frameInWindow(*box).width(), 2.5 * box->frame().width(), 0.5);
    std::vector<int> published;
    auto token = view->selectedFaceIndex.sink([&](int index) { published.push_back(index); });
    EXPECT_TRUE(driver.tap(*box));
    // Only the last value is read, since the list may also hold one delivered on subscription.
    EXPECT_EQ(published.back(), 0);

    // Nine times the current 2.5 would be 22.5, so the scale is held at the maximum of 3.
    driver.pinch(center, 100, 900);
    EXPECT_EQ(scroll.zoomScale(), 3.0);

    // Only exactly 1.0 re-centres the photo and its face layer.
    view->imageView->setCenter({10, 10});
    // The centre was moved to an arbitrary point as a marker. At 1.01 it must stay there, which
    // shows that nearly 1 does not count as 1.
    scroll.setZoomScale(1.01);
    EXPECT_EQ(view->imageView->center(), (gfx::Point{10, 10}));
    // 1.01 times 20/100 is about 0.2, below the minimum, so the scale ends at exactly 1.0 and the
    // re-centring runs. The displaced image view has to return to the holder's centre together
    // with the face layer.
    driver.pinch(center, 100, 20);
    EXPECT_EQ(scroll.zoomScale(), 1.0);
    EXPECT_EQ(view->holderView->center(), scroll.center());
    EXPECT_EQ(view->imageView->center(), view->holderView->center());
    EXPECT_EQ(view->faceSelectionView->center(), view->holderView->center());
}

// ---------------------------------------------------------------- progress overlay, undo and redo

TEST_F(EditorViewsTest, ProgressFillsItsShareOfTheTrackWithoutClamping) {
    auto view = ui::View::make<EditorLoadView>();
    host(view, {0, 0, 296, 300});
    // A fatal check, because every width below is worked out from a 200-point track. If the
    // layout's margins change, this fails first and explains the rest.
    ASSERT_EQ(view->progressFullView->bounds().width(), 200);
    EXPECT_EQ(view->cancelButton->title(ui::ControlState::normal), "Cancel");
    EXPECT_EQ(view->descriptionLabel->layer()->shadowOffset(), (gfx::Size{0, 8}));
    EXPECT_EQ(view->descriptionLabel->layer()->shadowRadius(), 10);
    EXPECT_NEAR(view->progressFullView->layer()->shadowColor().light.alpha, 0.5, 1e-9);
    EXPECT_NEAR(view->cancelButton->layer()->shadowColor().light.alpha, 0.6, 1e-9);
    // The width is 200 * percent / 100. A value of 150 gives 300, wider than the track, so keeping
    // the percentage within 0 to 100 is left to the caller.
    struct Case {
        double percent;
        double width;
    } cases[] = {{50, 100}, {0, 0}, {150, 300}};
    for (const auto& c : cases) {
        view->setProgress(c.percent, false);
        // The constraint takes the new value at once, while the bar's frame follows only after
        // layout; hence the settle before the frame is read.
        EXPECT_EQ(view->activeProgressViewWidthConstraint->constant(), c.width);
        driver.settle();
        EXPECT_EQ(view->activeProgressView->frame().width(), c.width);
    }
    // The bar starts at 300 from the last case and goes to 200 * 0.25 = 50. With animation, the
    // frame is at its final value immediately, and only the presentation frame travels between the
    // two.
    view->setProgress(25, true);
    EXPECT_EQ(view->activeProgressView->frame().width(), 50);
    driver.advance(0.25);
    EXPECT_GT(view->activeProgressView->presentationFrame().width(), 50);
    EXPECT_LT(view->activeProgressView->presentationFrame().width(), 300);
    // Together with the earlier step 0.55 seconds have passed, by which time the animation must be
    // over. At 0.25 it had to be still under way.
    driver.advance(0.3);
    EXPECT_EQ(view->activeProgressView->presentationFrame().width(), 50);
}

TEST_F(EditorViewsTest, RedoStartsDisabledWithoutCountAndEnablingRestoresIt) {
    auto view = ui::View::make<EditorUndoRedoButtonView>(gfx::Rect{0, 0, 44, 44});
    EXPECT_EQ(view->type(), EditorUndoRedoType::undo);
    // Choosing redo also puts the button in its disabled state: the icon is dimmed and the inner
    // button stops taking touches, without a separate call to setEnabled.
    view->setType(EditorUndoRedoType::redo);
    EXPECT_TRUE(view->countLabel->isHidden());
    EXPECT_DOUBLE_EQ(view->iconImageView->alpha(), 0.3);
    EXPECT_FALSE(view->actionButton->isUserInteractionEnabled());
    EXPECT_EQ(view->iconImageView->image(), iconImage(EditorUndoRedoType::redo));
    view->setEnabled(true);
    EXPECT_DOUBLE_EQ(view->iconImageView->alpha(), 1.0);
    EXPECT_TRUE(view->actionButton->isUserInteractionEnabled());

    // The view can change type after it was made. Returning to undo has to bring the count label
    // back, since redo had hidden it.
    view->setType(EditorUndoRedoType::undo);
    EXPECT_FALSE(view->countLabel->isHidden());
    EXPECT_TRUE(view->isEnabled());
    view->setEnabled(false);
    // Disabling dims only the icon, which is why the alpha is read from the image view and not
    // from the whole control.
    EXPECT_DOUBLE_EQ(view->iconImageView->alpha(), 0.3);
    view->setEnabled(true);
    EXPECT_DOUBLE_EQ(view->iconImageView->alpha(), 1.0);
    EXPECT_TRUE(view->actionButton->isUserInteractionEnabled());
    EXPECT_EQ(view->countLabel->layer()->shadowRadius(), 1);
}

TEST_F(EditorViewsTest, UndoCountMovesAndIconsMirrorInRightToLeftLayouts) {
    // Read while the default direction is still in force. The view is temporary, but the constant
    // is copied out as a number before it goes away.
    const double leftToRight = ui::View::make<EditorUndoRedoButtonView>()->countLabelCenterConstraint->constant();
    ui::setApplicationLayoutDirection(ui::UserInterfaceLayoutDirection::rightToLeft);
    auto view = ui::View::make<EditorUndoRedoButtonView>(gfx::Rect{0, 0, 44, 44});
    EXPECT_EQ(view->countLabelCenterConstraint->constant(), -4);
    // Makes sure the offset really depends on the direction; a fixed -4 would pass the check above
    // on its own.
    EXPECT_NE(leftToRight, -4);
    EXPECT_NE(iconImage(EditorUndoRedoType::undo), iconImage(EditorUndoRedoType::redo));
    for (auto type : {EditorUndoRedoType::undo, EditorUndoRedoType::redo})
        EXPECT_TRUE(iconImage(type).flipsForRightToLeftLayoutDirection());
}

TEST_F(EditorViewsTest, BeforeAndAfterViewIsUsableWithoutAnInterfaceFile) {
    // Created in code with no nib, so none of its outlets is ever connected. Construction has to
    // cope with that and keep the given frame.
    auto view = ui::View::make<Pictora::ImageDiffView>(gfx::Rect{0, 0, 120, 80});
    EXPECT_EQ(view->frame(), (gfx::Rect{0, 0, 120, 80}));
    EXPECT_TRUE(view->subviews().empty());
    // The outlets are weak references, so lock() returning null means that nothing is attached.
    EXPECT_FALSE(view->beforeImageView.lock());
    EXPECT_FALSE(view->afterImageView.lock());
    EXPECT_FALSE(view->handleImageView.lock());
    EXPECT_FALSE(view->handleTrailingConstraint.lock());
    EXPECT_FALSE(view->handleTopConstraint.lock());
    EXPECT_FALSE(view->handleBottomConstraint.lock());
}

// ---------------------------------------------------------------- how the views look together

namespace {
// Row and variant chips from plain titles.
class ChipSource : public ui::CollectionViewDataSource {
public:
    // The flag chooses the cell class, and it must agree with the nib registered on the list that
    // uses this source; otherwise the dequeue asks for a type the list does not know.
    ChipSource(std::vector<std::string> titles, bool variants) : titles_(std::move(titles)), variants_(variants) {}
    int numberOfItems(ui::CollectionView&, int) override { return static_cast<int>(titles_.size()); }
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& view, const ui::IndexPath& ip) override {
        std::shared_ptr<ui::CollectionViewCell> cell;
        if (variants_) {
            auto chip = QuorUtils::dequeueCell<VariantCollectionViewCell>(view, ip);
            // The index is used unchecked. It stays in range because numberOfItems reports exactly
            // the number of titles.
            chip->titleLabel->setText(titles_[ip.item]);
            cell = chip;
        } else {
            auto chip = QuorUtils::dequeueCell<SubcategoryCollectionViewCell>(view, ip);
            chip->titleLabel->setText(titles_[ip.item]);
            cell = chip;
        }
        return cell;
    }

private:
    std::vector<std::string> titles_;
    bool variants_;
};
} // namespace

TEST_F(EditorViewsTest, Screenshots) {
    auto screen = std::make_shared<ui::ViewController>();
    const auto& root = screen->view();
    // Passes the colour with both looks, unlike the fixture's light-only helper, so the background
    // can follow the theme when the screenshots are taken.
    root->setBackgroundColor(editorColors(EditorColor::background));
    driver.show(screen);

    auto photo = ui::View::make<ZoomableImageView>(gfx::Rect{0, 90, 390, 520});
    root->addSubview(photo);
    auto back = ui::View::make<EditorMiniButtonView>(gfx::Rect{12, 44, 40, 36});
    back->setType(EditorMiniButtonType::back);
    back->setSelected(false);
    auto faces = ui::View::make<EditorMiniButtonView>(gfx::Rect{232, 44, 40, 36});
    faces->setType(EditorMiniButtonType::faceSelection);
    faces->setSelected(true);
    auto save = ui::View::make<EditorMiniButtonView>(gfx::Rect{280, 44, 98, 36});
    save->setType(EditorMiniButtonType::save);
    save->setSelected(false);
    auto undo = ui::View::make<EditorUndoRedoButtonView>(gfx::Rect{12, 620, 44, 44});
    undo->setType(EditorUndoRedoType::undo);
    undo->countLabel->setText("2");
    auto redo = ui::View::make<EditorUndoRedoButtonView>(gfx::Rect{60, 620, 44, 44});
    // Redo is left as setType makes it, dimmed and without a count, so the picture shows an
    // enabled and a disabled button side by side.
    redo->setType(EditorUndoRedoType::redo);
    auto gender = ui::View::make<EditorGenderSelectionView>(gfx::Rect{294, 622, 84, 40});
    auto variantsButton = ui::View::make<EditorVariantsButtonView>(gfx::Rect{330, 560, 60, 42});
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{back, faces, save, undo, redo, gender,
                                                                             variantsButton})
        root->addSubview(view);

    // Builds one horizontal chip list. The order matters: the nib is registered and the source set
    // before reloadData, and the selection comes last so that the items exist when one is picked.
    // The variants argument must match the flag of the source.
    auto makeList = [&](std::shared_ptr<ChipSource> source, gfx::Rect frame, gfx::Size item, bool variants,
                        int selected) {
        auto layout = std::make_shared<EditorCollectionViewFlowLayout>();
        layout->scrollDirection = ui::ScrollDirection::horizontal;
        layout->itemSize = item;
        layout->minimumLineSpacing = 8;
        layout->sectionInset = {0, 8, 0, 8};
        auto list = std::make_shared<ui::CollectionView>(frame, layout);
        if (variants)
            QuorUtils::registerNib<VariantCollectionViewCell>(*list);
        else
            QuorUtils::registerNib<SubcategoryCollectionViewCell>(*list);
        list->setDataSource(source);
        root->addSubview(list);
        list->reloadData();
        list->selectItem(ui::IndexPath{0, selected}, false, 0);
        return list;
    };
    auto rows = std::make_shared<ChipSource>(std::vector<std::string>{"Trending", "Smile", "Hair", "Makeup"}, false);
    auto variants = std::make_shared<ChipSource>(std::vector<std::string>{"1", "2", "3", "4"}, true);
    auto rowList = makeList(rows, {0, 680, 390, 40}, {90, 32}, false, 1);
    auto variantList = makeList(variants, {0, 740, 390, 42}, {42, 34}, true, 0);
    driver.settle();

    auto image = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    // Fatal, because the image is dereferenced on the next line.
    ASSERT_TRUE(image);
    photo->setImage(*image);
    photo->placeFaceBoxes({{180, 60, 105, 115}}, 0);
    driver.settle();
    // Four 90-point chips with 8-point gaps and insets need 400 points, so the last one runs from
    // 302 to 392 and overshoots the 390-point list slightly. It still counts as visible.
    EXPECT_EQ(rowList->visibleCells().size(), 4u);
    EXPECT_EQ(variantList->visibleCells().size(), 4u);
    // Selecting through the list, rather than calling setSelected on the cell, must also reach the
    // chip and give it the medium font.
    EXPECT_EQ(std::dynamic_pointer_cast<SubcategoryCollectionViewCell>(rowList->cellForItem({0, 1}))->titleLabel->font(),
              ui::fontNamed("Prompt-Medium", 12));
    // Only the presence of the variable matters, not its value. When it is set, the images are
    // written into the source tree's documentation folder; otherwise they go to the test's own
    // directory.
    auto out = std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots"
                                                         : dir_ / "screenshots";
    EXPECT_TRUE(themedScreenshotsLookRight(driver, out / "editor-views.png"));

    auto progress = ui::View::make<EditorLoadView>(gfx::Rect{0, 90, 390, 520});
    progress->setBackgroundColor(gfx::DynamicColor(gfx::Color{0, 0, 0, 0.4}));
    // Added after everything else, so its translucent black dims the photo below while leaving it
    // recognisable.
    root->addSubview(progress);
    progress->descriptionLabel->setText("Analyzing your photo… 40%");
    // The track needs its laid-out width before setProgress turns 40 percent into a width in
    // points; the second settle then applies the new constraint to the bar.
    driver.settle();
    progress->setProgress(40, false);
    driver.settle();
    EXPECT_NEAR(progress->activeProgressView->frame().width(), progress->progressFullView->frame().width() * 0.4, 1e-9);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, out / "editor-progress.png"));
}
