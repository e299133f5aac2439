#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>

#include "Sculptmesh/Sculptmesh.hpp"
#include "SyntheticFace.hpp"
#include "dispatch/RunLoop.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/Codec.hpp"

namespace Sculptmesh::testing {

inline gfx::Image fixture(const std::string& name) {
    auto image = gfx::loadImage(std::string(PICTORA_SOURCE_DIR) + "/Sculptmesh/tests/fixtures/" + name);
    EXPECT_TRUE(image.has_value()) << name;
    return image ? *image : gfx::Image();
}

// A detector whose answers the test hands out, in any order.
class ControlledDetector : public LandmarkDetector {
public:
    void findLandmarks(const gfx::Image& image,
                       std::function<void(std::vector<FacialLandmarks>)> completion) override {
        asked.push_back(image);
        pending.push_back(std::move(completion));
    }
    void answer(std::size_t k, std::vector<FacialLandmarks> faces) {
        auto completion = std::move(pending.at(k));
        dispatch::post([completion, faces] { completion(faces); });
    }
    std::deque<std::function<void(std::vector<FacialLandmarks>)>> pending;
    std::vector<gfx::Image> asked; // the photos searched, in order
};

// The synthetic face scaled into a 512-pixel photo, with `all` made up to `points`.
inline FacialLandmarks syntheticImageFace(std::size_t points = 65, double dx = 140) {
    FacialLandmarks face = syntheticFace();
    std::vector<Point> all = face.get(LandmarkType::all)->points();
    while (all.size() < points)
        all.push_back(all[all.size() % 8]);
    all.resize(points);
    face.setLandmark(Landmark(all), LandmarkType::all);
    face.apply(AffineTransform::makeScale(0.5, 0.5).concatenating(AffineTransform::makeTranslation(dx, 150)),
               Size{200, 250});
    return face;
}

// Per-channel statistics of the difference of two same-sized images.
struct Difference {
    double mean = 0;
    int max = 0;
    double above16 = 0; // share of channel values that differ by more than 16
};

inline Difference difference(const gfx::Image& a, const gfx::Image& b) {
    const gfx::Bitmap x = a.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    const gfx::Bitmap y = b.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    EXPECT_EQ(x.width(), y.width());
    EXPECT_EQ(x.height(), y.height());
    Difference d;
    if (x.byteCount() != y.byteCount())
        return {255, 255};
    double sum = 0;
    for (std::size_t k = 0; k < x.byteCount(); ++k) {
        const int diff = std::abs(int(x.data()[k]) - int(y.data()[k]));
        sum += diff;
        d.above16 += diff > 16;
        d.max = std::max(d.max, diff);
    }
    d.mean = sum / double(x.byteCount());
    d.above16 /= double(x.byteCount());
    return d;
}

} // namespace Sculptmesh::testing
