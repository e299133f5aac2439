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

constexpr std::size_t kLandmarkPointCount = 65;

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
    gfx::Bitmap out = gfx::Bitmap::uninitialized(width, height, gfx::PixelLayout::rgba8PremultipliedLast);
    const double c = std::cos(angle), s = std::sin(angle);
    const int pw = photo.width(), ph = photo.height();
    const auto* texels = reinterpret_cast<const std::uint32_t*>(photo.data());
    const bool level =
        angle == 0 && scale == 1 && crop.x == std::floor(crop.x) && crop.y == std::floor(crop.y);
    auto renderRow = [&](int j) {
        auto* row = reinterpret_cast<std::uint32_t*>(out.row(j));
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
            const double qx = crop.x + i + 0.5;
            // Back into image space, then into the bitmap's pixels (y down, centres at +0.5).
            const double px = c * qx - s * qy, py = s * qx + c * qy;
            const double fx = px * scale - 0.5, fy = (photoHeight - py) * scale - 0.5;
            const double x0 = std::floor(fx), y0 = std::floor(fy);
            const double ax = fx - x0, ay = fy - y0;
            double acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const int sx = int(x0) + (k & 1), sy = int(y0) + (k >> 1);
                if (sx < 0 || sy < 0 || sx >= pw || sy >= ph)
                    continue;
                const double w = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
                const std::uint32_t t = texels[std::size_t(sy) * pw + sx];
                for (int ch = 0; ch < 4; ++ch)
                    acc[ch] += w * double((t >> (8 * ch)) & 0xFF);
            }
            std::uint32_t v = 0;
            for (int ch = 0; ch < 4; ++ch)
                v |= std::uint32_t(std::clamp(roundedHalfUp(acc[ch]), 0L, 255L)) << (8 * ch);
            row[i] = v;
        }
    };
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

FaceDeformManager::~FaceDeformManager() = default;

int FaceDeformManager::numberOfFaces() const {
    return int(faceDeformers_.size());
}

std::shared_ptr<scene::Node> FaceDeformManager::rootChild(const std::string& name) const {
    if (!sceneView_ || !sceneView_->scene)
        return nullptr;
    return sceneView_->scene->rootNode()->childNode(name);
}

void FaceDeformManager::setupScene(const gfx::Image& image, bool preserveState, Completion completion) {
    if (preserveState) {
        const auto backPlane = rootChild("BackPlane");
        if (!backPlane) {
            if (completion)
                completion(DeformerError::sceneNotInitialized);
            return;
        }
        sourceImage_ = image.empty() ? std::nullopt : std::optional<gfx::Image>(image);
        sourcePixels_ = std::make_shared<const gfx::Bitmap>(adapters::rgbaPixels(image));
        if (backPlane->geometry && backPlane->geometry->firstMaterial())
            backPlane->geometry->firstMaterial()->diffuse = adapters::texture(sourcePixels_);
        for (int i = 0; i < numberOfFaces(); ++i)
            makeFacePlane(std::nullopt, i);
        if (completion)
            completion(std::nullopt);
        return;
    }

    sourceImage_ = portraitImage(image);
    const gfx::Size photo = sourceImage_ ? sourceImage_->size() : gfx::Size{};

    faceDeformers_.clear();
    planeInfos_.clear();
    // Cleared now rather than when the answer comes, so no face operation reaches the
    // previous photo's landmarks meanwhile.
    landmarksList_.clear();
    undoManager_ = std::make_unique<core::UndoManager>();

    const std::uint64_t generation = ++*generation_;
    std::weak_ptr<std::uint64_t> alive = generation_;
    auto answer = [this, alive, generation, completion](std::vector<FacialLandmarks> faces) {
        const auto current = alive.lock();
        if (!current || *current != generation)
            return; // the manager is gone, or a newer set-up owns the scene
        buildFaces(std::move(faces), completion);
    };
    // Pixels the detector reads in place: it is asked first and works on the photo's own
    // pixels while they are converted for the scene and the scene is built. Others (three
    // bytes a pixel, say) it would convert itself, so they are converted once, here, and it
    // reads the converted copy. The answer comes on the main queue after this returns.
    const bool readInPlace = sourceImage_ && adapters::colourOffsets(sourceImage_->bitmap().layout());
    if (sourceImage_ && !readInPlace)
        sourcePixels_ = std::make_shared<const gfx::Bitmap>(adapters::rgbaPixels(*sourceImage_));
    if (!sourceImage_ || !landmarkDetector_)
        dispatch::DispatchQueue::main().async([answer] { answer({}); });
    else if (readInPlace)
        landmarkDetector_->findLandmarks(*sourceImage_, std::move(answer));
    else
        landmarkDetector_->findLandmarks(gfx::Image(sourcePixels_, sourceImage_->scale(), gfx::Orientation::up),
                                         std::move(answer));
    if (!sourceImage_ || readInPlace)
        sourcePixels_ = std::make_shared<const gfx::Bitmap>(sourceImage_ ? adapters::rgbaPixels(*sourceImage_)
                                                                          : gfx::Bitmap());

    auto scene = scene::Scene::make();
    auto camera = scene::Camera::make();
    const double photoAspect = photo.height > 0 ? photo.width / photo.height : 0;
    const gfx::Size bounds = sceneView_ ? sceneView_->bounds : gfx::Size{};
    const double viewAspect = bounds.height > 0 ? bounds.width / bounds.height : 0;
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
    cameraNode->setPosition({0, 0, 10});
    scene->rootNode()->addChildNode(cameraNode);

    if (auto plane = scene::Geometry::makePlane(float(photo.width), float(photo.height), 1, 1)) {
        (*plane)->materials = {constantMaterial(adapters::texture(sourcePixels_))};
        auto backPlane = scene::Node::make("BackPlane");
        backPlane->geometry = *plane;
        backPlane->setPosition({0, 0, -10});
        scene->rootNode()->addChildNode(backPlane);
    }
    if (sceneView_) {
        sceneView_->scene = scene;
        sceneView_->pointOfView = cameraNode;
    }
}

void FaceDeformManager::buildFaces(std::vector<FacialLandmarks> faces, const Completion& completion) {
    std::erase_if(faces, [](const FacialLandmarks& face) {
        const Landmark* all = face.get(LandmarkType::all);
        return face.landmarks().empty() || !all || all->points().size() != kLandmarkPointCount;
    });
    // A face whose crop misses the photo gets no plane; the others keep consecutive indices
    // across the landmark, plane and deformer lists.
    for (FacialLandmarks& face : faces) {
        const int index = int(planeInfos_.size());
        std::optional<PlaneInfo> info = makeFacePlane(face, index);
        if (!info)
            continue;
        planeInfos_.push_back(*info);
        landmarksList_.push_back(face);
        face.apply(info->transform, Size{info->cropRect.width, info->cropRect.height});
        faceDeformers_.push_back(
            std::make_unique<FaceDeformer>(info->plane, std::move(face), segmentCount, index));
    }
    if (completion)
        completion(faceDeformers_.empty() ? std::optional(DeformerError::faceNotFound) : std::nullopt);
}

std::optional<FaceDeformManager::PlaneInfo>
FaceDeformManager::makeFacePlane(const std::optional<FacialLandmarks>& landmarks, int index) {
    if (!sourceImage_ || !sceneView_ || !sceneView_->scene)
        return std::nullopt;
    const gfx::Size photo = sourceImage_->size();
    double angle = 0;
    Rect crop;
    if (landmarks) {
        const FaceRegion region = faceRegion(*landmarks);
        angle = region.angle;
        crop = region.rect;
    } else if (index >= 0 && index < int(planeInfos_.size())) {
        angle = planeInfos_[index].angle;
        crop = planeInfos_[index].cropRect;
    } else {
        return std::nullopt;
    }

    // E: the crop within the turned photo, on whole pixels as a rendered bitmap has them.
    Rect extent;
    if (landmarks) {
        const gfx::Rect turned =
            gfx::Rect(0, 0, photo.width, photo.height).applying(AffineTransform::makeRotation(-angle));
        const gfx::Rect clipped = crop.gfxRect().intersection(turned);
        if (clipped.isNull() || clipped.isEmpty())
            return std::nullopt;
        extent = Rect::from(clipped.integral().intersection(turned.integral()));
    } else {
        extent = crop;
    }
    // Shared with the plane's texture, not copied into it.
    auto cropBitmap = std::make_shared<const gfx::Bitmap>(
        renderCrop(*sourcePixels_, sourceImage_->scale(), photo.height, angle, extent));

    const std::string planeName = "Plane" + std::to_string(index);
    const std::string debugName = "DebugPlane" + std::to_string(index);
    std::shared_ptr<scene::Node> plane, debugPlane;
    Rect box;
    if (landmarks) {
        const gfx::Rect back = extent.gfxRect().applying(AffineTransform::makeRotation(angle));
        box = {back.minX(), photo.height - back.minY() - back.height(), back.width(), back.height()};
        const double centreX = back.width() * 0.5 + (back.minX() - photo.width * 0.5);
        const double centreY = back.height() * 0.5 + (back.minY() - photo.height * 0.5);

        auto geometry =
            NonCachingPlane::create(float(extent.width), float(extent.height), segmentCount, segmentCount);
        auto debugGeometry = scene::Geometry::makePlane(float(extent.width), float(extent.height), 1, 1);
        if (!geometry || !debugGeometry)
            return std::nullopt;
        plane = scene::Node::make(planeName);
        plane->geometry = *geometry;
        plane->setPosition({float(centreX), float(centreY), 1});
        plane->setEulerAngles({0, 0, float(angle)});
        debugPlane = scene::Node::make(debugName);
        debugPlane->geometry = *debugGeometry;
        debugPlane->setPosition({float(centreX), float(centreY), 5});
        debugPlane->setEulerAngles(plane->eulerAngles());
        sceneView_->scene->rootNode()->addChildNode(plane);
        sceneView_->scene->rootNode()->addChildNode(debugPlane);
    } else {
        plane = rootChild(planeName);
        debugPlane = rootChild(debugName);
        if (!plane || !debugPlane)
            return std::nullopt;
    }
    if (plane->geometry)
        plane->geometry->materials = {constantMaterial(adapters::texture(cropBitmap))};
    if (debugPlane->geometry)
        debugPlane->geometry->materials = {constantMaterial(nullptr)};
    if (!landmarks)
        return std::nullopt;

    PlaneInfo info;
    info.plane = plane;
    info.debugPlane = debugPlane;
    info.boundingBox = box;
    info.angle = angle;
    info.cropRect = extent;
    info.transform = AffineTransform::makeRotation(-angle).concatenating(
        AffineTransform::makeTranslation(-extent.x, -extent.y));
    return info;
}

std::optional<FacialLandmarks> FaceDeformManager::getLandmarks(int index) const {
    if (index < 0 || index >= int(landmarksList_.size()))
        return std::nullopt;
    return landmarksList_[index];
}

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

std::expected<void, DeformerError> FaceDeformManager::selectFace(int index) {
    if (index < 0 || index >= numberOfFaces())
        return std::unexpected(DeformerError::faceIndexOutOfRange);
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
        if (texture)
            debugPlane->geometry->firstMaterial()->diffuse = std::move(texture);
        else
            debugPlane->geometry->firstMaterial()->diffuse = scene::Color::clear();
    }
}

float FaceDeformManager::getValue(DeformTool tool) const {
    if (selectedFaceIndex_ < 0 || selectedFaceIndex_ >= numberOfFaces())
        return 0;
    const auto& values = faceDeformers_[selectedFaceIndex_]->toolInputValues();
    const auto found = values.find(tool);
    return found == values.end() ? 0 : found->second;
}

std::expected<void, DeformerError> FaceDeformManager::setValue(float value, DeformTool tool) {
    if (!(value >= -100 && value <= 100))
        return std::unexpected(DeformerError::toolInputOutOfRange);
    if (selectedFaceIndex_ < 0 || selectedFaceIndex_ >= numberOfFaces())
        return std::unexpected(DeformerError::faceIndexOutOfRange);
    faceDeformers_[selectedFaceIndex_]->setValue(value, tool);
    return {};
}

void FaceDeformManager::toolValueChangeStarted(DeformTool tool) {
    if (selectedFaceIndex_ < 0 || selectedFaceIndex_ >= numberOfFaces())
        return;
    toolInitialValue_ = getValue(tool);
}

void FaceDeformManager::toolValueChangeEnded(DeformTool tool) {
    if (selectedFaceIndex_ < 0 || selectedFaceIndex_ >= numberOfFaces())
        return;
    applyAction({tool, selectedFaceIndex_, toolInitialValue_, getValue(tool)});
}

void FaceDeformManager::applyAction(const Action& action) {
    if (action.faceIndex < 0 || action.faceIndex >= numberOfFaces())
        return;
    faceDeformers_[action.faceIndex]->setValue(action.endValue, action.tool);
    if (!undoManager_)
        return;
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

void FaceDeformManager::startAnimating() {
    for (const auto& deformer : faceDeformers_)
        deformer->skeleton().startAnimating();
}

void FaceDeformManager::stopAnimating() {
    for (const auto& deformer : faceDeformers_)
        deformer->skeleton().stopAnimating();
}

} // namespace Sculptmesh
