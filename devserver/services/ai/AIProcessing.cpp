/*
 * Turns encoded photos into styled pictures, pattern illusions, enlargements, avatars, face swaps
 * and short zooming clips. The entry points check their arguments, decode to upright pixels, find
 * a face where the result depends on one, work on OpenCV matrices and encode again; failures
 * travel back as ProcessingError values. Ids, fallback styles and drawn portraits come from a
 * stable hash, so equal input leads to equal choices. The avatar and face-swap calls share one
 * small mutex-guarded cache of photos with their landmarks. superResolve makes its output in
 * strips, computing one on another thread while the encoder compresses the last.
 */
#include "devserver/services/ai/AIProcessing.hpp"

#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "media/VideoWriter.hpp"
#include "vision/FaceDetector.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <numbers>
#include <sstream>

#include <jpeglib.h>
#include <unistd.h>

#ifndef PICTORA_AI_DENY_LIST
// Used when the build defines no path of its own. Being relative, it is looked up from the
// process's working directory.
#define PICTORA_AI_DENY_LIST "denied-words.txt"
#endif

namespace devserver::ai {
namespace {

// Builds only the error value; callers wrap it in std::unexpected themselves.
ProcessingError fail(ProcessingError::Code code, std::string message) {
    return ProcessingError{code, std::move(message)};
}

// FNV-1a: choices made "from the text" must not change between runs or builds.
std::uint64_t stableHash(std::string_view text, std::uint64_t seed = 1469598103934665603ull) {
    // An earlier hash given as the seed chains inputs: hashing "0" with a photo's hash as seed
    // depends on both. Empty text returns the seed itself.
    std::uint64_t h = seed;
    // Unsigned bytes matter: a signed char above 127 would be sign-extended and flip the upper
    // bits of the hash.
    for (unsigned char c : text) {
        h ^= c;
        // Unsigned overflow wraps modulo 2^64, which the algorithm relies on.
        h *= 1099511628211ull;
    }
    return h;
}

std::uint64_t stableHash(BytesView bytes) {
    return stableHash(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, so each byte passes through
    // unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// --- Pixels in and out ------------------------------------------------------

// Upright BGR pixels of an encoded picture (transparent parts over black).
Processed<cv::Mat> decodeBGR(BytesView bytes) {
    auto decoded = gfx::decodeImage(bytes);
    if (!decoded) return std::unexpected(fail(ProcessingError::Code::invalidImage, decoded.error().message));
    // Orientation is applied before anything is measured, so every later box and landmark refers
    // to the picture as it is seen.
    gfx::Image image = gfx::upright(*decoded);
    const gfx::Bitmap& bitmap = image.bitmap();
    gfx::Bitmap bgra = bitmap.layout() == gfx::PixelLayout::bgra8Premultiplied
                           ? bitmap
                           : bitmap.converted(gfx::PixelLayout::bgra8Premultiplied);
    // Borrows bgra's memory without copying, so bgra must outlive the conversion below. The cast
    // only satisfies the constructor; the pixels are just read. No step is given, so rows are
    // taken as packed.
    cv::Mat view(bgra.height(), bgra.width(), CV_8UC4, const_cast<std::uint8_t*>(bgra.data()));
    cv::Mat bgr;
    // Dropping alpha from premultiplied pixels is what puts them over black: half-transparent
    // white, stored as 128,128,128,128, becomes grey 128.
    cv::cvtColor(view, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

Processed<Bytes> encodeJPEG(const cv::Mat& bgr) {
    cv::Mat bgra;
    // The added alpha is 255 everywhere, so straight and premultiplied pixels are the same here
    // and no multiplication is needed.
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    // This range is exactly the picture's bytes only because bgra is a whole, freshly made matrix.
    // A view into a larger matrix would bring its neighbours' bytes along.
    std::vector<std::uint8_t> pixels(bgra.datastart, bgra.dataend);
    auto bitmap = gfx::Bitmap::fromBytes(bgra.cols, bgra.rows, gfx::PixelLayout::bgra8Premultiplied,
                                         std::move(pixels));
    if (!bitmap) return std::unexpected(fail(ProcessingError::Code::encodeFailed, "bitmap size"));
    bitmap->setOpaque(true);
    auto jpeg = gfx::encodeJPEG(gfx::Image(std::move(*bitmap)), 0.9);
    if (!jpeg) return std::unexpected(fail(ProcessingError::Code::encodeFailed, jpeg.error().message));
    return std::move(*jpeg);
}

// Straight BGRA in, PNG with its alpha out.
Processed<Bytes> encodePNG(const cv::Mat& bgraStraight) {
    // Premultiplying works on this copy, so the caller's matrix keeps its straight colours. The
    // input must be a whole continuous matrix, not a view into a larger one.
    std::vector<std::uint8_t> pixels(bgraStraight.datastart, bgraStraight.dataend);
    gfx::premultiplyBGRA(pixels.data(), pixels.size() / 4);
    auto bitmap = gfx::Bitmap::fromBytes(bgraStraight.cols, bgraStraight.rows,
                                         gfx::PixelLayout::bgra8Premultiplied, std::move(pixels));
    if (!bitmap) return std::unexpected(fail(ProcessingError::Code::encodeFailed, "bitmap size"));
    auto png = gfx::encodePNG(gfx::Image(std::move(*bitmap)));
    if (!png) return std::unexpected(fail(ProcessingError::Code::encodeFailed, png.error().message));
    return std::move(*png);
}

// --- Faces ------------------------------------------------------------------

struct Face {
    // Nothing clips this to the picture, so code that crops with it intersects it with the
    // picture's rectangle first.
    cv::Rect2d box;  // pixels, top-left origin
    double confidence = 0;
};

Processed<std::vector<Face>> findFaces(const cv::Mat& bgr) {
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    vision::PixelBufferView view{rgba.data, rgba.cols, rgba.rows, static_cast<int>(rgba.step[0]),
                                 vision::PixelFormat::RGBA8};
    // Portraits' faces are large: small pictures are searched nearly as they are rather
    // than enlarged to the detector's usual side, which costs three times the work.
    vision::DetectionOptions options;
    // A 400-pixel photo is searched at 640, a 900-pixel one at 900 if the default side allows it,
    // and larger ones at that default. std::clamp needs the default to be at least 640.
    options.detectionSide = std::clamp(std::max(bgr.cols, bgr.rows), 640, options.detectionSide);
    auto found = vision::detectFaces(view, options);
    // A detector failure is an internal error; finding nobody is not a failure here and gives an
    // empty list, which callers judge for themselves.
    if (!found) return std::unexpected(fail(ProcessingError::Code::internal, found.error().message));
    std::vector<Face> faces;
    for (const auto& f : *found) {
        const auto& b = f.boundingBox;
        // The detector's boxes are normalised with the origin at the bottom-left.
        double top = (1.0 - b.y - b.height) * bgr.rows;
        // With 1000 rows, a normalised y of 0.6 and a height of 0.3 give a top of 100 pixels. The
        // detector's order is kept, as mainFace relies on the first entry.
        faces.push_back({cv::Rect2d(b.x * bgr.cols, top, b.width * bgr.cols, b.height * bgr.rows),
                         f.confidence});
    }
    return faces;
}

Processed<Face> mainFace(const cv::Mat& bgr) {
    auto faces = findFaces(bgr);
    if (!faces) return std::unexpected(faces.error());
    // An empty list becomes noFace, so callers can tell a photo without a face from a detector
    // that failed.
    if (faces->empty()) return std::unexpected(fail(ProcessingError::Code::noFace, "no face in the photo"));
    return faces->front();
}

// The most confident face with the points that place it: pixels, top-left origin.
struct Landmarked {
    cv::Rect2d box;
    cv::Point2d leftEye, rightEye, mouth;  // "left": on the picture's left
    std::vector<cv::Point2d> outline;      // jaw line and brows, around the face
};

// Works like mainFace but asks for landmarks too. All the points it returns are in bgr's own
// pixels, counted from the top left, with estimates filling in when the detector gives no
// landmarks.
Processed<Landmarked> landmarkedFace(const cv::Mat& bgr) {
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    vision::PixelBufferView view{rgba.data, rgba.cols, rgba.rows, static_cast<int>(rgba.step[0]),
                                 vision::PixelFormat::RGBA8};
    vision::DetectionOptions options;
    options.detectionSide = std::clamp(std::max(bgr.cols, bgr.rows), 640, options.detectionSide);
    auto found = vision::detectFaceLandmarks(view, options);
    if (!found) return std::unexpected(fail(ProcessingError::Code::internal, found.error().message));
    if (found->empty()) return std::unexpected(fail(ProcessingError::Code::noFace, "no face in the photo"));
    const auto& face = found->front();
    const auto& b = face.boundingBox;
    const double w = bgr.cols, h = bgr.rows;
    Landmarked out;
    out.box = cv::Rect2d(b.x * w, (1.0 - b.y - b.height) * h, b.width * w, b.height * h);
    // Region points are relative to the face box. pointInImage turns them into picture pixels
    // counted from the bottom, and h - p.y flips them to the top-left origin used elsewhere.
    auto point = [&](const vision::LandmarkRegion& region, std::size_t i) {
        auto p = region.pointInImage(i, b, w, h);
        return cv::Point2d(p.x, h - p.y);
    };
    auto centre = [&](const vision::LandmarkRegion& region) {
        cv::Point2d sum(0, 0);
        for (std::size_t i = 0; i < region.pointCount(); ++i) sum += point(region, i);
        // The divisor is at least 1, so a region without points yields (0, 0) instead of a
        // division by zero.
        return sum * (1.0 / std::max<std::size_t>(1, region.pointCount()));
    };
    if (face.landmarks && face.landmarks->leftEye.pointCount() && face.landmarks->outerLips.pointCount()) {
        const auto& l = *face.landmarks;
        out.leftEye = centre(l.leftEye);
        out.rightEye = centre(l.rightEye);
        out.mouth = centre(l.outerLips);
        for (std::size_t i = 0; i < l.faceContour.pointCount(); ++i) out.outline.push_back(point(l.faceContour, i));
        // The jaw line alone is open at the top. The brows close it, so the hull faceSwap draws
        // around these points ends at the brows and leaves the forehead out.
        for (const auto* brow : {&l.leftEyebrow, &l.rightEyebrow})
            for (std::size_t i = 0; i < brow->pointCount(); ++i) out.outline.push_back(point(*brow, i));
    } else {
        // Without landmarks the usual places in the box stand in.
        const auto& r = out.box;
        // In a box 100 pixels wide the eyes fall at 30 and 70. That distance of 0.4 widths is
        // close to the 0.42 that alignedSquare assumes.
        out.leftEye = {r.x + r.width * 0.3, r.y + r.height * 0.38};
        out.rightEye = {r.x + r.width * 0.7, r.y + r.height * 0.38};
        out.mouth = {r.x + r.width * 0.5, r.y + r.height * 0.78};
        // Twelve points, 30 degrees apart, on an ellipse 0.9 of the box's width and its full
        // height, so that faceSwap still has an outline to enclose.
        for (int i = 0; i < 12; ++i) {
            double a = i * std::numbers::pi / 6;
            out.outline.push_back({r.x + r.width * (0.5 + 0.45 * std::cos(a)), r.y + r.height * (0.5 + 0.5 * std::sin(a))});
        }
    }
    return out;
}

// A photo reduced to what its pictures need, with its face: found once per
// photo and kept, since a pack draws many pictures from each selfie.
struct FaceSource {
    // Possibly reduced from the original photo. The face below is always in this matrix's pixels,
    // so the two must be scaled together.
    cv::Mat bgr;
    Landmarked face;
};

Processed<std::shared_ptr<const FaceSource>> faceSource(BytesView photo) {
    static std::mutex mutex;
    static std::vector<std::pair<std::uint64_t, std::shared_ptr<const FaceSource>>> kept;  // latest last
    // The key is taken from the encoded bytes, so the same picture encoded differently is another
    // entry. Entries are compared by this key alone, not by content.
    const std::uint64_t key = stableHash(photo) ^ photo.size();
    {
        // Only the lookup is locked; decoding and detection below run unlocked so that threads do
        // not wait for each other. Two threads with the same new photo may both do the work and
        // both add an entry.
        std::lock_guard lock(mutex);
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (it->first == key) {
                // Copied before the erase, which invalidates the iterator. Adding it again at the
                // end marks it as the most recently used.
                auto found = it->second;
                kept.erase(it);
                kept.emplace_back(key, found);
                return found;
            }
    }
    auto bgr = decodeBGR(photo);
    if (!bgr) return std::unexpected(bgr.error());
    auto face = landmarkedFace(*bgr);
    // Failures return before anything is stored, so a photo without a face is examined again on
    // every call.
    if (!face) return std::unexpected(face.error());
    auto source = std::make_shared<FaceSource>();
    // Eyes 160 pixels apart are more than the largest picture shows.
    const double eyes = cv::norm(face->rightEye - face->leftEye);
    // Eyes 400 pixels apart give 0.4, so a photo 4000 pixels wide is kept at 1600. The factor does
    // not exceed 1: small photos stay as they are.
    const double f = eyes > 160 ? 160 / eyes : 1.0;
    if (f < 1.0) {
        cv::resize(*bgr, source->bgr, cv::Size(), f, f, cv::INTER_AREA);
        // Each landmark and the box take the same factor as the pixels; one left out would point
        // to the wrong place in the reduced picture.
        auto scale = [f](cv::Point2d& p) { p *= f; };
        scale(face->leftEye);
        scale(face->rightEye);
        scale(face->mouth);
        for (auto& p : face->outline) scale(p);
        face->box = cv::Rect2d(face->box.x * f, face->box.y * f, face->box.width * f, face->box.height * f);
    } else {
        source->bgr = std::move(*bgr);
    }
    source->face = std::move(*face);
    // The first lock ended with its block, so taking the non-recursive mutex again cannot
    // deadlock.
    std::lock_guard lock(mutex);
    kept.emplace_back(key, source);
    // The front is the entry unused for longest. Callers still drawing from it hold their own
    // shared_ptr, so erasing it only drops the cache's share.
    if (kept.size() > 24) kept.erase(kept.begin());
    return std::shared_ptr<const FaceSource>(source);
}

// The similarity (turn, scale, move) that best takes `from` onto `to`.
cv::Matx23d similarity(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to) {
    // Least-squares fit over paired points: both lists must be non-empty and equally long, since
    // the means divide by their sizes and one index serves both.
    cv::Point2d mf(0, 0), mt(0, 0);
    for (std::size_t i = 0; i < from.size(); ++i) {
        mf += from[i];
        mt += to[i];
    }
    mf *= 1.0 / from.size();
    mt *= 1.0 / to.size();
    // With the means removed, a and b become scale times cosine and sine of the turn. Taking
    // (-1,0),(1,0) onto (0,-2),(0,2) gives norm 2, a 0 and b 4, hence b = 2 after division: a
    // quarter turn at double size.
    double norm = 0, a = 0, b = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        cv::Point2d p = from[i] - mf, q = to[i] - mt;
        norm += p.dot(p);
        a += p.x * q.x + p.y * q.y;
        b += p.x * q.y - p.y * q.x;
    }
    // When all source points coincide there is no turn or scale to find, so only the move between
    // the means remains.
    if (norm <= 0) return cv::Matx23d(1, 0, mt.x - mf.x, 0, 1, mt.y - mf.y);
    a /= norm;
    b /= norm;
    // The last column is chosen so that the mean of `from` lands exactly on the mean of `to`. The
    // form allows no mirroring.
    return cv::Matx23d(a, -b, mt.x - (a * mf.x - b * mf.y), b, a, mt.y - (b * mf.x + a * mf.y));
}

// Maps one point as warpAffine maps pixels under the same matrix, so outlines and boxes can follow
// a warped picture.
cv::Point2d applied(const cv::Matx23d& m, cv::Point2d p) {
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)};
}

// A soft elliptical mask (0...1 floats) over the face, a little larger than its box.
cv::Mat faceMask(cv::Size size, const cv::Rect2d& box, double grow = 1.25, double feather = 0.12) {
    cv::Mat mask(size, CV_32F, cv::Scalar(0));
    cv::Point centre(cvRound(box.x + box.width / 2), cvRound(box.y + box.height * 0.45));
    // Half axes: a 200 by 200 box with grow 1.25 gives 125 across and 150 down. The centre sits
    // slightly above the box's middle, so the extra height favours the forehead.
    cv::Size axes(cvRound(box.width * grow / 2), cvRound(box.height * grow * 1.2 / 2));
    cv::ellipse(mask, centre, axes, 0, 0, 360, cv::Scalar(1), cv::FILLED, cv::LINE_AA);
    // The softness follows the face's size, 24 pixels for a 200-pixel box. It must stay above
    // zero, because GaussianBlur cannot derive a kernel size from a zero sigma.
    double sigma = std::max(1.0, feather * std::max(box.width, box.height));
    cv::GaussianBlur(mask, mask, cv::Size(), sigma);
    return mask;
}

// dst = dst * (1 - mask) + src * mask
cv::Mat blendByMask(const cv::Mat& dst, const cv::Mat& src, const cv::Mat& mask) {
    // The sum is made in floats and only rounded at the end. The mask must be a single-channel
    // float matrix of the pictures' size, and is repeated over three channels because mul works
    // element by element.
    cv::Mat d, s, m3;
    dst.convertTo(d, CV_32FC3);
    src.convertTo(s, CV_32FC3);
    cv::Mat channels[] = {mask, mask, mask};
    cv::merge(channels, 3, m3);
    cv::Mat out = d.mul(cv::Scalar::all(1) - m3) + s.mul(m3);
    cv::Mat out8;
    out.convertTo(out8, CV_8UC3);
    return out8;
}

// --- Stylisations -------------------------------------------------------------

cv::Mat cartoon(const cv::Mat& bgr, int levels, int edgeWidth) {
    // Colour and line are made separately: smoothed colours are cut to steps through a table,
    // lines come from a local threshold of the unsmoothed grey, and the lines then act as a mask
    // over the colours.
    cv::Mat smooth;
    cv::edgePreservingFilter(bgr, smooth, cv::RECURS_FILTER, 60, 0.45f);
    // Flat areas of colour: each channel cut to a few levels.
    cv::Mat lut(1, 256, CV_8U);
    // Each value moves to the middle of its step: with 4 levels the step is 64, so 100 falls in
    // level 1 and becomes 96. The min below keeps rounding from reaching a level beyond the last.
    double step = 256.0 / levels;
    for (int i = 0; i < 256; ++i) {
        int level = std::min(levels - 1, static_cast<int>(i / step));
        lut.at<std::uint8_t>(i) = cv::saturate_cast<std::uint8_t>((level + 0.5) * step);
    }
    cv::Mat flat;
    cv::LUT(smooth, lut, flat);
    cv::Mat grey, edges;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // Removes speckle that the local threshold would otherwise draw as stray dots and lines.
    cv::medianBlur(grey, grey, 7);
    // A pixel stays white if it is brighter than the mean of its 9 by 9 surroundings less 4, and
    // turns into line otherwise. Comparing locally finds lines in dark and bright areas alike.
    cv::adaptiveThreshold(grey, edges, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 9, 4);
    if (edgeWidth > 1) {
        // Lines are the black part, so eroding the white part is what makes them thicker.
        cv::erode(edges, edges, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(edgeWidth, edgeWidth)));
    }
    // Starts almost black; copyTo then writes colour only where the mask is non-zero, which leaves
    // this shade as the lines.
    cv::Mat out(flat.size(), flat.type(), cv::Scalar::all(20));
    flat.copyTo(out, edges);
    return out;
}

cv::Mat pencil(const cv::Mat& bgr, float shade) {
    cv::Mat lines, colour;
    cv::pencilSketch(bgr, lines, colour, 60, 0.07f, shade);
    // Strokes over soft hatching of the photo's shading, as a drawn portrait has.
    cv::Mat grey, shading, out;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, shading, cv::Size(), 2.5);
    // Maps brightness 0...255 to 0.4...1.0, so shadows darken the paper but do not turn solid
    // black under the strokes.
    shading.convertTo(shading, CV_32F, 0.6 / 255, 0.4);
    // mul needs both matrices in the same type, so the 8-bit strokes become floats like the
    // shading.
    lines.convertTo(lines, CV_32F);
    cv::Mat drawn = lines.mul(shading);
    drawn.convertTo(drawn, CV_8U);
    cv::cvtColor(drawn, out, cv::COLOR_GRAY2BGR);
    return out;
}

// Kuwahara filter: each pixel takes the mean colour of the calmest of its four
// quadrant windows, which flattens texture into brush-like patches but keeps edges.
cv::Mat oilPaint(const cv::Mat& bgr, int radius) {
    cv::Mat colour, lum, lum2;
    bgr.convertTo(colour, CV_32FC3, 1.0 / 255);
    cv::cvtColor(colour, lum, cv::COLOR_BGR2GRAY);
    // The variance of a window is the mean of the squares minus the square of the mean, so box
    // filters over lum and lum2 are enough and the cost does not grow with a per-pixel window
    // loop.
    lum2 = lum.mul(lum);
    // Each window includes the pixel itself, so the four quadrants overlap along its row and
    // column.
    int side = radius + 1;
    cv::Size window(side, side);
    // Anchors put the window above-left, above-right, below-left and below-right of the pixel.
    const cv::Point anchors[4] = {{radius, radius}, {0, radius}, {radius, 0}, {0, 0}};
    // 1e9 is far above any variance of values in 0...1, so the first window wins everywhere and no
    // pixel of best stays unset.
    cv::Mat best(bgr.size(), CV_32FC3), bestVar(bgr.size(), CV_32F, cv::Scalar(1e9));
    for (const auto& anchor : anchors) {
        cv::Mat mean, m, m2;
        cv::boxFilter(colour, mean, -1, window, anchor, true, cv::BORDER_REFLECT);
        cv::boxFilter(lum, m, -1, window, anchor, true, cv::BORDER_REFLECT);
        cv::boxFilter(lum2, m2, -1, window, anchor, true, cv::BORDER_REFLECT);
        cv::Mat var = m2 - m.mul(m);
        // The comparison gives a 0 or 255 mask; both copies must use the same one so that best and
        // bestVar keep describing the same window. On a tie the earlier window stays.
        cv::Mat better = var < bestVar;
        mean.copyTo(best, better);
        var.copyTo(bestVar, better);
    }
    // Painted colours run a little richer than the photo's.
    cv::Mat hsv;
    cv::cvtColor(best, hsv, cv::COLOR_BGR2HSV);
    std::vector<cv::Mat> parts;
    cv::split(hsv, parts);
    // For float pictures OpenCV's saturation runs from 0 to 1, hence the cap at 1.0 rather than
    // 255.
    parts[1] = cv::min(parts[1] * 1.2, 1.0);
    cv::merge(parts, hsv);
    cv::cvtColor(hsv, best, cv::COLOR_HSV2BGR);
    cv::Mat out;
    best.convertTo(out, CV_8UC3, 255);
    return out;
}

cv::Mat watercolour(const cv::Mat& bgr) {
    cv::Mat out;
    cv::stylization(bgr, out, 60, 0.45f);
    return out;
}

cv::Mat popArt(const cv::Mat& bgr) {
    cv::Mat hsv;
    cv::cvtColor(cartoon(bgr, 3, 1), hsv, cv::COLOR_BGR2HSV);
    std::vector<cv::Mat> parts;
    cv::split(hsv, parts);
    // The picture is 8-bit here, so 200 is out of 255. Greys are lifted as well and come out
    // reddish, because OpenCV gives them hue 0.
    parts[1] = cv::max(parts[1], 200);
    cv::merge(parts, hsv);
    cv::Mat out;
    cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
    return out;
}

cv::Mat noir(const cv::Mat& bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    cv::Mat out;
    cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
    return out;
}

// Each row makes one output channel from B, G and R. The rows sum to 0.937, 1.203 and 1.351, so
// white becomes about (239, 255, 255) after saturation: a yellowish tone.
cv::Mat vintage(const cv::Mat& bgr) {
    cv::Mat sepia;
    cv::Matx33f m(0.131f, 0.534f, 0.272f,   // B
                  0.168f, 0.686f, 0.349f,   // G
                  0.189f, 0.769f, 0.393f);  // R
    cv::transform(bgr, sepia, m);
    return sepia;
}

// The tone a skin tint moves the face towards (BGR).
cv::Scalar skinTone(std::string_view variantId, std::optional<std::string_view> skinColor) {
    // A recognised skinColor wins over the variant; one with no known word falls through to the
    // variant's tone below.
    if (skinColor) {
        std::string s = lowercase(*skinColor);
        // The first match decides, so "dark brown" ends here and does not reach the test for
        // "brown".
        if (contains(s, "black") || contains(s, "african") || contains(s, "dark")) return {45, 75, 120};
        if (contains(s, "indian") || contains(s, "latino") || contains(s, "hispanic") || contains(s, "brown"))
            return {70, 115, 170};
        if (contains(s, "asian")) return {135, 180, 225};
        if (contains(s, "caucasian") || contains(s, "white") || contains(s, "light")) return {170, 200, 240};
    }
    if (variantId == "tint_bronze") return {60, 110, 170};
    if (variantId == "tint_porcelain") return {215, 225, 245};
    return {110, 160, 230};  // warm
}

cv::Mat skinTint(const cv::Mat& bgr, const Face& face, cv::Scalar tone) {
    // Skin-coloured pixels inside the face ellipse only.
    cv::Mat ycrcb, skin;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    // Brightness is left unrestricted and only the two chroma channels are tested, so skin in
    // shadow still counts.
    cv::inRange(ycrcb, cv::Scalar(0, 133, 77), cv::Scalar(255, 180, 135), skin);
    cv::Mat skinF;
    skin.convertTo(skinF, CV_32F, 1.0 / 255);
    cv::GaussianBlur(skinF, skinF, cv::Size(), 3);
    // Both conditions multiply: a pixel changes only if it is inside the ellipse and
    // skin-coloured. The factor 0.6 leaves at least 40 percent of the original everywhere.
    cv::Mat mask = faceMask(bgr.size(), face.box).mul(skinF) * 0.6;
    // Keep the shading: the tone scaled by each pixel's brightness relative to the face's mean.
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // The face box may reach past the picture, and taking a region outside a matrix throws.
    cv::Rect roi = cv::Rect(face.box) & cv::Rect(0, 0, bgr.cols, bgr.rows);
    // The lower limit of 1 avoids dividing by zero when the face area is black.
    double meanLum = std::max(1.0, cv::mean(grey(roi))[0]);
    cv::Mat relative;
    // With a mean of 120, a pixel of 60 becomes 0.5 and receives half the tone, while one of 180
    // receives one and a half times the tone, cut at 255.
    grey.convertTo(relative, CV_32F, 1.0 / meanLum);
    cv::Mat rel3;
    cv::Mat rels[] = {relative, relative, relative};
    cv::merge(rels, 3, rel3);
    cv::Mat toned = rel3.mul(cv::Scalar(tone[0], tone[1], tone[2]));
    cv::Mat toned8;
    toned.convertTo(toned8, CV_8UC3);
    return blendByMask(bgr, toned8, mask);
}

// False colour by brightness along a map whose lightness rises steadily, so
// the face's shading reads as before.
cv::Mat colourMap(const cv::Mat& bgr) {
    cv::Mat grey, out;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // Spreads the brightness over the full range first, so even a flat photo uses the whole colour
    // map.
    cv::equalizeHist(grey, grey);
    cv::applyColorMap(grey, out, cv::COLORMAP_PLASMA);
    return out;
}

// applyEffect reaches six of these through its catalogue; lookForStyle can reach all of them from
// words in a style id. A new look needs a case in stylise.
enum class Look { cartoon, cartoonBold, pencil, pencilDark, oil, oilThick, watercolour, pop, noir, vintage, colourMap };

cv::Mat stylise(const cv::Mat& bgr, Look look) {
    switch (look) {
    case Look::cartoon: return cartoon(bgr, 6, 1);
    // Fewer levels and a 3-pixel erosion make larger flat areas and heavier lines than the plain
    // cartoon.
    case Look::cartoonBold: return cartoon(bgr, 4, 3);
    case Look::pencil: return pencil(bgr, 0.02f);
    case Look::pencilDark: return pencil(bgr, 0.06f);
    case Look::oil: return oilPaint(bgr, 5);
    case Look::oilThick: return oilPaint(bgr, 8);
    case Look::watercolour: return watercolour(bgr);
    case Look::pop: return popArt(bgr);
    case Look::noir: return noir(bgr);
    case Look::vintage: return vintage(bgr);
    case Look::colourMap: return colourMap(bgr);
    }
    // Every Look has returned above; this only serves a value outside the enum.
    return bgr.clone();
}

// --- Catalogues -----------------------------------------------------------------

const std::vector<EffectDescription> kAIEffects = {
    {"cartoon", "Cartoon", {{"cartoon_classic", "Classic"}, {"cartoon_bold", "Bold"}}},
    {"pencil", "Pencil", {{"pencil_soft", "Soft"}, {"pencil_dark", "Dark"}}},
    {"oil", "Oil painting", {{"oil_light", "Light"}, {"oil_thick", "Thick"}}},
    {"skin_tint", "Skin tint",
     {{"tint_warm", "Warm"}, {"tint_bronze", "Bronze"}, {"tint_porcelain", "Porcelain"}}},
};

// Every fixed variant here needs a row of the same id in patternForVariant; one without a row
// would silently get that table's first pattern. custom_prompt_default has none, as its pattern is
// chosen from the prompt.
const std::vector<EffectDescription> kIllusionEffects = {
    {"spiral", "Spiral", {{"spiral_sunset", "Sunset"}, {"spiral_ocean", "Ocean"}}},
    {"checkers", "Checkers", {{"checkers_classic", "Classic"}, {"checkers_neon", "Neon"}}},
    {"waves", "Waves", {{"waves_sea", "Sea"}, {"waves_dune", "Dune"}}},
    {"rings", "Rings", {{"rings_gold", "Gold"}, {"rings_ice", "Ice"}}},
    {"custom_prompt", "Your prompt", {{"custom_prompt_default", "Default"}}},
};

// The returned pointers lead into the catalogue that was passed in, so it must outlive them; both
// catalogues in use are file constants.
Processed<std::pair<const EffectDescription*, const EffectVariant*>>
findEffect(const std::vector<EffectDescription>& catalogue, std::string_view effectId,
           std::optional<std::string_view> variantId) {
    auto effect = std::ranges::find(catalogue, effectId, &EffectDescription::id);
    if (effect == catalogue.end()) {
        return std::unexpected(fail(ProcessingError::Code::unknownEffect, "unknown effect " + std::string(effectId)));
    }
    // With no variant asked for, the first one listed is the default. Every effect must therefore
    // have at least one variant, and reordering them changes the default.
    if (!variantId) return std::pair{&*effect, &effect->variants.front()};
    auto variant = std::ranges::find(effect->variants, *variantId, &EffectVariant::id);
    if (variant == effect->variants.end()) {
        return std::unexpected(fail(ProcessingError::Code::unknownEffect, "unknown variant " + std::string(*variantId)));
    }
    return std::pair{&*effect, &*variant};
}

// --- Illusion patterns ------------------------------------------------------------

enum class Pattern { spiral, checkers, waves, rings };

// 0...1 pattern values around `centre`, with `scale` the pattern's period in pixels.
cv::Mat makePattern(Pattern pattern, cv::Size size, cv::Point2d centre, double scale) {
    // Filled pixel by pixel with distances from the centre, so the pattern is anchored to the face
    // rather than to the picture's corner.
    cv::Mat out(size, CV_32F);
    for (int y = 0; y < size.height; ++y) {
        float* row = out.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            double dx = x - centre.x, dy = y - centre.y;
            double v = 0;
            switch (pattern) {
            case Pattern::spiral: {
                double r = std::hypot(dx, dy), theta = std::atan2(dy, dx);
                // Six arms run around the centre. Moving outwards by one `scale` advances the
                // phase by a full turn, so that is the spacing along a radius.
                v = 0.5 + 0.5 * std::sin(6 * theta + 2 * std::numbers::pi * r / scale);
                break;
            }
            case Pattern::checkers: {
                // floor is needed left of and above the centre: at scale 10, dx = -5 must be in
                // cell -1, while a plain cast would give 0 and make the middle cells twice as
                // wide.
                int cx = static_cast<int>(std::floor(dx / scale)), cy = static_cast<int>(std::floor(dy / scale));
                // Testing the lowest bit also works for negative sums, where % 2 could yield -1.
                v = ((cx + cy) & 1) ? 1.0 : 0.0;
                break;
            }
            case Pattern::waves:
                // Horizontal bands, pushed up and down by up to 0.3 of a period as x changes.
                v = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * (dy + 0.3 * scale * std::sin(dx / scale * 2)) / scale);
                break;
            case Pattern::rings:
                v = 0.5 + 0.5 * std::cos(2 * std::numbers::pi * std::hypot(dx, dy) / scale);
                break;
            }
            row[x] = static_cast<float>(v);
        }
    }
    // Only the checkers have hard edges; the sine patterns are smooth already. With a scale of 100
    // the blur's sigma is 5.
    if (pattern == Pattern::checkers) cv::GaussianBlur(out, out, cv::Size(), std::max(1.0, scale / 20));
    return out;
}

// Pattern value 0 becomes the dark colour and 1 the light one; illusion mixes between them.
struct PatternChoice {
    Pattern pattern;
    cv::Scalar dark, light;  // BGR
};

PatternChoice patternForVariant(const std::string& variantId) {
    static const std::vector<std::pair<std::string, PatternChoice>> table = {
        {"spiral_sunset", {Pattern::spiral, {60, 20, 120}, {80, 190, 255}}},
        {"spiral_ocean", {Pattern::spiral, {90, 40, 10}, {240, 230, 150}}},
        {"checkers_classic", {Pattern::checkers, {25, 25, 25}, {235, 235, 235}}},
        {"checkers_neon", {Pattern::checkers, {120, 0, 60}, {120, 255, 60}}},
        {"waves_sea", {Pattern::waves, {100, 50, 0}, {250, 220, 160}}},
        {"waves_dune", {Pattern::waves, {30, 70, 130}, {170, 220, 250}}},
        {"rings_gold", {Pattern::rings, {10, 60, 110}, {120, 220, 255}}},
        {"rings_ice", {Pattern::rings, {110, 60, 30}, {255, 250, 230}}},
    };
    for (const auto& [id, choice] : table) {
        if (id == variantId) return choice;
    }
    // An id without a row gets the first pattern instead of an error.
    return table.front().second;
}

// The variant whose pattern a free prompt suggests: a pattern's name or a word
// close to it, else one picked from the prompt's text.
std::string variantForPrompt(std::string_view prompt) {
    std::string p = lowercase(prompt);
    static const std::vector<std::pair<std::vector<std::string_view>, std::string_view>> words = {
        {{"spiral", "swirl", "vortex", "galaxy", "whirl"}, "spiral_sunset"},
        {{"checker", "chess", "grid", "tile", "square"}, "checkers_classic"},
        {{"wave", "sea", "ocean", "water", "dune", "sand"}, "waves_sea"},
        {{"ring", "circle", "ripple", "target", "halo"}, "rings_gold"},
    };
    // Words are searched anywhere in the text, so "waves" and "seaside" both count. Rows are tried
    // in order: a prompt with "spiral" and "chess" gives the spiral, whichever was written first.
    for (const auto& [keys, variant] : words) {
        for (auto key : keys) {
            if (contains(p, key)) return std::string(variant);
        }
    }
    static const std::string_view fallbacks[] = {"spiral_ocean", "checkers_neon", "waves_dune", "rings_ice"};
    // The lowercased prompt is hashed, so capitals do not change the pick. Changing the number or
    // order of fallbacks changes the picture that existing prompts receive.
    return std::string(fallbacks[stableHash(p) % std::size(fallbacks)]);
}

// --- JPEG written strip by strip ----------------------------------------------------

struct JpegErrorManager {
    // Must stay the first member: jpegErrorExit casts the pointer to this base back to the whole
    // struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    // libjpeg requires error_exit not to return, and its default ends the process. The jump lands
    // at the setjmp in writeStripedJPEG.
    std::longjmp(manager->jump, 1);
}

using RowSource = bool (*)(void* context, int firstRow, int rowCount, std::uint8_t* rgbRows);

// Encodes a width × height RGB JPEG whose rows `source` makes `stripRows` at a time.
// Only C objects live in this frame, so the error jump skips no destructor.
bool writeStripedJPEG(int width, int height, int stripRows, RowSource source, void* context,
                      std::uint8_t* stripBuffer, unsigned char** out, unsigned long* outSize) {
    jpeg_compress_struct cinfo;
    JpegErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    // Has to follow jpeg_std_error, which fills in the default handlers and would overwrite this
    // one.
    errors.base.error_exit = jpegErrorExit;
    // Returns 0 when first called and non-zero after a jump from the error handler, so this block
    // is the shared exit for any libjpeg error.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With *out null, libjpeg allocates the buffer and grows it as needed. The final pointer and
    // size are stored when compression finishes, and the caller releases the buffer with
    // std::free.
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    for (int first = 0; first < height; first += stripRows) {
        // The last strip may be shorter: 300 rows in strips of 128 come as 128, 128 and 44.
        int rows = std::min(stripRows, height - first);
        if (!source(context, first, rows, stripBuffer)) {
            // A source that cannot deliver ends the picture here; finishing with rows missing
            // would raise a libjpeg error.
            jpeg_abort_compress(&cinfo);
            jpeg_destroy_compress(&cinfo);
            return false;
        }
        for (int r = 0; r < rows; ++r) {
            JSAMPROW row = stripBuffer + rowBytes * static_cast<std::size_t>(r);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

struct SuperResolutionStrips {
    // Borrowed, not owned: the picture must stay alive until the last strip is made, including one
    // still being made on another thread.
    const cv::Mat* source = nullptr;  // RGB
    int factor = 4;
    int margin = 0;  // source rows read beyond a strip on each side
    // Sigma is measured in output pixels and amount is the strength of the sharpening, so both
    // look alike at every factor.
    double sigma = 1.2;
    double amount = 0.6;
};

// Output rows [firstRow, firstRow + rowCount) as packed RGB.
std::vector<std::uint8_t> superResolutionRows(const SuperResolutionStrips& job, int firstRow, int rowCount) {
    // Enlarges only the source rows a strip needs plus a margin, then sharpens and cuts the margin
    // off again. At factor 4 with margin 6, rows 128...255 need source rows 32...63, read as
    // 26...69.
    const cv::Mat& src = *job.source;
    const int f = job.factor;
    const int srcFirst = firstRow / f;
    // Rounded up, so a strip that ends inside a source row still includes that row.
    const int srcEnd = (firstRow + rowCount + f - 1) / f;
    const int from = std::max(0, srcFirst - job.margin);
    const int to = std::min(src.rows, srcEnd + job.margin);
    cv::Mat slice = src.rowRange(from, to);
    // The slice is copied as one run of bytes, which needs a continuous source with packed rows;
    // superResolve passes a whole matrix from cvtColor.
    auto sliceBitmap = gfx::Bitmap::fromBytes(src.cols, to - from, gfx::PixelLayout::rgb8,
                                              std::vector<std::uint8_t>(slice.data, slice.data + slice.total() * 3));
    if (!sliceBitmap) return {};
    // The project's Lanczos resampler (several times faster than OpenCV's on wide rows).
    // Integer factors map output row j of the slice to source row (j + 0.5) / f - 0.5 of
    // it, so the slice's rows are those of the whole picture away from its cut edges.
    gfx::Bitmap bigBitmap = gfx::resampled(*sliceBitmap, src.cols * f, (to - from) * f);
    cv::Mat big(bigBitmap.height(), bigBitmap.width(), CV_8UC3, bigBitmap.data());
    cv::Mat blurred;
    cv::GaussianBlur(big, blurred, cv::Size(), job.sigma);
    // The strip's place within the enlarged slice: in the example above 128 - 26 * 4 = 24 rows
    // from its top.
    const int offset = firstRow - from * f;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowCount) * big.cols * 3);
    cv::Mat out(rowCount, big.cols, CV_8UC3, rows.data());
    // Unsharp masking: the weights 1.6 and -0.6 sum to 1, so flat areas keep their value, while a
    // pixel of 100 with blurred surroundings of 90 rises to 106.
    cv::addWeighted(big.rowRange(offset, offset + rowCount), 1 + job.amount, blurred.rowRange(offset, offset + rowCount),
                    -job.amount, 0, out);
    // OpenCV writes into the vector only if the size and type of `out` fit; otherwise it allocates
    // elsewhere and the vector would hold zeros. The empty result tells the caller of the failure.
    if (out.data != rows.data()) return {};
    return rows;
}

// Hands the encoder one strip while the next is made on another thread.
struct StripPipeline {
    SuperResolutionStrips job;
    int height = 0;
    std::future<std::vector<std::uint8_t>> next;
    // First row of the strip being made ahead, or -1 when there is none; it tells whether `next`
    // holds the strip now asked for.
    int nextFirst = -1;

    void prefetch(int first, int rows) {
        // Past the last row nothing is started, so no future is left over after a complete
        // picture.
        if (first >= height) return;
        nextFirst = first;
        // The task uses `this`, so the pipeline must not be moved or destroyed while one is
        // running.
        next = std::async(std::launch::async, [this, first, rows] {
            return superResolutionRows(job, first, std::min(rows, height - first));
        });
    }
};

// Called from the encoding loop for rows in rising order. The first strip is made on the spot;
// later ones were normally begun during the previous call, and get() waits if they are not ready.
bool makeSuperResolutionStrip(void* context, int firstRow, int rowCount, std::uint8_t* rgbRows) {
    auto& pipeline = *static_cast<StripPipeline*>(context);
    std::vector<std::uint8_t> rows = pipeline.nextFirst == firstRow ? pipeline.next.get()
                                                                     : superResolutionRows(pipeline.job, firstRow, rowCount);
    // get() has used up the future, so the mark is cleared before prefetch may set it for the
    // following strip.
    pipeline.nextFirst = -1;
    // Started before the copy below, so the next strip is computed while the encoder compresses
    // this one.
    pipeline.prefetch(firstRow + rowCount, rowCount);
    // Also catches the empty vector that superResolutionRows returns on failure, before anything
    // is copied.
    if (rows.size() != static_cast<std::size_t>(rowCount) * pipeline.job.source->cols * pipeline.job.factor * 3) {
        return false;
    }
    std::copy(rows.begin(), rows.end(), rgbRows);
    return true;
}

// --- Clips -------------------------------------------------------------------------

std::filesystem::path uniqueTemporaryPath(std::string_view extension) {
    // The counter separates threads and calls within one process; the process id separates
    // processes sharing the temporary directory.
    static std::atomic<unsigned> counter{0};
    std::ostringstream name;
    name << "pictora-ai-" << ::getpid() << '-' << counter++ << extension;
    return std::filesystem::temp_directory_path() / name.str();
}

}  // namespace

// ================================================================================

Processed<std::vector<AnalysedFace>> analyseFaces(BytesView photo) {
    auto bgr = decodeBGR(photo);
    if (!bgr) return std::unexpected(bgr.error());
    auto faces = findFaces(*bgr);
    if (!faces) return std::unexpected(faces.error());
    std::vector<AnalysedFace> result;
    // Taken from the encoded bytes, so sending the same file again gives the same face ids, while
    // the same picture saved anew gives others.
    const std::uint64_t pictureHash = stableHash(photo);
    cv::Mat grey;
    cv::cvtColor(*bgr, grey, cv::COLOR_BGR2GRAY);
    const cv::Rect whole(0, 0, bgr->cols, bgr->rows);
    for (std::size_t i = 0; i < faces->size(); ++i) {
        const Face& face = (*faces)[i];
        AnalysedFace analysed;
        // The id has 32 hexadecimal digits and 4 dashes, 36 characters and a terminator, so 40
        // bytes are enough.
        char id[40];
        // The index is hashed on top of the photo's hash, which gives each face of a photo its own
        // id.
        std::uint64_t h = stableHash(std::to_string(i), pictureHash);
        std::snprintf(id, sizeof id, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(h >> 32),
                      static_cast<unsigned>((h >> 16) & 0xffff), static_cast<unsigned>(h & 0xffff),
                      static_cast<unsigned>((h >> 48) & 0xffff),
                      static_cast<unsigned long long>(stableHash("face", h) & 0xffffffffffffull));
        analysed.faceId = id;
        // Guesses from texture: fine detail (wrinkles, stubble) raises the age; a
        // busier lower face (beard shadow) than upper face leans "male".
        cv::Rect roi = cv::Rect(face.box) & whole;
        cv::Mat lap;
        // The Laplacian has negative values as well, which an 8-bit result would cut to zero;
        // hence floats.
        cv::Laplacian(grey(roi), lap, CV_32F);
        cv::Scalar mean, deviation;
        cv::meanStdDev(lap, mean, deviation);
        // A deviation of 8 gives 18 + 20 = 38. The result always lies within 18...80, however
        // smooth or noisy the photo is.
        analysed.age = std::clamp<std::int64_t>(std::lround(18 + deviation[0] * 2.5), 18, 80);
        cv::Mat upper = lap.rowRange(0, lap.rows / 2), lower = lap.rowRange(lap.rows / 2, lap.rows);
        cv::Scalar um, ud, lm, ld;
        cv::meanStdDev(upper, um, ud);
        cv::meanStdDev(lower, lm, ld);
        // The lower half need not be busier outright: a deviation of 9.5 below against 10 above
        // already exceeds the limit of 9.
        analysed.gender = ld[0] > ud[0] * 0.9 ? "male" : "female";
        // Fractions of the picture from the top left, unlike the detector's own bottom-left boxes.
        // The box is used unclipped here, so a face cut by the edge may reach outside 0...1.
        analysed.box = FaceBox{face.box.x / bgr->cols, face.box.y / bgr->rows, face.box.width / bgr->cols,
                               face.box.height / bgr->rows};
        result.push_back(std::move(analysed));
    }
    return result;
}

// The catalogues are built during static initialisation, so other files should not read them from
// their own static initialisers, whose order is not fixed.
const std::vector<EffectDescription>& aiEffects() { return kAIEffects; }
const std::vector<EffectDescription>& illusionEffects() { return kIllusionEffects; }

// The names are checked first, so an unknown effect is reported without decoding the photo. A face
// is required for every effect, although only the skin tint uses its position.
Processed<EffectResult> applyEffect(BytesView photo, std::string_view effectId,
                                    std::optional<std::string_view> variantId,
                                    std::optional<std::string_view> skinColor) {
    auto chosen = findEffect(kAIEffects, effectId, variantId);
    if (!chosen) return std::unexpected(chosen.error());
    auto [effect, variant] = *chosen;
    auto bgr = decodeBGR(photo);
    if (!bgr) return std::unexpected(bgr.error());
    auto face = mainFace(*bgr);
    if (!face) return std::unexpected(face.error());
    cv::Mat out;
    const std::string& v = variant->id;
    // The last branch takes whatever is not named before it, at present just skin_tint. A new
    // catalogue entry needs its own branch or it would be tinted.
    if (effect->id == "cartoon") out = stylise(*bgr, v == "cartoon_bold" ? Look::cartoonBold : Look::cartoon);
    else if (effect->id == "pencil") out = stylise(*bgr, v == "pencil_dark" ? Look::pencilDark : Look::pencil);
    else if (effect->id == "oil") out = stylise(*bgr, v == "oil_thick" ? Look::oilThick : Look::oil);
    else out = skinTint(*bgr, *face, skinTone(v, skinColor));
    auto jpeg = encodeJPEG(out);
    if (!jpeg) return std::unexpected(jpeg.error());
    return EffectResult{std::move(*jpeg), v};
}

// Stores entries trimmed and in lower case, so "  Word\r" becomes "word", and drops blank ones.
// deniedWord relies on this and does not lowercase them again.
DenyList::DenyList(std::vector<std::string> words) {
    for (auto& w : words) {
        std::string lower = lowercase(w);
        auto first = lower.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        lower = lower.substr(first, lower.find_last_not_of(" \t\r") - first + 1);
        words_.push_back(std::move(lower));
    }
}

DenyList DenyList::fromText(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        auto first = line.find_first_not_of(" \t\r");
        // Blank lines and lines whose first visible character is # are left out; a # later in a
        // line is part of the entry.
        if (first == std::string::npos || line[first] == '#') continue;
        // Passed on untrimmed, since the constructor trims; that also removes the \r of files with
        // Windows line ends.
        words.push_back(line);
    }
    return DenyList(std::move(words));
}

Processed<DenyList> DenyList::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file is an error rather than an empty list, because an empty list would let
    // every prompt through.
    if (!in) return std::unexpected(fail(ProcessingError::Code::invalidArgument, "cannot read " + path.string()));
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return fromText(text);
}

const std::filesystem::path& DenyList::defaultPath() {
    static const std::filesystem::path path = PICTORA_AI_DENY_LIST;
    return path;
}

std::optional<std::string> DenyList::deniedWord(std::string_view prompt) const {
    // Whole words only: "skill" holds "kill" but is not it.
    std::string words = " ";
    // Everything but letters and digits becomes a space, and spaces surround the whole text, so
    // words at its start and end are delimited like the others.
    for (unsigned char c : prompt) {
        words += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : ' ';
    }
    words += ' ';
    // Runs of spaces shrink to one, so that "two,  words" in a prompt matches the entry "two
    // words".
    std::string collapsed;
    for (char c : words) {
        if (c != ' ' || collapsed.empty() || collapsed.back() != ' ') collapsed += c;
    }
    for (const auto& word : words_) {
        std::string normalised = " ";
        for (unsigned char c : word) {
            normalised += std::isalnum(c) ? static_cast<char>(c) : ' ';
        }
        normalised += ' ';
        // Both sides carry their surrounding spaces, which is what limits a match to whole words.
        // The entry is returned as stored, and the first in list order wins.
        if (contains(collapsed, normalised)) return word;
    }
    return std::nullopt;
}

// Cheap checks come first: the effect's name, the presence of a prompt and the denied words are
// all settled before the photo is decoded.
Processed<EffectResult> illusion(BytesView photo, std::string_view effectId, std::optional<std::string_view> variantId,
                                 std::optional<std::string_view> prompt, const DenyList& denyList) {
    auto chosen = findEffect(kIllusionEffects, effectId, variantId);
    if (!chosen) return std::unexpected(chosen.error());
    auto [effect, variant] = *chosen;
    const bool custom = effect->id == "custom_prompt";
    if (custom && (!prompt || prompt->empty())) {
        return std::unexpected(fail(ProcessingError::Code::invalidArgument, "a custom illusion needs a prompt"));
    }
    // A prompt is checked whenever one is given, even for fixed patterns that ignore its text.
    if (prompt) {
        if (auto word = denyList.deniedWord(*prompt)) {
            return std::unexpected(fail(ProcessingError::Code::deniedPrompt, "denied word: " + *word));
        }
    }
    auto bgr = decodeBGR(photo);
    if (!bgr) return std::unexpected(bgr.error());
    auto face = mainFace(*bgr);
    if (!face) return std::unexpected(face.error());

    // Dereferencing the prompt is valid because a custom effect without one has already returned
    // above.
    PatternChoice choice = patternForVariant(custom ? variantForPrompt(*prompt) : variant->id);
    const cv::Rect2d& box = face->box;
    cv::Point2d centre(box.x + box.width / 2, box.y + box.height / 2);
    // About four periods cross the face's longer side: a face 400 pixels high gives a period of
    // 100. The illusion thus looks alike at any photo size.
    double period = std::max(box.width, box.height) / 4;
    cv::Mat pattern = makePattern(choice.pattern, bgr->size(), centre, period);

    // The face's shading: contrast-stretched brightness, strongest over the face.
    cv::Mat grey, shading;
    cv::cvtColor(*bgr, grey, cv::COLOR_BGR2GRAY);
    // Contrast is raised tile by tile, with a limit, so the features show even when the face is
    // unevenly lit.
    auto clahe = cv::createCLAHE(2.0, cv::Size(8, 8));
    clahe->apply(grey, grey);
    grey.convertTo(shading, CV_32F, 1.0 / 255);
    // The blur grows with the face, sigma 5 at 600 pixels wide, so that fine skin texture does not
    // compete with the pattern.
    cv::GaussianBlur(shading, shading, cv::Size(), std::max(1.0, box.width / 120));
    // The photo's share is 0.2 far from the face and rises to about 0.7 over it, so the pattern
    // keeps at least about 30 percent everywhere.
    cv::Mat weight = faceMask(bgr->size(), box, 1.6, 0.2) * 0.5 + 0.2;
    cv::Mat t = pattern.mul(cv::Scalar::all(1) - weight) + shading.mul(weight);
    // Kept within 0...1 so that the mix below stays between the two colours.
    t = cv::min(cv::max(t, 0), 1);

    cv::Mat t3, tt[] = {t, t, t};
    cv::merge(tt, 3, t3);
    cv::Mat dark(bgr->size(), CV_32FC3, choice.dark), light(bgr->size(), CV_32FC3, choice.light);
    cv::Mat mixed = dark.mul(cv::Scalar::all(1) - t3) + light.mul(t3);
    cv::Mat out;
    mixed.convertTo(out, CV_8UC3);
    auto jpeg = encodeJPEG(out);
    if (!jpeg) return std::unexpected(jpeg.error());
    // A custom illusion reports custom_prompt_default here, not the pattern that its prompt
    // selected.
    return EffectResult{std::move(*jpeg), variant->id};
}

Processed<SuperResolutionResult> superResolveToSide(BytesView photo, int longSide) {
    // The upper limit is libjpeg's own largest side; checking it here gives a clear error before
    // any work.
    if (longSide < 1 || longSide > JPEG_MAX_DIMENSION) {
        return std::unexpected(fail(ProcessingError::Code::invalidArgument, "side must fit a JPEG"));
    }
    auto decoded = gfx::decodeImage(photo);
    if (!decoded) return std::unexpected(fail(ProcessingError::Code::invalidImage, decoded.error().message));
    gfx::Image upright = gfx::upright(*decoded);
    const int w = upright.bitmap().width(), h = upright.bitmap().height();
    // At least 1, so a photo already larger than asked keeps its size and is only sharpened. An
    // 800 by 600 photo with longSide 2000 is scaled by 2.5 to 2000 by 1500.
    const double scale = std::max(1.0, static_cast<double>(longSide) / std::max(w, h));
    const int width = std::max(1, static_cast<int>(std::lround(w * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(h * scale)));
    gfx::Bitmap rgb = upright.bitmap().layout() == gfx::PixelLayout::rgb8
                          ? upright.bitmap()
                          : upright.bitmap().converted(gfx::PixelLayout::rgb8);
    gfx::Bitmap big = gfx::resampled(rgb, width, height);
    // A view onto the bitmap's memory, so `big` must live until the sharpening is done.
    cv::Mat enlarged(big.height(), big.width(), CV_8UC3, big.data());
    cv::Mat blurred;
    cv::GaussianBlur(enlarged, blurred, cv::Size(), 1.2);
    cv::Mat sharpened;
    // The same sharpening as in superResolutionRows, here over the whole picture at once; the two
    // sets of numbers must be changed together to keep the results alike.
    cv::addWeighted(enlarged, 1.6, blurred, -0.6, 0, sharpened);
    cv::Mat bgr;
    cv::cvtColor(sharpened, bgr, cv::COLOR_RGB2BGR);
    auto jpeg = encodeJPEG(bgr);
    if (!jpeg) return std::unexpected(jpeg.error());
    return SuperResolutionResult{std::move(*jpeg), width, height};
}

Processed<SuperResolutionResult> superResolve(BytesView photo, int factor) {
    if (factor < 1 || factor > 4) {
        return std::unexpected(fail(ProcessingError::Code::invalidArgument, "factor must be 1...4"));
    }
    auto bgr = decodeBGR(photo);
    if (!bgr) return std::unexpected(bgr.error());
    const int width = bgr->cols * factor, height = bgr->rows * factor;
    // Checked after orientation has been applied and before the output buffers are made.
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        return std::unexpected(fail(ProcessingError::Code::invalidArgument, "result too large for a JPEG"));
    }
    cv::Mat rgb;
    cv::cvtColor(*bgr, rgb, cv::COLOR_BGR2RGB);
    // The BGR copy is no longer needed, and freeing it now lowers the peak memory of the
    // enlargement.
    bgr->release();
    SuperResolutionStrips job;
    job.source = &rgb;
    // The margin below depends on the factor: at 4 it is 4 + ceil(0.9) + 1 = 6 source rows, at 1
    // it is 4 + ceil(3.6) + 1 = 9. Too small a margin would show as seams between strips.
    job.factor = factor;
    // Lanczos reaches 4 source rows out; the blur 3 sigma output rows.
    job.margin = 4 + static_cast<int>(std::ceil(3 * job.sigma / factor)) + 1;
    // Every strip covers 32 source rows whatever the factor, so strips begin exactly on a source
    // row.
    const int stripRows = 32 * factor;
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(width) * 3 * stripRows);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    StripPipeline pipeline{job, height, {}, -1};
    bool whole = writeStripedJPEG(width, height, stripRows, makeSuperResolutionStrip, &pipeline, strip.data(), &out, &outSize);
    // If encoding stops early, a strip may still be in the making and reading rgb and the
    // pipeline. Both are locals here, so it must end first.
    if (pipeline.next.valid()) pipeline.next.wait();
    Bytes jpeg;
    if (whole && out) jpeg.assign(out, out + outSize);
    // The buffer comes from libjpeg's malloc, so it is released with free on both outcomes; a null
    // pointer is allowed.
    std::free(out);
    if (!whole) return std::unexpected(fail(ProcessingError::Code::encodeFailed, "JPEG encoding failed"));
    return SuperResolutionResult{std::move(jpeg), width, height};
}

// Decides the output format too: a matching id yields a PNG cut-out from finishAvatar, any other a
// JPEG.
bool isStickerStyle(std::string_view styleId) { return contains(lowercase(styleId), "sticker"); }

namespace {

Look lookForStyle(std::string_view styleId) {
    std::string s = lowercase(styleId);
    static const std::vector<std::pair<std::string_view, Look>> words = {
        {"cartoon", Look::cartoon}, {"anime", Look::cartoonBold}, {"comic", Look::cartoonBold},
        {"pencil", Look::pencil},   {"sketch", Look::pencilDark}, {"oil", Look::oil},
        {"paint", Look::oilThick},  {"watercolor", Look::watercolour}, {"watercolour", Look::watercolour},
        {"color", Look::colourMap}, {"colour", Look::colourMap}, {"thermal", Look::colourMap}, {"pop", Look::pop},
        {"noir", Look::noir},       {"vintage", Look::vintage},   {"sticker", Look::cartoon},
    };
    // The first word found wins, so order matters: "watercolor" has to precede "color", which it
    // contains, and "sticker" comes last so that "anime-sticker" still gets the anime look.
    for (const auto& [word, look] : words) {
        if (contains(s, word)) return look;
    }
    static const Look any[] = {Look::cartoon, Look::oil, Look::watercolour, Look::pop, Look::vintage, Look::pencil,
                               Look::colourMap};
    // Unmatched styles keep the same look from run to run. Adding to or reordering this array
    // gives them other looks.
    return any[stableHash(s) % std::size(any)];
}

// The face upright in a square: eyes level, their middle at the same place,
// the face as large as `index`'s framing asks.
cv::Mat alignedSquare(const FaceSource& source, int index, int side, cv::Rect2d* faceInSquare) {
    const double zooms[] = {2.2, 1.9, 2.6};
    const double shifts[] = {0, -0.05, 0.05};
    // The index varies three things: the zoom every step, the shift every third step, and the
    // brightness in a cycle of five. Together they repeat after 45 pictures.
    const int i = std::abs(index);
    const Landmarked& f = source.face;
    // Eyes take 0.42 of a face's width; the face takes 1/zoom of the square.
    const double eyes = std::max(1.0, cv::norm(f.rightEye - f.leftEye));
    // For a side of 512, zoom 2.2 and eyes 100 pixels apart the scale is 215 / 220, about 0.98.
    // The minimum eye distance of 1 above avoids a division by zero.
    const double scale = side * 0.42 / (zooms[i % 3] * eyes);
    const double angle = std::atan2(f.rightEye.y - f.leftEye.y, f.rightEye.x - f.leftEye.x) * 180 / std::numbers::pi;
    const cv::Point2d middle = (f.leftEye + f.rightEye) * 0.5;
    // Turns about the point between the eyes, which stays where it is. A right eye lower than the
    // left gives a positive angle, which OpenCV turns counter-clockwise, levelling them.
    cv::Mat r = cv::getRotationMatrix2D(middle, angle, scale);
    // Moves that fixed point to its place in the square: 0.42 down and the middle across, give or
    // take the shift.
    cv::Matx23d m(r.at<double>(0, 0), r.at<double>(0, 1), r.at<double>(0, 2) + side * (0.5 + shifts[(i / 3) % 3]) - middle.x,
                  r.at<double>(1, 0), r.at<double>(1, 1), r.at<double>(1, 2) + side * 0.42 - middle.y);
    const cv::Mat* from = &source.bgr;
    cv::Mat reduced;
    // For a scale of 0.4 the photo is first halved, leaving the warp a mild reduction of 0.8,
    // which linear sampling handles.
    if (scale < 0.8) {
        // Averaged first: a strong reduction by warping alone aliases.
        double k = std::min(1.0, scale * 1.25);
        cv::resize(source.bgr, reduced, cv::Size(), k, k, cv::INTER_AREA);
        // The real ratios are used instead of k, because resize rounds the new size to whole
        // pixels.
        double fx = static_cast<double>(reduced.cols) / source.bgr.cols, fy = static_cast<double>(reduced.rows) / source.bgr.rows;
        // The reduced photo has smaller coordinates, so the factors for x and y grow by as much.
        // The move is in output pixels and stays.
        m = cv::Matx23d(m(0, 0) / fx, m(0, 1) / fy, m(0, 2), m(1, 0) / fx, m(1, 1) / fy, m(1, 2));
        from = &reduced;
    }
    cv::Mat square;
    cv::warpAffine(*from, square, m, cv::Size(side, side), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    if (faceInSquare) {
        // Built again without the reduction, since the face box is in the pixels of the unreduced
        // picture.
        cv::Matx23d full(r.at<double>(0, 0), r.at<double>(0, 1), r.at<double>(0, 2) + side * (0.5 + shifts[(i / 3) % 3]) - middle.x,
                         r.at<double>(1, 0), r.at<double>(1, 1), r.at<double>(1, 2) + side * 0.42 - middle.y);
        // Only the box's centre follows the turn; the box itself is scaled but stays upright.
        cv::Point2d c = applied(full, {f.box.x + f.box.width / 2, f.box.y + f.box.height / 2});
        double w = f.box.width * scale, h = f.box.height * scale;
        *faceInSquare = cv::Rect2d(c.x - w / 2, c.y - h / 2, w, h);
    }
    // Gives 0.94, 0.97, 1, 1.03 and 1.06 in turn, so that pictures with the same framing still
    // differ slightly.
    double gain = 1.0 + 0.06 * ((i % 5) - 2) / 2.0;
    square.convertTo(square, -1, gain, 0);
    return square;
}

Processed<AvatarPicture> finishAvatar(const cv::Mat& styled, const cv::Rect2d& faceInSquare, bool sticker) {
    AvatarPicture picture;
    picture.width = styled.cols;
    picture.height = styled.rows;
    if (!sticker) {
        auto jpeg = encodeJPEG(styled);
        if (!jpeg) return std::unexpected(jpeg.error());
        picture.bytes = std::move(*jpeg);
        return picture;
    }
    // The head cut out on a white rim, everything else transparent.
    cv::Mat head(styled.size(), CV_8U, cv::Scalar(0));
    cv::Point centre(cvRound(faceInSquare.x + faceInSquare.width / 2), cvRound(faceInSquare.y + faceInSquare.height * 0.5));
    // These are half axes, so the cut-out is 1.5 times the face box's width and 1.9 times its
    // height, leaving room for hair and chin.
    cv::Size axes(cvRound(faceInSquare.width * 0.75), cvRound(faceInSquare.height * 0.95));
    cv::ellipse(head, centre, axes, 0, 0, 360, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    // A 512-pixel picture gets a rim of 8 pixels, and small ones at least 3. The kernel of 2 * rim
    // + 1 below grows the shape by that much on each side.
    int rim = std::max(3, styled.cols / 60);
    cv::Mat outline;
    cv::dilate(head, outline, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * rim + 1, 2 * rim + 1)));
    cv::Mat bgra;
    cv::cvtColor(styled, bgra, cv::COLOR_BGR2BGRA);
    // Non-zero wherever the grown shape exceeds the head, which includes the head's softened edge
    // pixels; those turn white along with the rim.
    cv::Mat rimOnly = outline - head;
    bgra.setTo(cv::Scalar(255, 255, 255, 255), rimOnly);
    std::vector<cv::Mat> channels;
    cv::split(bgra, channels);
    // The grown shape becomes the alpha, covering head and rim. The colours stay straight, as
    // encodePNG expects, since it premultiplies them itself.
    channels[3] = outline;
    cv::merge(channels, bgra);
    auto png = encodePNG(bgra);
    if (!png) return std::unexpected(png.error());
    picture.bytes = std::move(*png);
    picture.png = true;
    return picture;
}

}  // namespace

Processed<AvatarPicture> avatarPicture(BytesView photo, std::string_view styleId, int index, int side) {
    // Refused before the photo is decoded; the limits also bound the memory one picture can take.
    if (side < 64 || side > 4096) return std::unexpected(fail(ProcessingError::Code::invalidArgument, "side out of range"));
    auto source = faceSource(photo);
    if (!source) return std::unexpected(source.error());
    cv::Rect2d inSquare;
    // Framing comes before the style, so line widths and brush sizes are applied at the final size
    // and do not depend on the photo's resolution.
    cv::Mat square = alignedSquare(**source, index, side, &inSquare);
    return finishAvatar(stylise(square, lookForStyle(styleId)), inSquare, isStickerStyle(styleId));
}

// Draws simple faces whose landmarks are known exactly, so faceSwap needs no detection on them.
// The same collection and position give the same portrait; a count of 0 or less gives none.
std::vector<TemplatePortrait> templatePortraits(std::string_view collectionId, int count) {
    std::vector<TemplatePortrait> portraits;
    const int width = 512, height = 640;
    for (int i = 0; i < count; ++i) {
        std::uint64_t h = stableHash(std::to_string(i), stableHash(collectionId));
        // Takes eight bits of the hash as a value of 0...255. Some shifts overlap, so certain
        // colours vary together.
        auto channel = [&](int shift) { return static_cast<double>((h >> shift) & 0xff); };
        cv::Mat canvas(height, width, CV_8UC3);
        // A vertical backdrop gradient between two colours of the collection.
        cv::Scalar top(channel(0), channel(8), channel(16)), bottom(channel(24) / 2, channel(32) / 2, channel(40) / 2);
        for (int y = 0; y < height; ++y) {
            double t = static_cast<double>(y) / (height - 1);
            canvas.row(y).setTo(top * (1 - t) + bottom * t);
        }
        // The face moves by up to 30 pixels sideways and 15 up or down, giving cx 226...286 and cy
        // 235...265.
        int cx = width / 2 + static_cast<int>((h >> 48) % 61) - 30;
        int cy = 250 + static_cast<int>((h >> 56) % 31) - 15;
        cv::Scalar skin(120 + channel(12) / 6, 160 + channel(20) / 8, 210 + channel(28) / 10);
        cv::Scalar clothes(channel(36) / 2, channel(44) / 2, channel(52) / 2);
        cv::Scalar hair(channel(4) / 5, channel(10) / 5, channel(18) / 4);
        // The drawing order matters, as each shape covers those before it: clothes, neck, hair,
        // face, then the eyes and mouth.
        cv::ellipse(canvas, {cx, height + 40}, {210, 230}, 0, 180, 360, clothes, cv::FILLED, cv::LINE_AA);
        cv::rectangle(canvas, cv::Rect(cx - 38, cy + 80, 76, 120), skin * 0.9, cv::FILLED);
        // With y pointing down, angles 180 to 360 are the upper half of the ellipse; the mouth
        // below uses 0 to 180 for the lower half, which curves as a smile.
        cv::ellipse(canvas, {cx, cy - 30}, {112, 120}, 0, 180, 360, hair, cv::FILLED, cv::LINE_AA);
        cv::ellipse(canvas, {cx, cy}, {88, 112}, 0, 0, 360, skin, cv::FILLED, cv::LINE_AA);
        cv::ellipse(canvas, {cx - 34, cy - 18}, {14, 8}, 0, 0, 360, cv::Scalar(60, 50, 40), cv::FILLED, cv::LINE_AA);
        cv::ellipse(canvas, {cx + 34, cy - 18}, {14, 8}, 0, 0, 360, cv::Scalar(60, 50, 40), cv::FILLED, cv::LINE_AA);
        cv::ellipse(canvas, {cx, cy + 50}, {30, 10}, 0, 0, 180, cv::Scalar(70, 70, 160), 4, cv::LINE_AA);
        cv::GaussianBlur(canvas, canvas, cv::Size(), 1.2);
        TemplatePortrait portrait;
        portrait.width = width;
        portrait.height = height;
        // Repeats the face ellipse's half axes of 88 and 112 and the eye and mouth offsets drawn
        // above; a change to the drawing must be made here too.
        portrait.face = FaceBox{(cx - 88.0) / width, (cy - 112.0) / height, 176.0 / width, 224.0 / height};
        portrait.leftEye = {(cx - 34.0) / width, (cy - 18.0) / height};
        portrait.rightEye = {(cx + 34.0) / width, (cy - 18.0) / height};
        portrait.mouth = {static_cast<double>(cx) / width, (cy + 55.0) / height};
        auto jpeg = encodeJPEG(canvas);
        // If encoding fails the entry is kept with empty bytes, so positions in the list still
        // match the portraits' numbers.
        if (jpeg) portrait.jpeg = std::move(*jpeg);
        portraits.push_back(std::move(portrait));
    }
    return portraits;
}

Processed<AvatarPicture> faceSwap(BytesView photo, const TemplatePortrait& portrait) {
    auto target = decodeBGR(portrait.jpeg);
    if (!target) return std::unexpected(target.error());
    auto source = faceSource(photo);
    if (!source) return std::unexpected(source.error());
    const Landmarked& f = (*source)->face;
    const double W = target->cols, H = target->rows;
    // The template's points are fractions, so they are scaled by the size actually decoded.
    auto at = [&](FacePoint p) { return cv::Point2d(p.x * W, p.y * H); };
    // The photo turned and scaled so its eyes and mouth land on the template's.
    cv::Matx23d m = similarity({f.leftEye, f.rightEye, f.mouth},
                               {at(portrait.leftEye), at(portrait.rightEye), at(portrait.mouth)});
    cv::Mat warped;
    cv::warpAffine((*source)->bgr, warped, m, target->size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    std::vector<cv::Point> around, hull;
    for (const auto& p : f.outline) {
        cv::Point2d q = applied(m, p);
        // Keeps the outline at least 3 pixels inside the template, since the blending needs target
        // pixels all around the mask.
        around.emplace_back(std::clamp(cvRound(q.x), 3, target->cols - 4), std::clamp(cvRound(q.y), 3, target->rows - 4));
    }
    cv::convexHull(around, hull);
    cv::Mat mask(target->size(), CV_8U, cv::Scalar(0));
    cv::fillConvexPoly(mask, hull, cv::Scalar(255), cv::LINE_AA);
    cv::Rect region = cv::boundingRect(mask);
    // Points beyond the template were all pushed to its edge, so a face that lands outside
    // collapses to a thin strip and is caught here.
    if (region.width < 8 || region.height < 8) {
        return std::unexpected(fail(ProcessingError::Code::invalidArgument, "the face lands outside the template"));
    }
    cv::Mat out;
    // Blends the photo's gradients into the template's surrounding colours. seamlessClone centres
    // the mask's bounding box on the given point, so passing that box's own centre leaves the
    // warped face where it was aligned.
    cv::seamlessClone(warped, *target, mask, {region.x + region.width / 2, region.y + region.height / 2}, out,
                      cv::NORMAL_CLONE);
    AvatarPicture picture;
    auto jpeg = encodeJPEG(out);
    if (!jpeg) return std::unexpected(jpeg.error());
    picture.bytes = std::move(*jpeg);
    picture.width = out.cols;
    picture.height = out.rows;
    return picture;
}

Processed<AvatarPicture> mixPeople(BytesView first, BytesView second, std::string_view styleId, int index, int side) {
    if (side < 64 || side > 4096) return std::unexpected(fail(ProcessingError::Code::invalidArgument, "side out of range"));
    auto a = faceSource(first);
    if (!a) return std::unexpected(a.error());
    auto b = faceSource(second);
    if (!b) return std::unexpected(b.error());
    cv::Rect2d inSquare;
    // Both squares use the same index and so the same zoom and shift, which puts the two pairs of
    // eyes in the same place. The first person's face box also decides the mask and the sticker's
    // outline.
    cv::Mat squareA = alignedSquare(**a, index, side, &inSquare);
    cv::Mat squareB = alignedSquare(**b, index, side, nullptr);
    // Both faces sit in the same place of their squares; half of each over the face.
    cv::Mat half = faceMask(squareA.size(), inSquare, 1.3, 0.15) * 0.5;
    // The mask reaches at most 0.5, so the second person contributes half over the face and fades
    // out beyond it; hair and background come from the first.
    cv::Mat mixed = blendByMask(squareA, squareB, half);
    return finishAvatar(stylise(mixed, lookForStyle(styleId)), inSquare, isStickerStyle(styleId));
}

Processed<Bytes> zoomClip(BytesView picture, const ClipOptions& options) {
    if (options.side < 16 || options.side > 2048 || options.framesPerSecond < 1 || options.framesPerSecond > 60 ||
        options.seconds <= 0 || options.seconds > 30) {
        return std::unexpected(fail(ProcessingError::Code::invalidArgument, "clip options out of range"));
    }
    auto bgr = decodeBGR(picture);
    if (!bgr) return std::unexpected(bgr.error());
    // Video encoders commonly need even sides, so 301 becomes 302.
    const int side = options.side + (options.side & 1);
    // At least two frames, because the progress below divides by frames - 1: 0.01 seconds at 30
    // per second would round to 0.
    const int frames = std::max(2, static_cast<int>(std::lround(options.seconds * options.framesPerSecond)));
    const auto path = uniqueTemporaryPath(".mp4");
    // Deletes the temporary file on every way out. It is declared before the writer, so it is
    // destroyed after it, once the writer has let go of the file.
    struct Remove {
        std::filesystem::path path;
        ~Remove() {
            // The error_code form is used because an exception must not leave a destructor.
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } cleanup{path};

    media::VideoWriterSettings settings;
    settings.width = side;
    settings.height = side;
    settings.expectedFrameRate = options.framesPerSecond;
    auto writer = media::VideoWriter::create(path, settings);
    if (!writer) return std::unexpected(fail(ProcessingError::Code::encodeFailed, writer.error().message));
    auto& w = **writer;
    if (!w.startWriting()) return std::unexpected(fail(ProcessingError::Code::encodeFailed, "cannot start the clip"));
    // The session starts at zero to match frame 0's time; it follows startWriting, which must have
    // succeeded.
    w.startSession(media::MediaTime::zero());
    if (std::min(bgr->cols, bgr->rows) > side) {
        // Reduced once, so each frame's warp only enlarges.
        double f = static_cast<double>(side) / std::min(bgr->cols, bgr->rows);
        cv::Mat reduced;
        // Each side is at least `side`, so rounding cannot leave the picture a pixel too small to
        // fill the frame.
        cv::resize(*bgr, reduced, cv::Size(std::max(side, cvRound(bgr->cols * f)), std::max(side, cvRound(bgr->rows * f))),
                   0, 0, cv::INTER_AREA);
        *bgr = reduced;
    }
    // At this scale the picture's shorter side exactly fills the frame, and the zoom starts from
    // there.
    const double base = static_cast<double>(side) / std::min(bgr->cols, bgr->rows);
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / (frames - 1);
        // Runs from 0 to 1 along a cosine, so the movement starts and stops gently; half way
        // through it is exactly 0.5.
        double eased = 0.5 - 0.5 * std::cos(std::numbers::pi * t);
        double scale = base * (1.0 + 0.25 * eased);
        // Slowly in towards the picture's centre while drifting from left to right.
        double cx = bgr->cols / 2.0 + (eased - 0.5) * 0.08 * bgr->cols;
        double cy = bgr->rows / 2.0;
        // Takes the point (cx, cy) to the frame's centre at the current scale.
        cv::Matx23d m(scale, 0, side / 2.0 - cx * scale, 0, scale, side / 2.0 - cy * scale);
        cv::Mat frame;
        // A square picture's first frame looks 4 percent of its width past the left edge because
        // of the drift; repeating the border pixels fills that strip.
        cv::warpAffine(*bgr, frame, m, cv::Size(side, side), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        // Each frame needs its own buffer, since append takes it over by move.
        auto buffer = w.pixelBufferPool().makeBuffer();
        if (!buffer) return std::unexpected(fail(ProcessingError::Code::encodeFailed, "no frame buffer"));
        // A view straight onto the frame buffer. Size and type already fit, so cvtColor writes in
        // place instead of allocating.
        cv::Mat target(side, side, CV_8UC4, buffer->data());
        cv::cvtColor(frame, target, cv::COLOR_BGR2BGRA);
        buffer->setOpaque(true);
        // Waits for the encoder to have room before each append. Frame i is stamped i /
        // framesPerSecond seconds, so at 30 per second frame 15 shows at half a second.
        if (!w.waitUntilReadyForMoreMediaData() ||
            !w.append(std::move(*buffer), media::MediaTime{i, options.framesPerSecond})) {
            return std::unexpected(fail(ProcessingError::Code::encodeFailed, "the encoder refused a frame"));
        }
    }
    // Tells the writer that no more frames follow; only then can finishing complete the file,
    // which is read back afterwards.
    w.markAsFinished();
    if (!w.finishWritingAndWait()) return std::unexpected(fail(ProcessingError::Code::encodeFailed, "clip not finished"));
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read that fails also ends up here, as it leaves no bytes.
    if (bytes.empty()) return std::unexpected(fail(ProcessingError::Code::encodeFailed, "empty clip"));
    return bytes;
}

}  // namespace devserver::ai
