/*
 * Puts a photo and its faces into a scene as textured planes and passes tool values to each face's
 * deformer. A fresh set-up goes from setupScene to showPhoto to buildFaces: bitmaps and meshes are
 * made on the preparation queue, then put in the scene on the main queue. Each fresh set-up raises
 * generation_, and a step that comes back with an older number does nothing. The plane, landmark
 * and deformer lists share one index per face, which also ends the plane's node name. Finished
 * tool changes go through applyAction, which makes them undoable.
 */
#include "Sculptmesh/Manager/FaceDeformManager.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "Sculptmesh/Deformer/FaceDeformer.hpp"
#include "Sculptmesh/Landmarks/ImageHelpers.hpp"
#include "Sculptmesh/Mesh/FaceRegion.hpp"
#include "Sculptmesh/Mesh/NonCachingPlane.hpp"
#include "Sculptmesh/Platform/ImageAdapters.hpp"
#include "core/UndoManager.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Parallel.hpp"
#include "scene/Renderer.hpp"

namespace Sculptmesh {

namespace {

// buildFaces drops a face whose full point list has any other length.
constexpr std::size_t kLandmarkPointCount = 65;

// A null texture gives a clear material, so a plane can stay in the scene without drawing
// anything. Debug planes start this way.
std::shared_ptr<scene::Material> constantMaterial(std::shared_ptr<const scene::Texture> texture) {
    auto material = scene::Material::make();
    if (texture)
        material->diffuse = std::move(texture);
    else
        material->diffuse = scene::Color::clear();
    return material;
}

// lround of a value that is not negative, without the library call.
inline long roundedHalfUp(double v) {
    const long whole = long(v);
    // The cast cuts off the fraction, so 2.5 has whole 2 and a rest of 0.5 and becomes 3, while
    // 2.4 stays 2.
    return v - double(whole) >= 0.5 ? whole + 1 : whole;
}

// The photo turned by minus `angle` about the image-space origin and cut to `crop`
// (image-space conventions), as a bitmap whose pixels lie on that rectangle's whole units.
// Rows are shared out between the image threads: on a large face this is most of the work
// done after the face search answers.
gfx::Bitmap renderCrop(const gfx::Bitmap& photo, double scale, double photoHeight, double angle,
                       const Rect& crop) {
    const int width = int(std::lround(crop.width)), height = int(std::lround(crop.height));
    if (width < 1 || height < 1 || photo.empty())
        return {};
    // The memory starts with unknown contents, so each row must write every pixel, including a 0
    // for those outside the photo.
    gfx::Bitmap out = gfx::Bitmap::uninitialized(width, height, gfx::PixelLayout::rgba8PremultipliedLast);
    const double c = std::cos(angle), s = std::sin(angle);
    const int pw = photo.width(), ph = photo.height();
    // Pixels are read as whole 32-bit values at sy * pw + sx, which needs four bytes per pixel and
    // no padding between the photo's rows.
    const auto* texels = reinterpret_cast<const std::uint32_t*>(photo.data());
    // Without a turn, at scale 1 and from a whole-unit corner, each output pixel centre falls
    // exactly on a photo pixel centre, so blending would change nothing.
    const bool level =
        angle == 0 && scale == 1 && crop.x == std::floor(crop.x) && crop.y == std::floor(crop.y);
    auto renderRow = [&](int j) {
        auto* row = reinterpret_cast<std::uint32_t*>(out.row(j));
        // Row 0 is the top of the bitmap but image space has y up, so rows count down from the
        // crop's upper edge. The 0.5 aims at the pixel's centre.
        const double qy = crop.y + crop.height - (j + 0.5);
        if (level) {
            // Whole-pixel rows of the upright photo: a straight copy.
            const int sy = int(std::lround(photoHeight - qy - 0.5));
            for (int i = 0; i < width; ++i) {
                const int sx = int(crop.x) + i;
                row[i] = sy >= 0 && sy < ph && sx >= 0 && sx < pw ? texels[std::size_t(sy) * pw + sx] : 0;
            }
            return;
        }
        for (int i = 0; i < width; ++i) {
            // The loop walks over output pixels and looks up where each came from, so the turned
            // result has no holes.
            const double qx = crop.x + i + 0.5;
            // Back into image space, then into the bitmap's pixels (y down, centres at +0.5).
            const double px = c * qx - s * qy, py = s * qx + c * qy;
            // Taking off 0.5 makes whole numbers fall on pixel centres. At scale 2, px 3.25 gives
            // fx 6, which is exactly column 6.
            const double fx = px * scale - 0.5, fy = (photoHeight - py) * scale - 0.5;
            const double x0 = std::floor(fx), y0 = std::floor(fy);
            const double ax = fx - x0, ay = fy - y0;
            double acc[4] = {0, 0, 0, 0};
            // Blends the four nearest pixels: bit 0 of k picks the column and bit 1 the row. With
            // ax 0.25 and ay 0, the left pixel counts 0.75 and the right one 0.25.
            for (int k = 0; k < 4; ++k) {
                const int sx = int(x0) + (k & 1), sy = int(y0) + (k >> 1);
                // A neighbour outside the photo adds nothing and the other weights are not raised
                // to make up for it, so the photo's edge fades to clear. This suits premultiplied
                // colour, where clear is all zeros.
                if (sx < 0 || sy < 0 || sx >= pw || sy >= ph)
                    continue;
                const double w = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
                const std::uint32_t t = texels[std::size_t(sy) * pw + sx];
                for (int ch = 0; ch < 4; ++ch)
                    acc[ch] += w * double((t >> (8 * ch)) & 0xFF);
            }
            std::uint32_t v = 0;
            // The clamp keeps each channel within its own byte, so that a small rounding excess
            // cannot spill into the next channel.
            for (int ch = 0; ch < 4; ++ch)
                v |= std::uint32_t(std::clamp(roundedHalfUp(acc[ch]), 0L, 255L)) << (8 * ch);
            row[i] = v;
        }
    };
    // Each row writes only its own output pixels and just reads the photo, so the rows can run on
    // several threads without a lock.
    gfx::detail::parallelFor(height, level ? width : width * 16LL, [&](int first, int last) {
        for (int j = first; j < last; ++j)
            renderRow(j);
    });
    return out;
}

} // namespace

FaceDeformManager::FaceDeformManager(std::shared_ptr<SceneView> sceneView,
                                     std::shared_ptr<LandmarkDetector> landmarkDetector)
    : sceneView_(std::move(sceneView)), landmarkDetector_(std::move(landmarkDetector)),
      generation_(std::make_shared<std::uint64_t>(0)) {
    if (sceneView_)
        sceneView_->antialiasingMode = scene::AntialiasingMode::multisampling4X;
}

// Releases generation_, which pending callbacks hold only weakly. Those that come later find it
// gone and return before they touch the manager.
FaceDeformManager::~FaceDeformManager() = default;

int FaceDeformManager::numberOfFaces() const {
    return int(faceDeformers_.size());
}

std::shared_ptr<scene::Node> FaceDeformManager::rootChild(const std::string& name) const {
    if (!sceneView_ || !sceneView_->scene)
        return nullptr;
    return sceneView_->scene->rootNode()->childNode(name);
}

// A function-level static, so one queue is made at first use and shared by all managers.
const dispatch::DispatchQueue& FaceDeformManager::preparationQueue() {
    static const dispatch::DispatchQueue preparing("Sculptmesh.photo-preparation");
    return preparing;
}

// A fresh set-up's photo as the scene shows it, made on the preparation queue.
struct FaceDeformManager::PreparedPhoto {
    std::optional<gfx::Image> photo; // upright
    // Holds an empty bitmap rather than null when the photo has no pixels.
    std::shared_ptr<const gfx::Bitmap> pixels;
    std::shared_ptr<const scene::Texture> texture;
};

// With preserveState the new photo is put on the existing planes at once, and faces, tool values
// and undo history stay. Otherwise everything is built afresh and completion comes later, after
// the face search. If a newer fresh set-up starts meanwhile, the older one's completion is not
// called.
void FaceDeformManager::setupScene(const gfx::Image& image, bool preserveState, Completion completion) {
    if (preserveState) {
        // While a fresh photo is being prepared, the back plane in the scene still belongs to the
        // previous one, so it counts as missing.
        const auto backPlane = preparing_ ? nullptr : rootChild("BackPlane");
        if (!backPlane) {
            if (completion)
                completion(DeformerError::sceneNotInitialized);
            return;
        }
        sourceImage_ = image.empty() ? std::nullopt : std::optional<gfx::Image>(image);
        sourcePixels_ = std::make_shared<const gfx::Bitmap>(adapters::rgbaPixels(image));
        if (backPlane->geometry && backPlane->geometry->firstMaterial())
            backPlane->geometry->firstMaterial()->diffuse = adapters::texture(sourcePixels_);
        // Runs after the source members are replaced, because recropFacePlane reads the photo from
        // them.
        for (int i = 0; i < numberOfFaces(); ++i)
            recropFacePlane(i);
        if (completion)
            completion(std::nullopt);
        return;
    }

    faceDeformers_.clear();
    planeInfos_.clear();
    // Cleared now rather than when the answer comes, so no face operation reaches the
    // previous photo's landmarks meanwhile.
    landmarksList_.clear();
    undoManager_ = std::make_unique<core::UndoManager>();
    sourceImage_.reset();
    sourcePixels_.reset();
    // Drops whatever an earlier set-up left waiting, so that showPhoto cannot run it for this
    // photo.
    heldAnswer_ = nullptr;
    searchOnceShown_ = nullptr;
    preparing_ = true;
    buildingFaces_ = false;
    // The previous photo's face planes go now; its back plane shows until the new one's.
    if (sceneView_ && sceneView_->scene) {
        // Walks a separate list of the children, since removing a node changes the parent's own
        // list.
        const auto children = sceneView_->scene->rootNode()->childNodes();
        for (const auto& child : children)
            if (child->name != "Camera" && child->name != "BackPlane")
                child->removeFromParentNode();
    }

    // From here on, callbacks of earlier set-ups see a number that no longer matches theirs. The
    // weak pointer lets them also notice that the manager has been destroyed.
    const std::uint64_t generation = ++*generation_;
    std::weak_ptr<std::uint64_t> alive = generation_;
    auto answer = [this, alive, generation, completion](std::vector<FacialLandmarks> faces) {
        const auto current = alive.lock();
        if (!current || *current != generation)
            return; // the manager is gone, or a newer set-up owns the scene
        // The search can finish before the photo is in the scene. Its faces are then kept until
        // showPhoto has set the source photo and the scene that buildFaces needs.
        if (preparing_)
            heldAnswer_ = [this, faces = std::move(faces), completion]() mutable {
                buildFaces(std::move(faces), completion);
            };
        else
            buildFaces(std::move(faces), completion);
    };
    // An upright photo whose pixels the detector reads in place is searched while it is
    // prepared for the scene. Others are searched once prepared: in the converted copy the
    // scene shows (rather than one the detector would make itself), or upright.
    const bool searchedNow = landmarkDetector_ && !image.empty() && image.orientation() == gfx::Orientation::up &&
                             adapters::colourOffsets(image.bitmap().layout());
    if (searchedNow)
        landmarkDetector_->findLandmarks(image, answer);
    else
        searchOnceShown_ = answer;

    // The work on this queue uses only its captured image. Members are first touched on the main
    // queue, after the generation check.
    preparationQueue().async([this, image, alive, generation] {
        auto prepared = std::make_shared<PreparedPhoto>();
        prepared->photo = portraitImage(image);
        prepared->pixels = std::make_shared<const gfx::Bitmap>(prepared->photo ? adapters::rgbaPixels(*prepared->photo)
                                                                               : gfx::Bitmap());
        prepared->texture = adapters::texture(prepared->pixels);
        dispatch::DispatchQueue::main().async([this, alive, generation, prepared] {
            const auto current = alive.lock();
            if (current && *current == generation)
                showPhoto(*prepared);
        });
    });
}

// Builds a new scene in which one unit is one unit of the photo's size and the photo's centre is
// the origin. Then it starts the waiting search or hands on the answer that came early.
void FaceDeformManager::showPhoto(const PreparedPhoto& prepared) {
    sourceImage_ = prepared.photo;
    sourcePixels_ = prepared.pixels;
    const gfx::Size photo = sourceImage_ ? sourceImage_->size() : gfx::Size{};

    auto scene = scene::Scene::make();
    auto camera = scene::Camera::make();
    // A zero height gives aspect 0 rather than a division by zero.
    const double photoAspect = photo.height > 0 ? photo.width / photo.height : 0;
    const gfx::Size bounds = sceneView_ ? sceneView_->bounds : gfx::Size{};
    const double viewAspect = bounds.height > 0 ? bounds.width / bounds.height : 0;
    // Fits the whole photo in the view by its tighter side. A 400 by 300 photo has aspect 1.33; in
    // a 300 by 400 view, aspect 0.75, the width decides and the scale is 200, half of 400.
    if (viewAspect < photoAspect) {
        camera->orthographicScale = float(photo.width / 2);
        camera->projectionDirection = scene::ProjectionDirection::horizontal;
    } else {
        camera->orthographicScale = float(photo.height / 2);
        camera->projectionDirection = scene::ProjectionDirection::vertical;
    }
    camera->zNear = 0;
    camera->zFar = 100;
    auto cameraNode = scene::Node::make("Camera");
    cameraNode->camera = camera;
    // The camera stands at z 10 and the back plane at -10, 20 units apart and within zFar. Face
    // planes at 1 and debug planes at 5 lie between them.
    cameraNode->setPosition({0, 0, 10});
    scene->rootNode()->addChildNode(cameraNode);

    if (auto plane = scene::Geometry::makePlane(float(photo.width), float(photo.height), 1, 1)) {
        (*plane)->materials = {constantMaterial(prepared.texture)};
        auto backPlane = scene::Node::make("BackPlane");
        backPlane->geometry = *plane;
        backPlane->setPosition({0, 0, -10});
        scene->rootNode()->addChildNode(backPlane);
    }
    if (sceneView_) {
        sceneView_->scene = scene;
        sceneView_->pointOfView = cameraNode;
    }
    // Cleared before the callback and the search, so that an answer given at once goes straight to
    // buildFaces instead of being held.
    preparing_ = false;
    if (onPhotoShown)
        onPhotoShown();

    if (searchOnceShown_) {
        // Moved to a local and the member reset before the call, so the member is already empty if
        // the search answers at once.
        auto search = std::move(searchOnceShown_);
        searchOnceShown_ = nullptr;
        if (!sourceImage_ || !landmarkDetector_)
            search({});
        else if (adapters::colourOffsets(sourceImage_->bitmap().layout()))
            landmarkDetector_->findLandmarks(*sourceImage_, std::move(search));
        else
            landmarkDetector_->findLandmarks(gfx::Image(sourcePixels_, sourceImage_->scale(), gfx::Orientation::up),
                                             std::move(search));
    } else if (heldAnswer_) {
        auto held = std::move(heldAnswer_);
        heldAnswer_ = nullptr;
        held();
    }
}

namespace {

// Gives a face's planes the photo's crop and a clear overlay.
void dressFacePlanes(scene::Node& plane, scene::Node& debugPlane, const gfx::Bitmap& photo, double scale,
                     double photoHeight, double angle, const Rect& extent) {
    // Shared with the plane's texture, not copied into it.
    auto cropBitmap = std::make_shared<const gfx::Bitmap>(renderCrop(photo, scale, photoHeight, angle, extent));
    if (plane.geometry)
        plane.geometry->materials = {constantMaterial(adapters::texture(cropBitmap))};
    if (debugPlane.geometry)
        debugPlane.geometry->materials = {constantMaterial(nullptr)};
}

// Face `index`'s planes over the upright photo, in no scene yet; nothing when its crop misses
// the photo.
std::optional<FaceDeformManager::PlaneInfo> makeFacePlane(const gfx::Bitmap& pixels, double scale, gfx::Size photo,
                                                          const FacialLandmarks& landmarks, int index) {
    const FaceRegion region = faceRegion(landmarks);
    const double angle = region.angle;
    // E: the crop within the turned photo, on whole pixels as a rendered bitmap has them.
    const gfx::Rect turned = gfx::Rect(0, 0, photo.width, photo.height).applying(AffineTransform::makeRotation(-angle));
    // Clipped in the turned space, where the face's rectangle has level sides. The turned photo is
    // represented there by the box around it, so the crop's corners can still lie outside the
    // photo and come out clear.
    const gfx::Rect clipped = region.rect.gfxRect().intersection(turned);
    if (clipped.isNull() || clipped.isEmpty())
        return std::nullopt;
    // Rounding to whole pixels can push an edge outward, so the result is cut again to the turned
    // photo's own whole-pixel box.
    const Rect extent = Rect::from(clipped.integral().intersection(turned.integral()));

    // This is the upright box around the crop turned back into place. It is larger than a tilted
    // crop but has the same centre, which is all the plane's position needs.
    const gfx::Rect back = extent.gfxRect().applying(AffineTransform::makeRotation(angle));
    // Moves the centre to the scene's origin in the middle of the photo. In a photo 400 wide, a
    // box from x 100 with width 80 gives 40 + (100 - 200) = -60.
    const double centreX = back.width() * 0.5 + (back.minX() - photo.width * 0.5);
    const double centreY = back.height() * 0.5 + (back.minY() - photo.height * 0.5);
    const int segments = FaceDeformManager::segmentCount;
    auto geometry = NonCachingPlane::create(float(extent.width), float(extent.height), segments, segments);
    auto debugGeometry = scene::Geometry::makePlane(float(extent.width), float(extent.height), 1, 1);
    if (!geometry || !debugGeometry)
        return std::nullopt;
    auto plane = scene::Node::make("Plane" + std::to_string(index));
    plane->geometry = *geometry;
    plane->setPosition({float(centreX), float(centreY), 1});
    // The bitmap was cut from a photo turned by minus the angle, so turning the plane by plus the
    // angle lays it over the same spot on the back plane.
    plane->setEulerAngles({0, 0, float(angle)});
    auto debugPlane = scene::Node::make("DebugPlane" + std::to_string(index));
    debugPlane->geometry = *debugGeometry;
    debugPlane->setPosition({float(centreX), float(centreY), 5});
    debugPlane->setEulerAngles(plane->eulerAngles());
    dressFacePlanes(*plane, *debugPlane, pixels, scale, photo.height, angle, extent);

    FaceDeformManager::PlaneInfo info;
    info.plane = plane;
    info.debugPlane = debugPlane;
    // Stored with y down from the photo's top edge, unlike cropRect. In a photo 100 high, a box
    // from y 20 with height 30 gets y 100 - 20 - 30 = 50.
    info.boundingBox = {back.minX(), photo.height - back.minY() - back.height(), back.width(), back.height()};
    info.angle = angle;
    info.cropRect = extent;
    // The turn must come before the shift, because the crop's corner is measured in the turned
    // space. The result puts that corner at 0, 0.
    info.transform = AffineTransform::makeRotation(-angle).concatenating(
        AffineTransform::makeTranslation(-extent.x, -extent.y));
    return info;
}

} // namespace

// Carries one finished face from the preparation queue to the main queue, where its parts go to
// the three lists.
struct FaceDeformManager::BuiltFace {
    PlaneInfo info;
    FacialLandmarks landmarks; // image space
    std::unique_ptr<FaceDeformer> deformer;
};

void FaceDeformManager::buildFaces(std::vector<FacialLandmarks> faces, const Completion& completion) {
    std::erase_if(faces, [](const FacialLandmarks& face) {
        const Landmark* all = face.get(LandmarkType::all);
        return face.landmarks().empty() || !all || all->points().size() != kLandmarkPointCount;
    });
    // Without a photo or a scene there is nothing to put planes on, so this is reported in the
    // same way as a photo without faces.
    if (!sourceImage_ || !sourcePixels_ || !sceneView_ || !sceneView_->scene)
        faces.clear();
    if (faces.empty()) {
        if (completion)
            completion(DeformerError::faceNotFound);
        return;
    }
    // The crops, meshes, bones and weights are made on the preparation queue, in planes no
    // scene holds yet; the main queue only puts them in the scene.
    buildingFaces_ = true;
    const std::uint64_t generation = *generation_;
    std::weak_ptr<std::uint64_t> alive = generation_;
    // The pixels, scale and size are captured by value, so the work on the queue does not read
    // members that the main queue may change.
    preparationQueue().async([this, alive, generation, faces = std::move(faces), pixels = sourcePixels_,
                              scale = sourceImage_->scale(), photo = sourceImage_->size(), completion]() mutable {
        auto built = std::make_shared<std::vector<BuiltFace>>();
        // A face whose crop misses the photo gets no plane; the others keep consecutive
        // indices across the landmark, plane and deformer lists.
        for (FacialLandmarks& face : faces) {
            const int index = int(built->size());
            std::optional<PlaneInfo> info = makeFacePlane(*pixels, scale, photo, face, index);
            if (!info)
                continue;
            // The deformer gets a copy in face space, while the original stays in image space for
            // getLandmarks.
            FacialLandmarks inFace = face;
            inFace.apply(info->transform, Size{info->cropRect.width, info->cropRect.height});
            // Made before info and face are moved into the list, since it still needs the plane.
            auto deformer = std::make_unique<FaceDeformer>(info->plane, std::move(inFace), segmentCount, index);
            built->push_back({std::move(*info), std::move(face), std::move(deformer)});
        }
        dispatch::DispatchQueue::main().async([this, alive, generation, built, completion] {
            const auto current = alive.lock();
            if (!current || *current != generation)
                return;
            buildingFaces_ = false;
            // All three lists grow together in building order, which keeps each index equal to the
            // number in the plane's name.
            for (BuiltFace& face : *built) {
                sceneView_->scene->rootNode()->addChildNode(face.info.plane);
                sceneView_->scene->rootNode()->addChildNode(face.info.debugPlane);
                planeInfos_.push_back(std::move(face.info));
                landmarksList_.push_back(std::move(face.landmarks));
                faceDeformers_.push_back(std::move(face.deformer));
            }
            // Faces can pass the point check and still all miss the photo, so an empty result is
            // reported here too.
            if (completion)
                completion(faceDeformers_.empty() ? std::optional(DeformerError::faceNotFound) : std::nullopt);
        });
    });
}

// Cuts the new photo with the angle and rectangle kept from the first build. The face stays in
// place and its geometry and deformation are not touched, so the new photo has to line up with the
// old one.
void FaceDeformManager::recropFacePlane(int index) {
    if (!sourceImage_ || !sourcePixels_ || index < 0 || index >= int(planeInfos_.size()))
        return;
    const auto plane = rootChild("Plane" + std::to_string(index));
    const auto debugPlane = rootChild("DebugPlane" + std::to_string(index));
    if (!plane || !debugPlane)
        return;
    const PlaneInfo& info = planeInfos_[index];
    dressFacePlanes(*plane, *debugPlane, *sourcePixels_, sourceImage_->scale(), sourceImage_->size().height,
                    info.angle, info.cropRect);
}

std::optional<FacialLandmarks> FaceDeformManager::getLandmarks(int index) const {
    if (index < 0 || index >= int(landmarksList_.size()))
        return std::nullopt;
    return landmarksList_[index];
}

// Takes landmarks in image space, as getLandmarks returns them. That form is stored, then the
// local copy is mapped to face space for the deformer.
std::expected<void, DeformerError> FaceDeformManager::updateLandmarks(int index, FacialLandmarks landmarks) {
    if (index < 0 || index >= int(landmarksList_.size()) || index >= int(planeInfos_.size()) ||
        index >= int(faceDeformers_.size()))
        return std::unexpected(DeformerError::faceIndexOutOfRange);
    landmarksList_[index] = landmarks;
    const PlaneInfo& info = planeInfos_[index];
    landmarks.apply(info.transform, Size{info.cropRect.width, info.cropRect.height});
    faceDeformers_[index]->updateLandmarks(std::move(landmarks));
    return {};
}

// Brings the chosen face's plane to the front. An index outside the list changes nothing, neither
// planes nor selection.
std::expected<void, DeformerError> FaceDeformManager::selectFace(int index) {
    if (index < 0 || index >= numberOfFaces())
        return std::unexpected(DeformerError::faceIndexOutOfRange);
    // The old plane goes back to z 1 before the new one is raised, so choosing the same face twice
    // still leaves it at 10.
    if (auto old = rootChild("Plane" + std::to_string(selectedFaceIndex_))) {
        scene::Vec3 p = old->position();
        old->setPosition({p.x, p.y, 1});
    }
    if (auto chosen = rootChild("Plane" + std::to_string(index))) {
        scene::Vec3 p = chosen->position();
        chosen->setPosition({p.x, p.y, 10});
    }
    selectedFaceIndex_ = index;
    return {};
}

// Expects the point with y down from the photo's top, like the stored boxes. Where boxes overlap,
// the face with the lowest index wins.
std::optional<int> FaceDeformManager::indexOfFace(Point point) const {
    for (std::size_t i = 0; i < planeInfos_.size(); ++i)
        if (planeInfos_[i].boundingBox.gfxRect().contains(point))
            return int(i);
    return std::nullopt;
}

void FaceDeformManager::showOverlay(bool showLandmarks, bool showWeights, bool showBones) {
    // Nothing to show: no face-sized bitmap drawn clear, converted and made a texture.
    const bool shown = showLandmarks || showWeights || showBones;
    for (const auto& deformer : faceDeformers_) {
        const auto debugPlane = rootChild("DebugPlane" + std::to_string(deformer->id()));
        if (!debugPlane || !debugPlane->geometry || !debugPlane->geometry->firstMaterial())
            continue;
        const auto overlay =
            shown ? deformer->skeleton().getOverlayImage(showLandmarks, showWeights, showBones) : std::nullopt;
        auto texture = overlay ? adapters::texture(adapters::rgbaPixels(*overlay)) : nullptr;
        // With no overlay or no texture the material is set to clear, which also removes an
        // overlay shown before.
        if (texture)
            debugPlane->geometry->firstMaterial()->diffuse = std::move(texture);
        else
            debugPlane->geometry->firstMaterial()->diffuse = scene::Color::clear();
    }
}

// Gives 0 both without a selected face and for a tool that has no stored value.
float FaceDeformManager::getValue(DeformTool tool) const {
    if (selectedFaceIndex_ < 0 || selectedFaceIndex_ >= numberOfFaces())
        return 0;
    const auto& values = faceDeformers_[selectedFaceIndex_]->toolInputValues();
    const auto found = values.find(tool);
    return found == values.end() ? 0 : found->second;
}

std::expected<void, DeformerError> FaceDeformManager::setValue(float value, DeformTool tool) {
    // Written as a negated range check so that NaN, which fails both comparisons, is refused too.
    // The limits -100 and 100 themselves are allowed.
    if (!(value >= -100 && value <= 100))
        return std::unexpected(DeformerError::toolInputOutOfRange);
    if (selectedFaceIndex_ < 0 || selectedFaceIndex_ >= numberOfFaces())
        return std::unexpected(DeformerError::faceIndexOutOfRange);
    // Changes the face without recording an undo step, so the many values of one drag can be
    // applied freely between the started and ended calls.
    faceDeformers_[selectedFaceIndex_]->setValue(value, tool);
    return {};
}

// Must come before the first setValue of a change, because the value noted here is what undo goes
// back to.
void FaceDeformManager::toolValueChangeStarted(DeformTool tool) {
    if (selectedFaceIndex_ < 0 || selectedFaceIndex_ >= numberOfFaces())
        return;
    toolInitialValue_ = getValue(tool);
}

void FaceDeformManager::toolValueChangeEnded(DeformTool tool) {
    if (selectedFaceIndex_ < 0 || selectedFaceIndex_ >= numberOfFaces())
        return;
    // Records the whole change as one step, from the noted value to the current one. Setting the
    // end value again leaves it as it is.
    applyAction({tool, selectedFaceIndex_, toolInitialValue_, getValue(tool)});
}

// Serves new changes as well as undo and redo. An action for a face that is no longer in the list
// is ignored.
void FaceDeformManager::applyAction(const Action& action) {
    if (action.faceIndex < 0 || action.faceIndex >= numberOfFaces())
        return;
    faceDeformers_[action.faceIndex]->setValue(action.endValue, action.tool);
    if (!undoManager_)
        return;
    // Start and end are swapped: a change from 10 to 40 registers one from 40 to 10. Running that
    // comes through here again and registers 10 to 40, the step for redo.
    const Action inverse{action.tool, action.faceIndex, action.endValue, action.initialValue};
    undoManager_->registerUndo(this, [this, inverse] { applyAction(inverse); });
}

bool FaceDeformManager::canUndo() const {
    return undoManager_ && undoManager_->canUndo();
}
bool FaceDeformManager::canRedo() const {
    return undoManager_ && undoManager_->canRedo();
}

void FaceDeformManager::undo() {
    if (undoManager_)
        undoManager_->undo();
}

void FaceDeformManager::redo() {
    if (undoManager_)
        undoManager_->redo();
}

gfx::Image FaceDeformManager::getImage() {
    return sceneView_ ? sceneView_->snapshot() : gfx::Image();
}

// Runs on every face, not just the selected one, as does stopAnimating.
void FaceDeformManager::startAnimating() {
    for (const auto& deformer : faceDeformers_)
        deformer->skeleton().startAnimating();
}

void FaceDeformManager::stopAnimating() {
    for (const auto& deformer : faceDeformers_)
        deformer->skeleton().stopAnimating();
}

} // namespace Sculptmesh
