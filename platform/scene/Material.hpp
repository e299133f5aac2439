#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "scene/Pixels.hpp"

namespace scene {

// Straight (not premultiplied) colour components from 0 to 1.
struct Color {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 1;

    static constexpr Color clear() { return {0, 0, 0, 0}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color white() { return {1, 1, 1, 1}; }
    friend bool operator==(const Color&, const Color&) = default;
};

// Immutable texels, premultiplied RGBA8, rows top to bottom; texture coordinate (0, 0) is the
// top-left corner and (1, 1) the bottom-right one. Sampling clamps at the edges.
class Texture {
public:
    static std::expected<std::shared_ptr<const Texture>, std::string> make(const PixelBufferView& pixels);
    // The same texture over pixels that `owner` keeps alive and unchanged: premultiplied RGBA
    // rows, packed, are read where they are instead of copied (a photo's texture would
    // otherwise cost a second picture); other pixels are copied as make() does.
    static std::expected<std::shared_ptr<const Texture>, std::string> make(const PixelBufferView& pixels,
                                                                           std::shared_ptr<const void> owner);

    int width() const { return width_; }
    int height() const { return height_; }
    // Packed R, G, B, A bytes (in that memory order) per texel.
    const std::uint32_t* texels() const { return texels_; }
    // Every texel has full alpha.
    bool isOpaque() const { return opaque_; }

private:
    Texture() = default;
    int width_ = 0;
    int height_ = 0;
    bool opaque_ = true;
    const std::uint32_t* texels_ = nullptr;
    std::vector<std::uint32_t> own_;
    std::shared_ptr<const void> owner_;
};

enum class BlendMode {
    alpha,   // source over destination
    replace, // source replaces destination, alpha included
};

// Unlit: a surface shows its diffuse contents as they are, without lights or shading.
struct Material {
    std::variant<Color, std::shared_ptr<const Texture>> diffuse = Color::white();
    BlendMode blendMode = BlendMode::alpha;
    // Single-sided surfaces show only faces whose corners run counter-clockwise as seen.
    bool isDoubleSided = false;

    static std::shared_ptr<Material> make() { return std::make_shared<Material>(); }
};

} // namespace scene
