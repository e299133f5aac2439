#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace scene {

enum class PixelFormat {
    RGBA8,              // straight alpha
    RGBA8Premultiplied, // colour already multiplied by alpha
    Gray8,
};

constexpr int bytesPerPixel(PixelFormat format) { return format == PixelFormat::Gray8 ? 1 : 4; }

// Pixels owned by someone else; rows run top to bottom, `stride` bytes apart.
struct PixelBufferView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    PixelFormat format = PixelFormat::RGBA8;

    // Data present, positive size, rows long enough for the width.
    bool isValid() const {
        return data != nullptr && width > 0 && height > 0 &&
               stride >= width * bytesPerPixel(format);
    }
};

// Leaves new bytes uninitialised, so a snapshot's threads are the first to touch its pixels.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using PixelStorage = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// An owning, tightly packed image (any of the formats); snapshots are RGBA8Premultiplied.
struct Image {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::RGBA8;
    PixelStorage pixels; // resize() leaves new bytes undefined

    PixelBufferView view() const {
        return {pixels.data(), width, height, width * bytesPerPixel(format), format};
    }

    // A packed copy of any valid view (same format); empty image for an invalid view.
    static Image copyOf(const PixelBufferView& source);
};

} // namespace scene
