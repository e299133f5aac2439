// Blur and box filter over OpenCV's imgproc (kept out of the headers).
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "gfx/ImageOps.hpp"

namespace gfx {

namespace {

int matType(const Bitmap& b) {
    return isFloatLayout(b.layout()) ? CV_MAKETYPE(CV_32F, b.channels()) : CV_MAKETYPE(CV_8U, b.channels());
}

cv::Mat view(const Bitmap& b) {
    return cv::Mat(b.height(), b.width(), matType(b), const_cast<std::uint8_t*>(b.data()), b.rowBytes());
}

}  // namespace

Bitmap gaussianBlur(const Bitmap& bitmap, double sigma) {
    if (bitmap.empty() || !(sigma > 0)) return bitmap;
    Bitmap out = Bitmap::uninitialized(bitmap.width(), bitmap.height(), bitmap.layout());
    out.setOpaque(bitmap.isOpaque() && layoutHasAlpha(bitmap.layout()));
    cv::Mat dst = view(out);
    cv::GaussianBlur(view(bitmap), dst, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
}

Image gaussianBlur(const Image& image, double sigma) {
    if (image.empty()) return image;
    return Image(gaussianBlur(image.bitmap(), sigma * image.scale()), image.scale(), image.orientation());
}

Bitmap boxFilter(const Bitmap& bitmap, int kernelWidth, int kernelHeight) {
    if (bitmap.empty() || kernelWidth <= 0 || kernelHeight <= 0) return bitmap;
    Bitmap out = Bitmap::uninitialized(bitmap.width(), bitmap.height(), bitmap.layout());
    out.setOpaque(bitmap.isOpaque() && layoutHasAlpha(bitmap.layout()));
    cv::Mat dst = view(out);
    cv::blur(view(bitmap), dst, cv::Size(kernelWidth, kernelHeight), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    return out;
}

}  // namespace gfx
