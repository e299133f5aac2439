#pragma once
// The numbers of the crop screen, free of views: where the faces are and
// which square to frame first, the crop box of a ratio, how the photo covers
// the box, whether a face lies in the selected area and how large the cut is.
// Photo units have their origin at the top left; screen rects are in the crop
// area's coordinates.

#include "QuorVestiroCore/Records/RemoteValues.hpp"

#include "gfx/Geometry.hpp"

#include <optional>
#include <vector>

namespace QuorAIEditorFlow::CropGeometry {

inline constexpr double kBoxInset = 40;
inline constexpr double kFaceMargin = 0.25;
inline constexpr float kFocusMargin = 0.6f;
inline constexpr double kFacePixelHeight = 100;
inline constexpr double kFacePixelWidth = 100;
inline constexpr double kInsideOverlap = 0.7;
inline constexpr double kZoomInLimit = 0.5;
inline constexpr double kAnimationDuration = 0.2;

struct FaceFraming {
    // Every face, grown by its margin.
    std::vector<gfx::Rect> faces;
    // The square framed first; nothing when there is no face.
    std::optional<gfx::Rect> focusRect;
};

// From the detector's face boxes (photo units, top-left origin) on a photo
// of `photo` size. When no face is large enough to count, the centred square
// of the photo's shorter side is framed.
FaceFraming frameFaces(const std::vector<gfx::Rect>& faceBoxes, gfx::Size photo);

// Keeps the focus square within the photo: no larger than its shorter side (and
// that large when it reaches past the left or top edge), centred where it was
// and moved in only as far as the photo's edges need.
gfx::Rect clampFocusRect(gfx::Rect focus, gfx::Size photo);

// The crop box of a ratio (the photo's own proportions for zero) centred in
// an area of `area` size, `kBoxInset` smaller on each axis.
gfx::Rect cropBox(gfx::Size area, QuorVestiroCore::CropProportion ratio);
// True when the ratio is wider than tall.
inline bool isLandscape(QuorVestiroCore::CropProportion r) { return r.height < r.width; }

struct Fit {
    gfx::Rect frame;
    double scale = 1;
};
// The photo sized to cover the box (or, when smaller on both axes, enlarged
// until one axis fits), its origin kept unless an edge would leave a gap.
std::optional<Fit> fitPhoto(gfx::Rect box, gfx::Size photo, gfx::Point origin);
// The photo no longer covers the box on some axis (rounded up).
bool needsRefit(gfx::Rect photoFrame, gfx::Rect box);
// The photo moved (not resized) so that it closes any gap at the box's edges.
gfx::Rect clampPhoto(gfx::Rect photoFrame, gfx::Rect box);

// The part of the photo under the box, in photo units; k is screen points per photo unit.
gfx::Rect selectedArea(gfx::Rect box, gfx::Point photoOrigin, double k);

enum class FaceVerdict { pass, zoomOut, zoomIn, notInArea };
FaceVerdict faceVerdict(const std::vector<gfx::Rect>& faces, gfx::Rect area, double scaleValue);
// The localisation key of the message, nothing when the check passes.
std::optional<const char*> verdictKey(FaceVerdict verdict);

// A point size held to one megapixel at `scale`: both sides divided by the
// square root of the megapixels, truncated to whole points.
gfx::Size cappedSize(gfx::Size points, double scale);

} // namespace QuorAIEditorFlow::CropGeometry
