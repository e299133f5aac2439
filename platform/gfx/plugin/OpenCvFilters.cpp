// Blur and box filter over OpenCV's imgproc, built as a module of its own that the graphics
// library opens on the first of them: OpenCV brings LAPACK and BLAS, which a launch would
// otherwise spend tens of milliseconds loading.
#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "gfx/plugin/FilterPlugin.hpp"

namespace {

using gfx::plugin::Plane;

cv::Mat view(const Plane& p) {
    return cv::Mat(p.height, p.width, p.isFloat ? CV_MAKETYPE(CV_32F, p.channels) : CV_MAKETYPE(CV_8U, p.channels),
                   p.data, p.rowBytes);
}

// A wide kernel costs in proportion to sigma for every pixel. Past a few pixels the blur is
// made at a size reduced by a whole factor: averaged down, blurred by what is left of sigma
// once the averaging and the linear enlarging are counted, enlarged again. That costs the
// same at any sigma and stays within a level or two of the exact kernel.
void reducedGaussianBlur(const cv::Mat& src, cv::Mat& dst, double sigma, int factor) {
    // Padded by a whole block of repeated edge at least on each side: the reduced picture's
    // own repeated edge is then the same as the full one's, and no output pixel lies
    // beyond the centre of an outer block, where enlarging would only repeat it.
    const int padX = factor + (factor - src.cols % factor) % factor, padY = factor + (factor - src.rows % factor) % factor;
    const int left = factor + (padX - factor) / 2, top = factor + (padY - factor) / 2;
    cv::Mat padded;
    cv::copyMakeBorder(src, padded, top, padY + factor - top, left, padX + factor - left, cv::BORDER_REPLICATE);
    cv::Mat small;
    cv::resize(padded, small, cv::Size(padded.cols / factor, padded.rows / factor), 0, 0, cv::INTER_AREA);
    const double k2 = double(factor) * factor;
    const double rest = std::sqrt(std::max(sigma * sigma - (k2 - 1) / 12 - k2 / 6, 0.25)) / factor;
    cv::GaussianBlur(small, small, cv::Size(0, 0), rest, rest, cv::BORDER_REPLICATE);
    cv::Mat large;
    cv::resize(small, large, padded.size(), 0, 0, cv::INTER_LINEAR);
    large(cv::Rect(left, top, src.cols, src.rows)).copyTo(dst);
}

void gaussianBlur(const Plane& source, const Plane& destination, double sigma) {
    cv::Mat src = view(source), dst = view(destination);
    const int factor = std::min(8, int(sigma / 3));
    if (factor >= 2 && src.cols >= 2 * factor && src.rows >= 2 * factor)
        reducedGaussianBlur(src, dst, sigma, factor);
    else
        cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
}

void boxFilter(const Plane& source, const Plane& destination, int kernelWidth, int kernelHeight) {
    cv::Mat dst = view(destination);
    cv::blur(view(source), dst, cv::Size(kernelWidth, kernelHeight), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
}

constexpr gfx::plugin::Filters kFilters{gfx::plugin::kFilterInterfaceVersion, gaussianBlur, boxFilter};

} // namespace

extern "C" [[gnu::visibility("default")]] const void* pictora_image_filters(const void*) { return &kFilters; }
