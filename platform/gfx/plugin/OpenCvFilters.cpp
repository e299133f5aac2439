// Blur and box filter over OpenCV's imgproc, built as a module of its own that the graphics
// library opens on the first of them: OpenCV brings LAPACK and BLAS, which a launch would
// otherwise spend tens of milliseconds loading.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "gfx/plugin/FilterPlugin.hpp"

namespace {

using gfx::plugin::Plane;

cv::Mat view(const Plane& p) {
    return cv::Mat(p.height, p.width, p.isFloat ? CV_MAKETYPE(CV_32F, p.channels) : CV_MAKETYPE(CV_8U, p.channels),
                   p.data, p.rowBytes);
}

void gaussianBlur(const Plane& source, const Plane& destination, double sigma) {
    cv::Mat dst = view(destination);
    cv::GaussianBlur(view(source), dst, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
}

void boxFilter(const Plane& source, const Plane& destination, int kernelWidth, int kernelHeight) {
    cv::Mat dst = view(destination);
    cv::blur(view(source), dst, cv::Size(kernelWidth, kernelHeight), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
}

constexpr gfx::plugin::Filters kFilters{gfx::plugin::kFilterInterfaceVersion, gaussianBlur, boxFilter};

} // namespace

extern "C" [[gnu::visibility("default")]] const void* pictora_image_filters(const void*) { return &kFilters; }
