// The crop screen driven as a person would: the faces framed in a 1:1 box,
// the ratio chips, pan and pinch with the verdict line, confirming pushed and
// presented, and a photo without a face.

#include "CropFixture.hpp"

#include "QuorAIEditorFlow/Crop/CropGeometry.hpp"

#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"

#include "gfx/Text.hpp"
#include "ui/GestureRecognizer.hpp"

#include <nlohmann/json.hpp>
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/testing/ScreenshotAssertions.hpp"

using namespace editorflowtest;
using QuorAIEditorFlow::ProCropVC;
using QuorAIEditorFlow::ProCropViewData;
using QuorAIEditorFlow::ProRatioCell;
using QuorVestiroCore::ProCropRatioEnum;
using QuorVestiroCore::VestiroEditKeeper;

namespace {

class NextScreen : public ui::ViewController {
public:
    std::string className() const override { return "EditIllusionVC"; }
};

struct CropRecorder : QuorAIEditorFlow::ProCropProtocol {
    int finished = 0;
    void cropDidFinish() override { ++finished; }
};

class CropScreenTest : public CropFlowTest {
protected:
    CropScreenTest() {
        // The face-illusion screen's place after a pushed crop.
        ui::Storyboard::registerScene("FaceIllusion", "EditIllusionVC", [] { return std::make_shared<NextScreen>(); });
    }
    ~CropScreenTest() override { QuorAIEditorFlow::registerEditorFlowScenes(); }

    // With the on-device detector unless another is given.
    void push(const gfx::Image& photo, QuorAIEditorFlow::FaceBoxDetector detector = nullptr) {
        nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        driver.show(nav);
        crop = std::make_shared<ProCropVC>();
        if (detector)
            crop->viewModel()->detector = std::move(detector);
        crop->data = std::make_shared<ProCropViewData>(photo);
        nav->pushViewController(crop, true);
        driver.advance(1);
    }
    bool framed() {
        return until([&] { auto area = crop->mainView.lock(); return area && ui::testing::Driver::isVisible(*area); });
    }
    void tapChip(ProCropRatioEnum ratio) {
        auto cell = driver.find("ratio." + std::string(QuorVestiroCore::rawValue(ratio)));
        ASSERT_TRUE(cell);
        ASSERT_TRUE(driver.tap(*cell));
        driver.advance(0.5);
    }
    bool covers() const {
        const auto photo = crop->photoFrame(), box = crop->cropBoxFrame();
        return photo.minX() <= box.minX() + 1e-6 && photo.minY() <= box.minY() + 1e-6 &&
               photo.maxX() >= box.maxX() - 1e-6 && photo.maxY() >= box.maxY() - 1e-6;
    }
    std::vector<std::string> ratiosLogged(const std::string& event) {
        std::vector<std::string> out;
        flushEvents();
        for (const auto& params : loggedEvents(event))
            out.push_back(nlohmann::json::parse(params).value("ratio", ""));
        return out;
    }
    // The portrait small in a wide photo, so that framing zooms in on it.
    static gfx::Image widePortrait() {
        gfx::Bitmap bitmap(1200, 900, gfx::PixelLayout::bgra8Premultiplied);
        {
            gfx::Canvas canvas(bitmap);
            canvas.setFillColor(gfx::Color::white(0.8));
            canvas.fillRect({0, 0, 1200, 900});
            canvas.drawImage(portrait(), {100, 200, 600, 600});
        }
        return gfx::Image(std::move(bitmap));
    }
    gfx::Point areaPoint(gfx::Point p) const {
        const auto area = driver.frameInWindow(*crop->mainView.lock());
        return {area.minX() + p.x, area.minY() + p.y};
    }

    std::shared_ptr<ui::NavigationController> nav;
    std::shared_ptr<ProCropVC> crop;
};

} // namespace

TEST_F(CropScreenTest, AFaceIsFramedInASquareFirstAndConfirmingCutsItOutForTheNextScreen) {
    push(portrait());
    ASSERT_TRUE(framed());
    auto& vm = *crop->viewModel();
    EXPECT_EQ(vm.selectedRatio, ProCropRatioEnum::c1x1);
    ASSERT_FALSE(vm.foundedFaces.empty());
    // The 1:1 box in the crop area, the photo covering it, the face in it.
    const auto box = crop->cropBoxFrame();
    EXPECT_DOUBLE_EQ(box.width(), box.height());
    EXPECT_TRUE(covers());
    EXPECT_EQ(textOf(crop->lblResultTitle), "Move and zoom the image to change");
    EXPECT_TRUE(crop->btnOk.lock()->isEnabled());
    EXPECT_TRUE(ui::testing::Driver::isVisible(*crop->btnBack.lock()));
    EXPECT_FALSE(ui::testing::Driver::isVisible(*crop->btnCancel.lock()));
    // The chip list starts at the 1:1 chip.
    auto chip = driver.find("ratio.c1x1");
    ASSERT_TRUE(chip);
    EXPECT_TRUE(ui::testing::Driver::isVisible(*chip));

    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-crop.png")));

    ASSERT_TRUE(driver.tap(*crop->btnOk.lock()));
    driver.advance(1);
    auto& edit = VestiroEditKeeper::shared();
    ASSERT_TRUE(edit.editOrgImg.get());
    const auto cut = *edit.editOrgImg.get();
    // The box's part of the photo, square, in photo pixels.
    EXPECT_NEAR(cut.size().width, cut.size().height, 1);
    const double k = crop->scaleValue * vm.initialRatio;
    EXPECT_NEAR(cut.size().width, box.width() / k, 1);
    EXPECT_EQ(edit.firstSelected.get()->pixelWidth(), 512);
    EXPECT_EQ(edit.image_source.get(), "gallery");
    EXPECT_EQ(edit.selectedRatio.get(), ProCropRatioEnum::c1x1);
    EXPECT_EQ(ratiosLogged("faceCropApply"), std::vector<std::string>{"c1x1"});
    // The crop stays below the next screen.
    ASSERT_EQ(nav->viewControllers().size(), 3u);
    EXPECT_EQ(nav->topViewController()->className(), "EditIllusionVC");
}

TEST_F(CropScreenTest, RatioChipsResizeTheBoxKeepThePhotoAndLogOnlyAChange) {
    push(portrait());
    ASSERT_TRUE(framed());
    // Chip widths: the title and 32, and 33 more for the icon "Original" lacks.
    gfx::TextStyle style;
    style.font = gfx::Font::system(14, gfx::FontWeight::semibold);
    const auto& ratios = crop->viewModel()->ratios;
    ASSERT_EQ(ratios.size(), 11u);
    ASSERT_EQ(crop->ratioCellWidths.size(), 11u);
    EXPECT_DOUBLE_EQ(crop->ratioCellWidths[0], gfx::measureText("Original", style).width + 32);
    EXPECT_DOUBLE_EQ(crop->ratioCellWidths[1], gfx::measureText("1:1", style).width + 65);

    tapChip(ProCropRatioEnum::c1x1);
    EXPECT_TRUE(ratiosLogged("ratioItemClick").empty());

    tapChip(ProCropRatioEnum::c9x16);
    EXPECT_EQ(ratiosLogged("ratioItemClick"), std::vector<std::string>{"c9x16"});
    EXPECT_EQ(QuorVestiroCore::VestiroEventsKeeper::shared().cropRatio.get(), "c9x16");
    const auto box = crop->cropBoxFrame();
    EXPECT_NEAR(box.width() / box.height(), 9.0 / 16, 1e-9);
    EXPECT_TRUE(covers());

    // "Original": the photo's own proportions, a title without an icon.
    tapChip(ProCropRatioEnum::cOrg);
    auto original = std::dynamic_pointer_cast<ProRatioCell>(driver.find("ratio.cOrg"));
    ASSERT_TRUE(original);
    EXPECT_TRUE(original->imgView.lock()->isHidden());
    EXPECT_EQ(*original->label.lock()->text(), "Original");
    EXPECT_DOUBLE_EQ(crop->cropBoxFrame().width(), crop->cropBoxFrame().height());  // the portrait is square
    EXPECT_FALSE(std::dynamic_pointer_cast<ProRatioCell>(driver.find("ratio.c1x1"))->imgView.lock()->isHidden());
}

TEST_F(CropScreenTest, PanAndPinchEndInARefitAndTheVerdictFollowsTheFace) {
    push(widePortrait());
    ASSERT_TRUE(framed()) << crop->viewModel()->foundedFaces.size() << " " << nav->viewControllers().size() << " " << textOf(crop->lblResultTitle);
    EXPECT_GT(crop->scaleValue, 1);
    EXPECT_TRUE(crop->btnOk.lock()->isEnabled());
    const auto box = crop->cropBoxFrame();
    const gfx::Point centre{box.midX(), box.midY()};

    // Dragging the face out to the right: the photo's left edge comes back to
    // the box's, the face stays out and OK goes off.
    driver.drag(areaPoint(centre), areaPoint({centre.x + box.width() * 0.45, centre.y}));
    driver.drag(areaPoint(centre), areaPoint({centre.x + box.width() * 0.45, centre.y}));
    driver.advance(0.5);
    EXPECT_TRUE(covers());
    EXPECT_NEAR(crop->photoFrame().minX(), box.minX(), 1e-6);
    EXPECT_EQ(textOf(crop->lblResultTitle), "Face is not in the selected area");
    EXPECT_FALSE(crop->btnOk.lock()->isEnabled());

    // A pinch far below the fitted size: the zoom follows the fingers while
    // they move; at the end the photo is refitted and checked again.
    std::shared_ptr<ui::GestureRecognizer> pinch;
    for (const auto& r : crop->mainView.lock()->gestureRecognizers())
        if (std::dynamic_pointer_cast<ui::PinchGestureRecognizer>(r))
            pinch = r;
    ASSERT_TRUE(pinch);
    double smallest = crop->scaleValue;
    pinch->addTarget([&](ui::GestureRecognizer&) { smallest = std::min(smallest, crop->scaleValue); });
    driver.pinch(areaPoint(centre), 300, 30, 0.3, 10);
    EXPECT_LT(smallest, 0.5);
    driver.advance(0.5);
    EXPECT_TRUE(covers());
    EXPECT_DOUBLE_EQ(crop->scaleValue, 1);
    EXPECT_NEAR(std::min(crop->photoFrame().width(), crop->photoFrame().height()), box.height(), 1e-6);
}

TEST_F(CropScreenTest, ZoomingOutToHalfWithTheFaceInsideAsksToZoomIn) {
    push(portrait());
    ASSERT_TRUE(framed());
    // The verdict during the gesture, before the refit: the whole photo in
    // a quarter of the box, the face inside it.
    crop->viewModel()->foundedFaces = {{200, 150, 120, 150}};
    crop->viewModel()->initialRatio = crop->cropBoxFrame().width() / 512;
    crop->scaleValue = 0.5;
    crop->cropImageView.lock()->setTransform(gfx::AffineTransform::makeScale(0.5, 0.5));
    crop->checkFaceInArea();
    EXPECT_EQ(textOf(crop->lblResultTitle), "Please zoom in more.");
    EXPECT_FALSE(crop->btnOk.lock()->isEnabled());
}

TEST_F(CropScreenTest, APresentedCropCancelsWithoutTellingAndConfirmsThroughItsDelegate) {
    auto root = std::make_shared<ui::ViewController>();
    driver.show(root);
    auto recorder = std::make_shared<CropRecorder>();
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirm" : "cancel");
        crop = std::make_shared<ProCropVC>();
        crop->data = std::make_shared<ProCropViewData>(portrait());
        crop->modalPresentationStyle = ui::ModalPresentationStyle::overFullScreen;
        crop->cropDelegate = recorder;
        ASSERT_TRUE(ui::present(root, crop, true));
        driver.advance(1);
        ASSERT_TRUE(framed());
        EXPECT_FALSE(ui::testing::Driver::isVisible(*crop->btnBack.lock()));
        EXPECT_TRUE(ui::testing::Driver::isVisible(*crop->btnCancel.lock()));
        ASSERT_TRUE(driver.tap(confirm ? *crop->btnOk.lock() : *crop->btnCancel.lock()));
        driver.advance(1);
        EXPECT_FALSE(root->presentedViewController());
        EXPECT_EQ(recorder->finished, confirm ? 1 : 0);
    }
    EXPECT_TRUE(VestiroEditKeeper::shared().editOrgImg.get());
}

TEST_F(CropScreenTest, APhotoWithoutAFaceSaysSoAndThePushedScreenGoesBack) {
    push(picture(600, 400, {0, 0, 0, 0}));
    ASSERT_TRUE(until([&] { return nav->viewControllers().size() == 1; }));
    EXPECT_EQ(textOf(crop->lblResultTitle), "There are no faces in the photo!");
    EXPECT_FALSE(crop->btnOk.lock()->isEnabled());
    EXPECT_TRUE(ratiosLogged("faceCropApply").empty());
}

// The portrait has a face: a detector that could not look says the check failed.
TEST_F(CropScreenTest, AFailedFaceCheckIsToldAsSuchNotAsAPhotoWithoutAFace) {
    push(portrait(), [](const gfx::Image&) -> QuorAIEditorFlow::FaceBoxes { return std::unexpected("no detector"); });
    ASSERT_TRUE(until([&] { return nav->viewControllers().size() == 1; }));
    EXPECT_EQ(textOf(crop->lblResultTitle), "The photo could not be checked for faces.");
    EXPECT_FALSE(crop->btnOk.lock()->isEnabled());
}
