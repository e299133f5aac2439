/*
 * Keeps the process-wide settings in one static object behind a mutex; setCurrent with no value
 * restores the defaults, which are empty strings except for platform "IOS".
 */
#include "Pictora/ImageProcess/ImageProcessConfig.hpp"

#include <mutex>

namespace Pictora {

namespace {
std::mutex configMutex;
ImageProcessConfig& storage() {
    static ImageProcessConfig config;
    return config;
}
} // namespace

const ImageProcessConfig& ImageProcessConfig::current() {
    std::lock_guard lock(configMutex);
    return storage();
}

void ImageProcessConfig::setCurrent(std::optional<ImageProcessConfig> config) {
    std::lock_guard lock(configMutex);
    storage() = config.value_or(ImageProcessConfig{});
}

} // namespace Pictora
