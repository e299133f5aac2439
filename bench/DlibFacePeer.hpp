#pragma once

// The peer of the face search: dlib's frontal face detector and its 68-point model, used as
// dlib's examples use them, on one thread, over the scaled gray copy.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>

#include "FaceSearch.hpp"

namespace facebench {

struct DlibPeer {
    dlib::frontal_face_detector detector;
    dlib::shape_predictor model;

    explicit DlibPeer(const std::string& modelPath) : detector(dlib::get_frontal_face_detector()) {
        dlib::deserialize(modelPath) >> model;
    }

    // Faces of `scaled` at the detector's score `threshold`, in the pixels of the photo it
    // was scaled from (`sx`, `sy`: photo pixels per scaled pixel), most confident first.
    std::vector<Face> search(const dlib::array2d<unsigned char>& scaled, double threshold, double sx, double sy) {
        std::vector<dlib::rect_detection> hits;
        detector(scaled, hits, threshold);
        std::stable_sort(hits.begin(), hits.end(),
                         [](const auto& a, const auto& b) { return a.detection_confidence > b.detection_confidence; });
        std::vector<Face> faces;
        for (const auto& hit : hits) {
            const dlib::full_object_detection shape = model(scaled, hit.rect);
            Face f;
            f.left = std::max(0.0, hit.rect.left() * sx);
            f.top = std::max(0.0, hit.rect.top() * sy);
            f.width = std::min(scaled.nc() * sx, (hit.rect.right() + 1) * sx) - f.left;
            f.height = std::min(scaled.nr() * sy, (hit.rect.bottom() + 1) * sy) - f.top;
            for (unsigned long i = 0; i < shape.num_parts(); ++i)
                f.points.emplace_back((shape.part(i).x() + 0.5) * sx, (shape.part(i).y() + 0.5) * sy);
            faces.push_back(std::move(f));
        }
        return faces;
    }
};

} // namespace facebench
