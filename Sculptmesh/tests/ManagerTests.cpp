#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "ManagerSupport.hpp"
#include "dispatch/PoolWork.hpp"
#include "dispatch/QueueGate.hpp"

using namespace Sculptmesh;
using namespace Sculptmesh::testing;

namespace {

struct ManagerTest : ::testing::Test {
    dispatch::testing::ManualTime time;
    std::shared_ptr<SceneView> view = std::make_shared<SceneView>(gfx::Size{512, 512});
    std::shared_ptr<ControlledDetector> detector = std::make_shared<ControlledDetector>();
    FaceDeformManager manager{view, detector};
    gfx::Image photo = fixture("astronaut.png");

    std::vector<std::optional<DeformerError>> reports;
    FaceDeformManager::Completion report() {
        return [this](std::optional<DeformerError> e) { reports.push_back(e); };
    }
    // Runs the main loop until faces answered are built and in the scene.
    void settle() {
        time.runUntilIdle();
        ASSERT_TRUE(time.runUntil([&] { return !manager.isBuildingFaces(); }));
        time.runUntilIdle();
    }
    // A fresh set-up, once its photo is in the scene.
    void setUp(const gfx::Image& image, FaceDeformManager::Completion completion = nullptr) {
        manager.setupScene(image, false, std::move(completion));
        ASSERT_TRUE(time.runUntil([&] { return !manager.isPreparingPhoto(); }));
    }
};

TEST_F(ManagerTest, KeepsOnlyFacesWithAllSixtyFivePointsAndNamesTheirNodes) {
    setUp(photo, report());
    ASSERT_EQ(detector->pending.size(), 1u);
    EXPECT_EQ(view->scene->rootNode()->childNode("Camera")->position().z, 10);
    EXPECT_EQ(view->scene->rootNode()->childNode("BackPlane")->position().z, -10);
    detector->answer(0, {syntheticImageFace(64), syntheticImageFace(65, 200)});
    settle();
    ASSERT_EQ(reports, (std::vector<std::optional<DeformerError>>{std::nullopt}));
    EXPECT_EQ(manager.numberOfFaces(), 1);
    const auto root = view->scene->rootNode();
    ASSERT_TRUE(root->childNode("Plane0"));
    ASSERT_TRUE(root->childNode("DebugPlane0"));
    EXPECT_FALSE(root->childNode("Plane1"));
    EXPECT_EQ(root->childNode("Plane0")->position().z, 1);
    EXPECT_EQ(root->childNode("DebugPlane0")->position().z, 5);
    // The second face (shifted right by 60) is now face 0.
    EXPECT_NEAR(manager.getLandmarks(0)->get(LandmarkType::leftEye)->center().x, 200 + 64, 1e-9);
    EXPECT_FALSE(manager.getLandmarks(1));
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(manager.getValue(DeformTool::eyeSize), 0);

    // Face boxes in top-left image space; the first containing face wins.
    const Rect box = manager.planeInfos()[0].boundingBox;
    EXPECT_EQ(manager.indexOfFace({box.midX(), box.midY()}), 0);
    EXPECT_EQ(manager.indexOfFace({box.maxX() + 1, box.midY()}), std::nullopt);

    EXPECT_EQ(manager.selectFace(1).error(), DeformerError::faceIndexOutOfRange);
    EXPECT_EQ(manager.selectFace(-1).error(), DeformerError::faceIndexOutOfRange);
    ASSERT_TRUE(manager.selectFace(0));
    EXPECT_EQ(root->childNode("Plane0")->position().z, 10);
}

// The photo is converted for the scene once: pixels the detector cannot read as they are
// reach it already converted, the very pixels the back plane shows; others it reads in place.
TEST_F(ManagerTest, ThePhotoIsConvertedOnceForTheDetectorAndTheScene) {
    for (gfx::PixelLayout layout : {gfx::PixelLayout::rgb8, gfx::PixelLayout::grey8,
                                    gfx::PixelLayout::bgra8Premultiplied}) {
        SCOPED_TRACE(int(layout));
        const gfx::Image stored(photo.bitmap().converted(layout));
        const std::size_t k = detector->asked.size();
        setUp(stored, report());
        ASSERT_EQ(detector->asked.size(), k + 1);
        const gfx::Bitmap& searched = detector->asked[k].bitmap();
        const auto* texture = std::get_if<std::shared_ptr<const scene::Texture>>(
            &view->scene->rootNode()->childNode("BackPlane")->geometry->firstMaterial()->diffuse);
        ASSERT_TRUE(texture && *texture);
        if (layout == gfx::PixelLayout::bgra8Premultiplied) {
            EXPECT_EQ(searched.data(), stored.bitmap().data());
        } else {
            EXPECT_EQ(searched.layout(), gfx::PixelLayout::rgba8PremultipliedLast);
            EXPECT_EQ(static_cast<const void*>(searched.data()), static_cast<const void*>((*texture)->texels()));
        }
        EXPECT_EQ(detector->asked[k].size(), stored.size());
    }
}

// The photo is turned, converted and made a texture on a queue of its own: the set-up returns
// before it is in the scene. Faces found meanwhile wait for it, and a newer set-up started
// meanwhile drops the older one's photo and answer.
TEST_F(ManagerTest, ThePhotoIsPreparedAfterTheSetUpReturnsAndFacesFoundMeanwhileWaitForIt) {
    const gfx::Image stored(photo.bitmap().converted(gfx::PixelLayout::bgra8Premultiplied));
    int shown = 0;
    manager.onPhotoShown = [&] { ++shown; };
    std::optional<dispatch::testing::QueueGate> preparing(std::in_place, FaceDeformManager::preparationQueue());
    manager.setupScene(gfx::Image(gfx::Bitmap(200, 100, gfx::PixelLayout::rgba8PremultipliedLast)), false, report());
    manager.setupScene(stored, false, report());
    EXPECT_FALSE(view->scene) << "the photo was put in the scene on the calling thread";
    EXPECT_TRUE(manager.isPreparingPhoto());
    // Pixels the detector reads in place are searched at once; what it finds waits for the photo.
    ASSERT_EQ(detector->pending.size(), 2u);
    detector->answer(1, {syntheticImageFace()});
    detector->answer(0, {syntheticImageFace(), syntheticImageFace(65, 200)});
    time.runUntilIdle();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(manager.numberOfFaces(), 0);
    EXPECT_FALSE(view->scene);
    preparing.reset();
    ASSERT_TRUE(time.runUntil([&] { return !reports.empty(); }));
    time.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<std::optional<DeformerError>>{std::nullopt}));
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(manager.numberOfFaces(), 1);
    const auto root = view->scene->rootNode();
    EXPECT_TRUE(root->childNode("Plane0"));
    const auto* texture = std::get_if<std::shared_ptr<const scene::Texture>>(
        &root->childNode("BackPlane")->geometry->firstMaterial()->diffuse);
    ASSERT_TRUE(texture && *texture);
    EXPECT_EQ((*texture)->width(), 512);

    // The next fresh set-up takes the faces off the scene at once; the photo stays until the
    // new one comes.
    manager.setupScene(stored, false, report());
    EXPECT_EQ(manager.numberOfFaces(), 0);
    EXPECT_FALSE(root->childNode("Plane0"));
    EXPECT_TRUE(root->childNode("BackPlane"));
}

// A face's crop, mesh, bones and weights are made on the preparation queue; the faces join the
// scene together once made, and only then does the set-up report.
TEST_F(ManagerTest, FacesAreBuiltOffTheMainThreadAndJoinTheSceneOnceMade) {
    setUp(photo, report());
    std::optional<dispatch::testing::QueueGate> building(std::in_place, FaceDeformManager::preparationQueue());
    detector->answer(0, {syntheticImageFace(65, 40), syntheticImageFace(65, 280)});
    time.runUntilIdle();
    EXPECT_TRUE(manager.isBuildingFaces());
    EXPECT_EQ(manager.numberOfFaces(), 0);
    EXPECT_FALSE(view->scene->rootNode()->childNode("Plane0"));
    EXPECT_TRUE(reports.empty());
    building.reset();
    settle();
    EXPECT_EQ(reports, (std::vector<std::optional<DeformerError>>{std::nullopt}));
    ASSERT_EQ(manager.numberOfFaces(), 2);
    for (const char* name : {"Plane0", "DebugPlane0", "Plane1", "DebugPlane1"})
        EXPECT_TRUE(view->scene->rootNode()->childNode(name)) << name;
}

TEST_F(ManagerTest, AFaceOutsideThePhotoGetsNoPlaneAndTheListsStayAligned) {
    setUp(photo, report());
    detector->answer(0, {syntheticImageFace(65, 2000), syntheticImageFace(65, 200)});
    settle();
    ASSERT_EQ(manager.numberOfFaces(), 1);
    EXPECT_EQ(manager.planeInfos().size(), 1u);
    EXPECT_NEAR(manager.getLandmarks(0)->get(LandmarkType::leftEye)->center().x, 200 + 64, 1e-9);
    EXPECT_FALSE(manager.getLandmarks(1));
    EXPECT_TRUE(view->scene->rootNode()->childNode("Plane0"));
    EXPECT_FALSE(view->scene->rootNode()->childNode("Plane1"));
}

TEST_F(ManagerTest, ALateAnswerOfAnEarlierSetUpIsDropped) {
    setUp(photo, report());
    setUp(photo, report());
    ASSERT_EQ(detector->pending.size(), 2u);
    detector->answer(1, {syntheticImageFace()});
    settle();
    ASSERT_EQ(manager.numberOfFaces(), 1);
    const auto planes = view->scene->rootNode()->childNodes().size();

    detector->answer(0, {syntheticImageFace(), syntheticImageFace(65, 200)});
    settle();
    EXPECT_EQ(manager.numberOfFaces(), 1);
    EXPECT_EQ(view->scene->rootNode()->childNodes().size(), planes);
    EXPECT_EQ(reports.size(), 1u); // only the newer set-up reports
}

TEST_F(ManagerTest, AnswerAfterTheManagerIsGoneIsIgnored) {
    auto shortLived = std::make_unique<FaceDeformManager>(view, detector);
    bool called = false;
    shortLived->setupScene(photo, false, [&](auto) { called = true; });
    shortLived.reset();
    detector->answer(0, {syntheticImageFace()});
    settle();
    EXPECT_FALSE(called);
}

TEST_F(ManagerTest, NoUsableFaceAndStateKeepingSetUpWithoutScene) {
    manager.setupScene(photo, true, report());
    EXPECT_EQ(reports.back(), DeformerError::sceneNotInitialized);
    setUp(photo, report());
    detector->answer(0, {syntheticImageFace(64)});
    settle();
    EXPECT_EQ(reports.back(), DeformerError::faceNotFound);
    EXPECT_EQ(manager.numberOfFaces(), 0);
    EXPECT_EQ(manager.setValue(10, DeformTool::eyeSize).error(), DeformerError::faceIndexOutOfRange);
    manager.toolValueChangeStarted(DeformTool::eyeSize);
    manager.toolValueChangeEnded(DeformTool::eyeSize);
    EXPECT_FALSE(manager.canUndo());

    // An empty photo ends the set-up once, without a face.
    setUp(gfx::Image(), report());
    time.runUntilIdle();
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports.back(), DeformerError::faceNotFound);
}

TEST_F(ManagerTest, CameraFitsThePhotoIntoTheView) {
    struct Case {
        gfx::Size view;
        scene::ProjectionDirection direction;
    } cases[] = {
        {{400, 200}, scene::ProjectionDirection::vertical},   // view wider than the photo
        {{200, 400}, scene::ProjectionDirection::horizontal}, // photo wider than the view
        {{300, 300}, scene::ProjectionDirection::vertical},
    };
    for (const Case& c : cases) {
        view->bounds = c.view;
        setUp(photo);
        const auto camera = view->scene->rootNode()->childNode("Camera")->camera;
        EXPECT_EQ(camera->projectionDirection, c.direction);
        EXPECT_EQ(camera->orthographicScale, 256);
        EXPECT_EQ(manager.getImage().pixelWidth(), int(c.view.width));
        EXPECT_EQ(manager.getImage().pixelHeight(), int(c.view.height));
    }
}

TEST_F(ManagerTest, ValuesAreCheckedAndKeptPerFaceAndUndoFollowsTheFaceOfTheStep) {
    setUp(photo, report());
    detector->answer(0, {syntheticImageFace(65, 40), syntheticImageFace(65, 280)});
    settle();
    ASSERT_EQ(manager.numberOfFaces(), 2);
    ASSERT_TRUE(manager.selectFace(0));

    EXPECT_EQ(manager.setValue(100.5f, DeformTool::eyeSize).error(), DeformerError::toolInputOutOfRange);
    EXPECT_EQ(manager.setValue(-100.5f, DeformTool::eyeSize).error(), DeformerError::toolInputOutOfRange);
    EXPECT_EQ(manager.getValue(DeformTool::eyeSize), 0);
    EXPECT_TRUE(manager.setValue(100, DeformTool::eyeSize));
    EXPECT_TRUE(manager.setValue(-100, DeformTool::eyeSize));

    manager.toolValueChangeStarted(DeformTool::eyeSize);
    ASSERT_TRUE(manager.setValue(30, DeformTool::eyeSize));
    manager.toolValueChangeEnded(DeformTool::eyeSize);
    time.runUntilIdle();
    ASSERT_TRUE(manager.selectFace(1));
    EXPECT_EQ(manager.getValue(DeformTool::eyeSize), 0);
    manager.undo();
    EXPECT_EQ(manager.selectedFaceIndex(), 1);
    EXPECT_EQ(manager.getValue(DeformTool::eyeSize), 0);
    ASSERT_TRUE(manager.selectFace(0));
    EXPECT_EQ(manager.getValue(DeformTool::eyeSize), -100);
    EXPECT_TRUE(manager.canRedo());
    manager.redo();
    EXPECT_EQ(manager.getValue(DeformTool::eyeSize), 30);

    // Two tools ended in one turn are one step.
    dispatch::post([&] {
        manager.toolValueChangeStarted(DeformTool::noseLift);
        (void)manager.setValue(50, DeformTool::noseLift);
        manager.toolValueChangeEnded(DeformTool::noseLift);
        manager.toolValueChangeStarted(DeformTool::jawSize);
        (void)manager.setValue(-20, DeformTool::jawSize);
        manager.toolValueChangeEnded(DeformTool::jawSize);
    });
    time.runUntilIdle();
    manager.undo();
    EXPECT_EQ(manager.getValue(DeformTool::noseLift), 0);
    EXPECT_EQ(manager.getValue(DeformTool::jawSize), 0);
    EXPECT_EQ(manager.getValue(DeformTool::eyeSize), 30);

    // A fresh set-up drops the history.
    setUp(photo);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
}

TEST_F(ManagerTest, StateKeepingSetUpShowsTheNewPhotoAndKeepsValuesAndHistory) {
    setUp(photo, report());
    detector->answer(0, {syntheticImageFace()});
    settle();
    ASSERT_TRUE(manager.selectFace(0));
    manager.toolValueChangeStarted(DeformTool::eyeSize);
    ASSERT_TRUE(manager.setValue(60, DeformTool::eyeSize));
    manager.toolValueChangeEnded(DeformTool::eyeSize);
    time.runUntilIdle();

    gfx::Bitmap grey(512, 512, gfx::PixelLayout::rgba8PremultipliedLast);
    for (std::size_t k = 0; k < grey.byteCount(); ++k)
        grey.data()[k] = k % 4 == 3 ? 255 : 128;
    manager.setupScene(gfx::Image(std::move(grey)), true, report());
    EXPECT_EQ(reports.back(), std::nullopt);
    EXPECT_EQ(manager.getValue(DeformTool::eyeSize), 60);
    EXPECT_TRUE(manager.canUndo());
    const gfx::Image shown = manager.getImage();
    // Both the back plane and the face plane show the new photo.
    const Rect box = manager.planeInfos()[0].boundingBox;
    for (const gfx::Point p : {gfx::Point{10, 10}, gfx::Point{box.midX(), box.midY()}}) {
        const auto color = shown.bitmap().colorAt(int(p.x), int(p.y));
        ASSERT_TRUE(color);
        EXPECT_NEAR(color->red, 128 / 255.0, 0.01) << p.x << "," << p.y;
    }
}

// Snapshots belong to the caller: a picture kept while the tools change stays as it was,
// and each new one is the scene drawn whole, whichever pictures were kept or let go.
TEST_F(ManagerTest, HeldSnapshotsStayAsTheyWereAndNewOnesMatchAWholeDrawing) {
    setUp(photo);
    detector->answer(0, {syntheticImageFace()});
    settle();
    ASSERT_TRUE(manager.selectFace(0));
    auto copyOf = [](const gfx::Image& image) { return gfx::Image(gfx::Bitmap(image.bitmap())); };
    auto wholeDrawing = [&] {
        scene::Renderer renderer;
        renderer.scene = view->scene;
        renderer.pointOfView = view->pointOfView;
        renderer.antialiasingMode = view->antialiasingMode;
        auto image = renderer.snapshot(512, 512);
        EXPECT_TRUE(image.has_value());
        gfx::Bitmap bitmap(512, 512, gfx::PixelLayout::rgba8PremultipliedLast);
        std::memcpy(bitmap.data(), image->pixels.data(), bitmap.byteCount());
        return gfx::Image(std::move(bitmap));
    };

    std::vector<std::pair<gfx::Image, gfx::Image>> kept; // each picture and a copy made when it came
    const float values[] = {60, -60, 30, 30, -100, 0, 45};
    for (std::size_t step = 0; step < std::size(values); ++step) {
        ASSERT_TRUE(manager.setValue(values[step], DeformTool::eyeSize));
        gfx::Image shown = manager.getImage();
        EXPECT_EQ(difference(shown, wholeDrawing()).max, 0) << "step " << step;
        // Keep every other picture, and at one step let all kept ones go.
        if (step == 3)
            kept.clear();
        if (step % 2 == 0)
            kept.emplace_back(shown, copyOf(shown));
        for (const auto& [picture, copy] : kept)
            EXPECT_EQ(difference(picture, copy).max, 0) << "step " << step;
    }
    // Two pictures differ where the tool moved the face.
    EXPECT_GT(difference(kept.front().first, kept.back().first).max, 16);
}

TEST_F(ManagerTest, OverlayAndPreviewAnimation) {
    setUp(photo);
    detector->answer(0, {syntheticImageFace()});
    settle();
    const gfx::Image plain = manager.getImage();
    manager.showOverlay(true, true, true);
    EXPECT_GT(difference(plain, manager.getImage()).max, 100);
    manager.showOverlay(false, false, false);
    EXPECT_EQ(difference(plain, manager.getImage()).max, 0);
    // Hidden, the overlay is a clear colour: no face-sized texture made to show nothing.
    const auto& hidden = manager.planeInfos()[0].debugPlane->geometry->firstMaterial()->diffuse;
    EXPECT_TRUE(std::holds_alternative<scene::Color>(hidden));

    const Skeleton& skeleton = manager.faceDeformers()[0]->skeleton();
    const auto overlay = skeleton.getOverlayImage(true, false, false);
    ASSERT_TRUE(overlay);
    const Size faceSize = skeleton.landmarks()->faceSize;
    EXPECT_EQ(overlay->pixelWidth(), int(faceSize.width));
    // Face space has y up: a landmark square is drawn around (x, height - y) of the bitmap.
    const Point mark = skeleton.landmarks()->get(LandmarkType::leftEye)->points()[2];
    const auto at = overlay->bitmap().colorAt(int(mark.x + 1), int(faceSize.height - mark.y));
    ASSERT_TRUE(at);
    EXPECT_GT(at->alpha, 0.5);
    EXPECT_NEAR(at->red, 1, 0.01);
    EXPECT_NEAR(at->blue, 0, 0.01);
    EXPECT_EQ(overlay->bitmap().colorAt(int(mark.x) + 6, int(faceSize.height - mark.y) + 6)->alpha, 0);

    manager.startAnimating();
    for (const Bone& bone : skeleton.bones()) {
        const scene::BasicAnimation* animation = bone.node->animation("nil");
        ASSERT_TRUE(animation);
        EXPECT_EQ(animation->keyPath, "transform");
        EXPECT_EQ(animation->fromValue, bone.defaultTransform);
        EXPECT_TRUE(animation->autoreverses);
        EXPECT_EQ(animation->duration, 1.0);
    }
    manager.stopAnimating();
    EXPECT_TRUE(skeleton.bones()[1].node->animationKeys().empty());
}

// Seen in a fresh run, as other tests here have the renderer's helpers up already.
TEST(SceneViewHelpers, AreStartedOffTheMainThreadBeforeTheFirstSnapshot) {
    if (!pictora_testing::inFreshRun()) {
        EXPECT_TRUE(pictora_testing::runAlone()) << "the fresh run failed";
        return;
    }
    dispatch::testing::ManualTime time;
    EXPECT_FALSE(scene::Renderer::helpersStarted());
    auto view = std::make_shared<SceneView>(gfx::Size{64, 64});
    ASSERT_TRUE(time.runUntil([] { return dispatch::testing::poolWorkInFlight() == 0; }));
    EXPECT_TRUE(scene::Renderer::helpersStarted());
    FaceDeformManager manager(view, nullptr);
    manager.setupScene(fixture("astronaut.png"), false);
    ASSERT_TRUE(time.runUntil([&] { return !manager.isPreparingPhoto(); }));
    EXPECT_EQ(manager.getImage().pixelWidth(), 64);
    EXPECT_EQ(scene::Renderer::helpersStartedOnMainThread(), 0);
}

TEST(SculptmeshVersion, Symbols) {
    EXPECT_EQ(SculptmeshVersionNumber, 1.0);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(SculptmeshVersionString)).find("Sculptmesh-1"),
              std::string::npos);
}

} // namespace
