#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

#include "dispatch/Testing.hpp"
#include "scene/Renderer.hpp"
#include "scene/Skinner.hpp"

namespace scene {
namespace {

constexpr float kPi = 3.14159265358979f;

using Rgba = std::array<int, 4>;

Rgba pixel(const Image& image, int x, int y) {
    const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void expectPixel(const Image& image, int x, int y, Rgba expected, int tolerance = 1) {
    const Rgba got = pixel(image, x, y);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], expected[c], tolerance) << "pixel (" << x << ", " << y << ") channel " << c;
}

// A camera at z 10 looking down -z, one scene unit per pixel for a snapshot `height` tall.
struct Stage {
    std::shared_ptr<Scene> scene = Scene::make();
    std::shared_ptr<Node> camera = Node::make("Camera");
    Renderer renderer;

    explicit Stage(float height) {
        camera->camera = Camera::make();
        camera->camera->orthographicScale = height / 2;
        camera->camera->zNear = 0;
        camera->camera->zFar = 100;
        camera->setPosition({0, 0, 10});
        scene->rootNode()->addChildNode(camera);
        renderer.scene = scene;
        renderer.pointOfView = camera;
    }

    std::shared_ptr<Node> addPlane(float width, float height, std::variant<Color, std::shared_ptr<const Texture>> diffuse,
                                   Vec3 position, int segments = 1) {
        auto node = Node::make();
        node->geometry = *Geometry::makePlane(width, height, segments, segments);
        auto material = Material::make();
        material->diffuse = diffuse;
        node->geometry->materials = {material};
        node->setPosition(position);
        scene->rootNode()->addChildNode(node);
        return node;
    }

    Image snap(int width, int height) {
        auto image = renderer.snapshot(width, height);
        EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().message);
        EXPECT_EQ(image->format, PixelFormat::RGBA8Premultiplied);
        return std::move(*image);
    }
};

std::shared_ptr<const Texture> noiseTexture(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t(width) * height * 4);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        image.pixels[i] = (i % 4 == 3) ? 255 : std::uint8_t(state >> 24);
    }
    return *Texture::make(image.view());
}

// Before a back plane, a 200 px plane of 20 x 20 quads skinned to an anchor and two bones: the
// vertices listed for a bone follow it alone.
struct SkinnedPlane {
    std::shared_ptr<Node> plane, anchor = Node::make(), first = Node::make(), second = Node::make();
    std::vector<BoneWeights> weights;
    std::vector<BoneIndices> indices;

    SkinnedPlane(Stage& stage, std::initializer_list<std::size_t> firstBone,
                 std::initializer_list<std::size_t> secondBone) {
        stage.addPlane(256, 256, noiseTexture(32, 32), {0, 0, -10});
        plane = stage.addPlane(200, 200, noiseTexture(32, 32), {0, 0, 1}, 20);
        for (auto& bone : {anchor, first, second}) plane->addChildNode(bone);
        const std::size_t n = plane->geometry->vertices().size();
        weights.assign(n, BoneWeights{1, 0, 0, 0});
        indices.assign(n, BoneIndices{0, 0, 0, 0});
        for (std::size_t v : firstBone) indices[v] = {1, 0, 0, 0};
        for (std::size_t v : secondBone) indices[v] = {2, 0, 0, 0};
        skin();
    }

    // A new skinner from the weights and indices as they are now.
    void skin() {
        plane->skinner =
            *Skinner::make(plane->geometry, {anchor, first, second}, std::vector<Matrix4>(3), weights, indices);
    }
};

constexpr Color kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kWhite{1, 1, 1, 1};

TEST(SceneRenderer, AFullViewPlaneReproducesItsTexture) {
    auto texture = noiseTexture(64, 48);
    Stage stage(48);
    stage.addPlane(64, 48, texture, {0, 0, 0}, 7);
    const Image image = stage.snap(64, 48);
    int worst = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::uint32_t texel = texture->texels()[y * 64 + x];
            const Rgba got = pixel(image, x, y);
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(got[c] - int(texel >> (8 * c) & 255)));
        }
    EXPECT_LE(worst, 1);
}

// A photo's back plane, two triangles laid pixel for texel, is copied a row of tiles at a time
// around what lies in front of it: every pixel off the front plane is its texel, shifted
// with the plane, on one thread or several.
TEST(SceneRenderer, ABackPlaneLaidTexelForPixelIsCopiedExactlyAroundWhatLiesInFront) {
    auto texture = noiseTexture(300, 170);
    for (int threads : {1, 0}) {
        Stage stage(200);
        stage.renderer.threadCount = threads;
        stage.addPlane(300, 170, texture, {7, -3, -10});
        stage.addPlane(40, 30, Color{0, 0, 1, 1}, {-20, 10, 0}, 4);
        const Image image = stage.snap(330, 200);
        // Texel (x, y) lands on pixel (x + 22, y + 18); the front plane covers x 125...164, y 75...104.
        int wrong = 0;
        for (int y = 0; y < 170; ++y)
            for (int x = 0; x < 300; ++x) {
                const int px = x + 22, py = y + 18;
                if (px >= 124 && px <= 165 && py >= 74 && py <= 105) continue;
                const std::uint32_t t = texture->texels()[y * 300 + x];
                wrong += pixel(image, px, py) != Rgba{int(t & 255), int(t >> 8 & 255), int(t >> 16 & 255), int(t >> 24)};
            }
        EXPECT_EQ(wrong, 0) << threads << " threads";
        expectPixel(image, 145, 90, {0, 0, 255, 255});
        expectPixel(image, 10, 10, {0, 0, 0, 0});
    }
}

// A textured mesh of small cells in front keeps every pixel it covers: the back plane laid
// texel for pixel, drawn after it, copies its texels only where nothing was drawn yet.
TEST(SceneRenderer, AFinelyCutTexturedMeshInFrontOfACopiedBackPlaneKeepsItsPixels) {
    Image blue;
    blue.width = blue.height = 8;
    for (int k = 0; k < 64; ++k) blue.pixels.insert(blue.pixels.end(), {0, 0, 255, 255});
    auto front = *Texture::make(blue.view());
    for (auto mode : {AntialiasingMode::multisampling4X, AntialiasingMode::none}) {
        Stage stage(200);
        stage.renderer.antialiasingMode = mode;
        stage.addPlane(300, 170, noiseTexture(300, 170), {7, -3, -10});
        stage.addPlane(90, 70, front, {-20.3f, 10.4f, 0}, 9); // pixels x 99.7...189.7, y 54.6...124.6
        const Image image = stage.snap(330, 200);
        int wrong = 0;
        for (int y = 56; y <= 123; ++y)
            for (int x = 101; x <= 188; ++x) wrong += pixel(image, x, y) != Rgba{0, 0, 255, 255};
        EXPECT_EQ(wrong, 0) << "mode " << int(mode);
    }
}

TEST(SceneRenderer, AShiftedPlaneShowsItsTexelsShiftedAndClampsAtItsBorder) {
    auto texture = noiseTexture(16, 12);
    auto texel = [&](int x, int y) {
        const std::uint32_t t = texture->texels()[y * 16 + x];
        return Rgba{int(t & 255), int(t >> 8 & 255), int(t >> 16 & 255), int(t >> 24)};
    };
    // Whole-pixel placement: texel (x, y) lands on pixel (x + 10, y + 11).
    Stage stage(30);
    auto plane = stage.addPlane(16, 12, texture, {3, -2, 0}, 3);
    Image image = stage.snap(30, 30);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) expectPixel(image, x + 10, y + 11, texel(x, y));
    // Half a pixel off: each pixel averages two neighbouring texels.
    plane->setPosition({3.5f, -2, 0});
    image = stage.snap(30, 30);
    for (int y = 0; y < 12; ++y) {
        for (int x = 1; x < 16; ++x) {
            const Rgba a = texel(x - 1, y), b = texel(x, y);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel(image, x + 10, y + 11)[c], (a[c] + b[c]) / 2.0, 1.5);
        }
    }
}

TEST(SceneRenderer, TexturePixelFormatsAreHonoured) {
    const std::uint8_t gray[4] = {10, 200, 30, 90};
    const std::uint8_t straightHalfBlue[4] = {0, 0, 255, 128};
    Stage stage(2);
    stage.scene->background = Color::white();
    auto grayPlane = stage.addPlane(2, 2, *Texture::make({gray, 2, 2, 2, PixelFormat::Gray8}), {-1, 0, 0});
    auto bluePlane = stage.addPlane(2, 2, *Texture::make({straightHalfBlue, 1, 1, 4, PixelFormat::RGBA8}), {1, 0, 0});
    const Image image = stage.snap(4, 2);
    expectPixel(image, 0, 0, {10, 10, 10, 255});
    expectPixel(image, 1, 1, {90, 90, 90, 255});
    expectPixel(image, 3, 0, {127, 127, 255, 255}, 2); // half blue over white
    EXPECT_FALSE(Texture::make({nullptr, 1, 1, 4, PixelFormat::RGBA8}).has_value());
}

// A texture over kept pixels reads them in place when they are packed premultiplied RGBA;
// otherwise (a channel above its alpha, other formats, padded rows) it is the copy make() makes.
TEST(SceneRenderer, TexturesOverKeptPixelsShareOnlyWhatNeedsNoFixing) {
    auto texelsOf = [](const Texture& t) {
        return std::vector<std::uint32_t>(t.texels(), t.texels() + std::size_t(t.width()) * t.height());
    };
    struct Case {
        std::vector<std::uint8_t> bytes;
        int width, stride;
        PixelFormat format;
        bool shared, opaque;
    };
    const Case cases[] = {
        {{10, 20, 30, 255, 5, 6, 7, 128}, 2, 8, PixelFormat::RGBA8Premultiplied, true, false},
        {{10, 20, 30, 255, 1, 2, 3, 255}, 2, 8, PixelFormat::RGBA8Premultiplied, true, true},
        {{10, 200, 30, 128, 1, 2, 3, 255}, 2, 8, PixelFormat::RGBA8Premultiplied, false, false}, // 200 > 128
        {{10, 20, 30, 128, 1, 2, 3, 255}, 2, 8, PixelFormat::RGBA8, false, false},
        {{10, 20, 30, 255, 0, 0, 0, 0}, 1, 8, PixelFormat::RGBA8Premultiplied, false, true}, // padded rows
    };
    for (const Case& c : cases) {
        auto owner = std::make_shared<std::vector<std::uint8_t>>(c.bytes);
        const PixelBufferView view{owner->data(), c.width, int(c.bytes.size()) / c.stride, c.stride, c.format};
        auto kept = Texture::make(view, owner);
        auto copied = Texture::make(view);
        ASSERT_TRUE(kept && copied);
        EXPECT_EQ((*kept)->texels() == reinterpret_cast<const std::uint32_t*>(owner->data()), c.shared);
        EXPECT_EQ(texelsOf(**kept), texelsOf(**copied));
        EXPECT_EQ((*kept)->isOpaque(), c.opaque);
        EXPECT_EQ((*copied)->isOpaque(), c.opaque);
    }
    // The owner stays alive with the texture.
    std::weak_ptr<std::vector<std::uint8_t>> gone;
    std::shared_ptr<const Texture> texture;
    {
        auto owner = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3, 255});
        gone = owner;
        texture = *Texture::make({owner->data(), 1, 1, 4, PixelFormat::RGBA8Premultiplied}, owner);
    }
    EXPECT_FALSE(gone.expired());
    EXPECT_EQ(texture->texels()[0], 0xFF030201u);
    texture.reset();
    EXPECT_TRUE(gone.expired());
}

TEST(SceneRenderer, MagnifiedTexturesAreSampledBilinearly) {
    // Black and white texels, stretched over 8 pixels: a ramp between their centres.
    Image two;
    two.width = 2;
    two.height = 1;
    two.pixels = {0, 0, 0, 255, 255, 255, 255, 255};
    Stage stage(1);
    stage.addPlane(8, 1, *Texture::make(two.view()), {0, 0, 0});
    const Image image = stage.snap(8, 1);
    const int expected[8] = {0, 0, 32, 96, 159, 223, 255, 255};
    for (int x = 0; x < 8; ++x) EXPECT_NEAR(pixel(image, x, 0)[0], expected[x], 1) << x;
}

// Inside a mesh, stretched by uneven factors so that every pixel falls at its own fraction of
// a texel, each pixel is the bilinear blend of the four texels around its centre, clamped at
// the texture's border; magnified and minified, with and without multisampling, and from a
// texture wider than a texel offset's 15-bit halves can hold.
TEST(SceneRenderer, MeshInteriorsAreSampledBilinearlyAtEveryFractionUpToTheBorder) {
    for (auto [tw, th] : {std::pair{23, 17}, std::pair{203, 131}, std::pair{33001, 3}})
        for (auto mode : {AntialiasingMode::multisampling4X, AntialiasingMode::none}) {
            auto texture = noiseTexture(tw, th);
            Stage stage(60);
            stage.renderer.antialiasingMode = mode;
            stage.addPlane(80, 50, texture, {0, 0, 0}, 6); // pixels x 5...84, y 5...54
            const Image image = stage.snap(90, 60);
            auto texel = [&](int x, int y, int c) {
                x = std::clamp(x, 0, tw - 1), y = std::clamp(y, 0, th - 1);
                return double(texture->texels()[y * tw + x] >> (8 * c) & 255);
            };
            int worst = 0;
            for (int py = 6; py <= 53; ++py)
                for (int px = 6; px <= 83; ++px) {
                    const double u = std::clamp((px + 0.5 - 5) / 80 * tw - 0.5, 0.0, tw - 1.0);
                    const double v = std::clamp((py + 0.5 - 5) / 50 * th - 0.5, 0.0, th - 1.0);
                    const int x0 = int(u), y0 = int(v);
                    const double fx = u - x0, fy = v - y0;
                    const Rgba got = pixel(image, px, py);
                    for (int c = 0; c < 4; ++c) {
                        const double top = texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx;
                        const double bottom = texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx;
                        worst = std::max(worst, int(std::lround(std::abs(got[c] - (top * (1 - fy) + bottom * fy)))));
                    }
                }
            // Fractions are kept to 1/256 of a texel and each of the two steps truncates.
            EXPECT_LE(worst, 2) << tw << " x " << th << " texels, mode " << int(mode);
        }
}

TEST(SceneRenderer, TheBackgroundShowsWhereNothingIsDrawn) {
    Stage stage(20);
    stage.scene->background = {0, 0.5f, 1, 1};
    stage.addPlane(6, 4, kRed, {0, 0, 0});
    const Image image = stage.snap(30, 20);
    expectPixel(image, 0, 0, {0, 128, 255, 255});
    expectPixel(image, 29, 19, {0, 128, 255, 255});
    expectPixel(image, 15, 10, {255, 0, 0, 255});
    expectPixel(image, 12, 8, {255, 0, 0, 255});
    expectPixel(image, 11, 10, {0, 128, 255, 255});

    stage.scene->background = Color::clear();
    expectPixel(stage.snap(30, 20), 0, 0, {0, 0, 0, 0});
}

TEST(SceneRenderer, PlacedAndTurnedQuadsLandWhereExpected) {
    Stage stage(40);
    // A 20 x 20 square turned by 45 degrees: a diamond reaching 14.1 pixels from the centre.
    auto diamond = stage.addPlane(20, 20, kWhite, {0, 0, 0});
    diamond->setEulerAngles({0, 0, kPi / 4});
    Image image = stage.snap(40, 40);
    const Rgba white{255, 255, 255, 255}, none{0, 0, 0, 0};
    expectPixel(image, 20, 20, white);
    expectPixel(image, 20, 7, white);  // up the diagonal, inside the tip
    expectPixel(image, 32, 19, white);
    expectPixel(image, 28, 28, none);  // a corner of the unturned square
    expectPixel(image, 11, 11, none);

    // Scene y points up, image rows down: a plane above and left of the centre shows in the
    // upper-left quarter.
    diamond->removeFromParentNode();
    stage.addPlane(4, 4, kWhite, {-10, 10, 0});
    image = stage.snap(40, 40);
    expectPixel(image, 10, 10, white);
    expectPixel(image, 10, 30, none);
    expectPixel(image, 30, 10, none);
}

TEST(SceneRenderer, NearerSurfacesHideFartherOnesWhateverTheGraphOrder) {
    for (bool nearFirst : {false, true}) {
        Stage stage(10);
        if (nearFirst) stage.addPlane(10, 10, kGreen, {0, 0, 2});
        stage.addPlane(10, 10, kRed, {0, 0, 0});
        if (!nearFirst) stage.addPlane(10, 10, kGreen, {0, 0, 2});
        expectPixel(stage.snap(10, 10), 5, 5, {0, 255, 0, 255});
    }
    // A small near plane hides only its own part of a far one.
    Stage stage(40);
    stage.addPlane(40, 40, kRed, {0, 0, -5});
    stage.addPlane(5, 3, kGreen, {0.5f, 0.5f, 3});
    const Image image = stage.snap(40, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= 18 && x < 23 && y >= 18 && y < 21;
            expectPixel(image, x, y, inside ? Rgba{0, 255, 0, 255} : Rgba{255, 0, 0, 255});
        }
}

TEST(SceneRenderer, HugeSurfacesAreClippedNotLost) {
    Stage stage(20);
    auto plane = stage.addPlane(4e7f, 3e7f, kWhite, {1e6f, -2e6f, 0});
    plane->setEulerAngles({0, 0, 0.3f});
    const Image image = stage.snap(20, 20);
    for (int y = 0; y < 20; y += 3)
        for (int x = 0; x < 20; x += 3) expectPixel(image, x, y, {255, 255, 255, 255});
}

TEST(SceneRenderer, TranslucentSurfacesBlendFromTheFarthestWhateverTheGraphOrder) {
    const Color halfRed{1, 0, 0, 0.5f}, halfBlue{0, 0, 1, 0.5f};
    for (bool blueFirst : {false, true}) {
        Stage stage(10);
        stage.scene->background = Color::white();
        if (blueFirst) stage.addPlane(10, 10, halfBlue, {0, 0, 1});
        stage.addPlane(10, 10, halfRed, {0, 0, 0});
        if (!blueFirst) stage.addPlane(10, 10, halfBlue, {0, 0, 1});
        // Blue over (red over white).
        expectPixel(stage.snap(10, 10), 5, 5, {128, 64, 191, 255}, 2);
    }
    // Behind an opaque surface a translucent one leaves no trace.
    Stage stage(10);
    stage.addPlane(10, 10, halfBlue, {0, 0, -1});
    stage.addPlane(10, 10, kRed, {0, 0, 0});
    expectPixel(stage.snap(10, 10), 5, 5, {255, 0, 0, 255});
    // A clear-coloured plane in front changes nothing.
    stage.addPlane(10, 10, Color::clear(), {0, 0, 5});
    expectPixel(stage.snap(10, 10), 5, 5, {255, 0, 0, 255});
}

TEST(SceneRenderer, BackFacesAndSurfacesOutsideTheDepthRangeAreNotDrawn) {
    Stage stage(10);
    auto plane = stage.addPlane(10, 10, kRed, {0, 0, 0});
    plane->setEulerAngles({0, kPi, 0}); // facing away from the camera
    expectPixel(stage.snap(10, 10), 5, 5, {0, 0, 0, 0});
    plane->geometry->firstMaterial()->isDoubleSided = true;
    expectPixel(stage.snap(10, 10), 5, 5, {255, 0, 0, 255});

    // The camera sits at z 10 with near 0 and far 100: z 10 and z -90 are just visible.
    struct Case {
        float z;
        bool visible;
    };
    for (Case c : {Case{10, true}, Case{10.5f, false}, Case{-90, true}, Case{-95, false}}) {
        Stage s(10);
        s.addPlane(10, 10, kRed, {0, 0, c.z});
        expectPixel(s.snap(10, 10), 5, 5, c.visible ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0});
    }
}

TEST(SceneRenderer, OrthographicScaleCoversTheHeightOrTheWidth) {
    Stage stage(20);
    stage.camera->camera->orthographicScale = 10;
    stage.addPlane(20, 20, kWhite, {0, 0, 0});
    // Vertical: 20 units tall fill the 40 x 20 snapshot's height; the sides stay empty.
    Image image = stage.snap(40, 20);
    expectPixel(image, 20, 0, {255, 255, 255, 255});
    expectPixel(image, 20, 19, {255, 255, 255, 255});
    expectPixel(image, 9, 10, {0, 0, 0, 0});
    expectPixel(image, 10, 10, {255, 255, 255, 255});
    // Horizontal: 20 units wide fill the width of a 20 x 40 snapshot.
    stage.camera->camera->projectionDirection = ProjectionDirection::horizontal;
    image = stage.snap(20, 40);
    expectPixel(image, 0, 20, {255, 255, 255, 255});
    expectPixel(image, 19, 20, {255, 255, 255, 255});
    expectPixel(image, 10, 9, {0, 0, 0, 0});
}

TEST(SceneRenderer, FourSamplesSmoothEdges) {
    Stage stage(20);
    // The right edge runs at x = 10.6 pixels: samples at 10.25 and 10.75 fall on either side.
    stage.addPlane(10.6f, 20, kWhite, {-10 + 5.3f, 0, 0});
    Image image = stage.snap(20, 20);
    expectPixel(image, 10, 10, {128, 128, 128, 128});
    expectPixel(image, 9, 10, {255, 255, 255, 255});
    expectPixel(image, 11, 10, {0, 0, 0, 0});
    stage.renderer.antialiasingMode = AntialiasingMode::none;
    image = stage.snap(20, 20);
    expectPixel(image, 10, 10, {255, 255, 255, 255}); // its centre, 10.5, is inside
}

TEST(SceneRenderer, EdgesInsideAMeshAreNotMultisampled) {
    // A square of two triangles off the pixel grid, x 5.22...35.52 and y 5.06...35.36 on
    // screen, its texture bent at the diagonal (the top right corner shows texel 0.6, 0.3)
    // as a deformed mesh's is, so the two triangles give a pixel on the diagonal different
    // colours. The texture is sampled once per pixel either way: inside the square four
    // samples must give the very picture one gives, while the outline is smoothed.
    Stage stage(40);
    const float l = -14.78f, r = 15.52f, b = -15.36f, t = 14.94f;
    GeometrySources sources{{{l, b, 0}, {r, b, 0}, {l, t, 0}, {r, t, 0}}, {}, {{0, 1}, {1, 1}, {0, 0}, {0.6f, 0.3f}},
                            {0, 1, 2, 1, 3, 2}};
    auto node = Node::make();
    node->geometry = *Geometry::make(sources);
    auto material = Material::make();
    material->diffuse = noiseTexture(16, 16);
    node->geometry->materials = {material};
    stage.scene->rootNode()->addChildNode(node);
    const Image multi = stage.snap(40, 40);
    stage.renderer.antialiasingMode = AntialiasingMode::none;
    const Image single = stage.snap(40, 40);
    for (int y = 6; y <= 34; ++y)
        for (int x = 6; x <= 34; ++x)
            ASSERT_EQ(pixel(multi, x, y), pixel(single, x, y)) << x << ", " << y;
    int smoothed = 0;
    for (int k = 6; k <= 34; ++k)
        smoothed += pixel(multi, 35, k) != pixel(single, 35, k) && pixel(multi, 35, k)[3] < 255;
    EXPECT_GT(smoothed, 20);
}

TEST(SceneRenderer, EveryPixelInsideABentMeshIsDrawnOnce) {
    // A grid mesh with its inner vertices moved off the grid, so its inner edges run at all
    // slopes (some still level or upright), drawn half transparent over nothing: a pixel
    // drawn twice shows more red, one missed shows none. Fine cells stay within a tile,
    // coarse ones cross tiles.
    const Color halfRed{1, 0, 0, 0.5f};
    for (int cells : {3, 13})
        for (auto mode : {AntialiasingMode::multisampling4X, AntialiasingMode::none}) {
            Stage stage(90);
            stage.renderer.antialiasingMode = mode;
            const float left = -55.3f, bottom = -40.2f, width = 111.1f, height = 80.7f;
            GeometrySources sources;
            std::uint32_t state = 777;
            auto jitter = [&] {
                state = state * 1664525u + 1013904223u;
                return (float(state >> 8) / float(1 << 24) - 0.5f) * 0.8f;
            };
            for (int j = 0; j <= cells; ++j)
                for (int i = 0; i <= cells; ++i) {
                    float x = i, y = j;
                    const bool inside = i > 0 && j > 0 && i < cells && j < cells;
                    if (inside && i % 4 != 1) x += jitter();
                    if (inside && j % 4 != 2) y += jitter();
                    sources.vertices.push_back({left + x * width / cells, bottom + y * height / cells, 0});
                    sources.texCoords.push_back({float(i) / cells, float(j) / cells});
                }
            for (int j = 0; j < cells; ++j)
                for (int i = 0; i < cells; ++i) {
                    const auto a = std::uint16_t(j * (cells + 1) + i), b = std::uint16_t(a + 1),
                               c = std::uint16_t(a + cells + 1), d = std::uint16_t(c + 1);
                    for (std::uint16_t k : {a, b, d, a, d, c}) sources.indices.push_back(k);
                }
            auto node = Node::make();
            node->geometry = *Geometry::make(sources);
            auto material = Material::make();
            material->diffuse = halfRed;
            node->geometry->materials = {material};
            stage.scene->rootNode()->addChildNode(node);
            const Image image = stage.snap(120, 90);
            // The outline runs x 4.7...115.8, y 4.8...85.5 on screen.
            int wrong = 0;
            for (int y = 6; y <= 84; ++y)
                for (int x = 6; x <= 114; ++x) wrong += pixel(image, x, y) != Rgba{128, 0, 0, 128};
            EXPECT_EQ(wrong, 0) << cells << " cells, mode " << int(mode);
        }
}

TEST(SceneRenderer, SkinnedGeometryIsDrawnWhereItsBonesPutIt) {
    Stage stage(20);
    auto plane = stage.addPlane(4, 4, kWhite, {-5, 0, 0});
    auto bone = Node::make("bone");
    plane->addChildNode(bone);
    auto skinner = Skinner::make(plane->geometry, {bone}, {Matrix4::identity()},
                                 std::vector<BoneWeights>(4, {1, 0, 0, 0}), std::vector<BoneIndices>(4, {0, 0, 0, 0}));
    ASSERT_TRUE(skinner.has_value());
    plane->skinner = *skinner;
    bone->setPosition({10, 0, 0});
    const Image image = stage.snap(20, 20);
    expectPixel(image, 5, 10, {0, 0, 0, 0});
    expectPixel(image, 15, 10, {255, 255, 255, 255});
}

TEST(SceneRenderer, PicturesDoNotDependOnTheThreadCount) {
    Stage stage(300);
    stage.scene->background = kGreen;
    auto mesh = stage.addPlane(250, 200, noiseTexture(97, 61), {3, -7, 0}, 23);
    mesh->setEulerAngles({0, 0, 0.3f});
    auto square = stage.addPlane(120, 90, Color{0, 0, 1, 0.4f}, {-30, 20, 2});
    stage.renderer.threadCount = 1;
    const Image one = stage.snap(333, 300);
    stage.renderer.threadCount = 7;
    const Image seven = stage.snap(333, 300);
    EXPECT_TRUE(one.pixels == seven.pixels);

    // A redraw of some tiles, over many of the mesh's triangles, on several threads.
    RenderCache cache;
    std::vector<std::uint8_t> pixels(one.pixels.size());
    ASSERT_TRUE(stage.renderer.render(333, 300, pixels.data(), &cache));
    square->setPosition({-20, 25, 2});
    ASSERT_TRUE(stage.renderer.render(333, 300, pixels.data(), &cache));
    EXPECT_LT(cache.lastDrawnTiles(), cache.lastTileCount() / 2);
    stage.renderer.threadCount = 1;
    const Image whole = stage.snap(333, 300);
    EXPECT_EQ(std::memcmp(whole.pixels.data(), pixels.data(), pixels.size()), 0);
}

// The helper threads are shared: renders on several threads at once, each redrawing through
// its cache, must each get the picture one thread draws.
TEST(SceneRenderer, RendersOnSeveralThreadsAtOnceShareTheHelpersSafely) {
    constexpr int kCallers = 4, kRounds = 12;
    std::vector<std::thread> callers;
    std::array<int, kCallers> mismatches{};
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([c, &mismatches] {
            Stage stage(160);
            auto mesh = stage.addPlane(140, 120, noiseTexture(41, 37), {0, 0, 0}, 12);
            auto square = stage.addPlane(30, 30, Color{1, 0, 0, 0.5f}, {0, 0, 2});
            RenderCache cache;
            std::vector<std::uint8_t> pixels(200 * 160 * 4);
            for (int r = 0; r < kRounds; ++r) {
                square->setPosition({float((r * 17 + c * 5) % 100 - 50), float(r % 7 * 8 - 24), 2});
                if (r % 3 == 0) mesh->setEulerAngles({0, 0, 0.05f * float(r + c)});
                stage.renderer.threadCount = 0;
                if (!stage.renderer.render(200, 160, pixels.data(), &cache)) ++mismatches[c];
                stage.renderer.threadCount = 1;
                const auto one = stage.renderer.snapshot(200, 160);
                if (!one || std::memcmp(one->pixels.data(), pixels.data(), pixels.size()) != 0) ++mismatches[c];
            }
        });
    for (auto& t : callers) t.join();
    for (int c = 0; c < kCallers; ++c) EXPECT_EQ(mismatches[c], 0) << "caller " << c;
}

// A translucent square over a textured plane, drawn through a cache.
struct SquareOverPlane {
    Stage stage{300};
    std::shared_ptr<Node> square;
    RenderCache cache;
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(300 * 300 * 4);

    SquareOverPlane() {
        stage.addPlane(280, 260, noiseTexture(97, 61), {0, 0, 0}, 23);
        square = stage.addPlane(40, 40, Color{0, 0, 1, 0.5f}, {-60, 40, 2});
    }
    bool render() { return stage.renderer.render(300, 300, pixels.data(), &cache).has_value(); }
    // Whether what the cache drew is what one thread draws afresh.
    bool matchesAFreshSnapshot() {
        const int threads = stage.renderer.threadCount;
        stage.renderer.threadCount = 1;
        const Image whole = stage.snap(300, 300);
        stage.renderer.threadCount = threads;
        return std::memcmp(whole.pixels.data(), pixels.data(), pixels.size()) == 0;
    }
};

// Helpers sleep as soon as a job is done: none stays up for a next frame that may never come.
// Wall time only bounds the wait for the last of them to reach its sleep.
TEST(SceneRenderer, HelpersAreAsleepOnceTheWorkEnds) {
    SquareOverPlane s;
    auto allAsleep = [] {
        const auto deadline = std::chrono::steady_clock::now() + dispatch::testing::kHangCeiling;
        while (Renderer::helperThreadsUp() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return Renderer::helperThreadsUp() == 0;
    };
    for (int frame = 0; frame < 6; ++frame) {
        s.square->setPosition({float(frame * 15 - 60), 40, 2});
        if (frame % 2 == 0) s.cache.invalidate(); // drawn whole, with helpers
        ASSERT_TRUE(s.render());
        EXPECT_TRUE(allAsleep()) << "frame " << frame << ": " << Renderer::helperThreadsUp() << " helpers up";
    }
    // An unchanged picture asked for again draws nothing and wakes nobody.
    ASSERT_TRUE(s.render());
    EXPECT_EQ(s.cache.lastDrawnTiles(), 0);
    EXPECT_EQ(Renderer::helperThreadsUp(), 0);
    EXPECT_TRUE(s.matchesAFreshSnapshot());
}

// A small redraw is drawn by the calling thread alone: helpers woken for it would cost more
// than they draw. A whole frame still takes them.
TEST(SceneRenderer, ASmallRedrawWakesNoHelper) {
    SquareOverPlane s;
    const std::uint64_t before = Renderer::helperWakeUps();
    ASSERT_TRUE(s.render());
    if (Renderer::helperThreadCount() > 0) {
        EXPECT_GT(Renderer::helperWakeUps(), before);
    }
    for (int frame = 1; frame <= 3; ++frame) {
        s.square->setPosition({float(frame * 15 - 60), 40 - float(frame * 7), 2});
        const std::uint64_t woken = Renderer::helperWakeUps();
        ASSERT_TRUE(s.render());
        EXPECT_GE(s.cache.lastDrawnTiles(), 4) << frame;
        EXPECT_EQ(Renderer::helperWakeUps(), woken) << frame;
    }
    EXPECT_TRUE(s.matchesAFreshSnapshot());
}

// As many helpers as the processors this process may run on allow, besides the caller: a
// processor set from taskset or a container counts, not the machine's processors.
TEST(SceneRenderer, HelpersFollowTheProcessorsThisProcessMayUse) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(Renderer::helperThreadCount(), CPU_COUNT(&set) - 1);
    // The same check in a fresh process allowed one processor only, drawing with no helper.
    if (pictora_testing::inFreshRun()) {
        Stage stage(64);
        stage.addPlane(60, 60, kWhite, {0, 0, 0}, 4);
        const Image image = stage.snap(64, 64);
        expectPixel(image, 32, 32, {255, 255, 255, 255});
        return;
    }
    if (CPU_COUNT(&set) == 1) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const bool passed = pictora_testing::runAlone();
    sched_setaffinity(0, sizeof set, &set);
    EXPECT_TRUE(passed) << "the one-processor run failed";
}

TEST(SceneRenderer, ReportsWhatItCannotRender) {
    Stage stage(10);
    EXPECT_FALSE(stage.renderer.snapshot(0, 10).has_value());
    EXPECT_FALSE(stage.renderer.snapshot(10, Renderer::maximumSnapshotSide + 1).has_value());
    stage.camera->camera->orthographicScale = 0;
    EXPECT_FALSE(stage.renderer.snapshot(10, 10).has_value());
    stage.camera->camera = nullptr;
    EXPECT_FALSE(stage.renderer.snapshot(10, 10).has_value());
    stage.renderer.scene = nullptr;
    EXPECT_FALSE(stage.renderer.snapshot(10, 10).has_value());
}

TEST(SceneRenderer, ACacheRedrawsOnlyWhatChangedAndMatchesAFreshSnapshot) {
    Stage stage(128);
    stage.addPlane(128, 128, noiseTexture(64, 64), {0, 0, -10});
    auto mesh = stage.addPlane(40, 40, noiseTexture(16, 16), {-30, 20, 1}, 10);
    auto square = stage.addPlane(10, 10, Color{0, 0, 1, 0.5f}, {40, -40, 2});
    RenderCache cache;
    std::vector<std::uint8_t> pixels(128 * 128 * 4);
    auto render = [&] {
        ASSERT_TRUE(stage.renderer.render(128, 128, pixels.data(), &cache).has_value());
        const Image fresh = stage.snap(128, 128);
        ASSERT_EQ(std::memcmp(fresh.pixels.data(), pixels.data(), pixels.size()), 0);
    };
    render();
    EXPECT_EQ(cache.lastDrawnTiles(), cache.lastTileCount());
    render();
    EXPECT_EQ(cache.lastDrawnTiles(), 0);

    // A moved vertex group: only tiles around the moved triangles.
    std::vector<Vec3> bent = mesh->geometry->vertices();
    bent[60].x += 3;
    bent[60].y -= 2;
    GeometrySources sources{bent, {}, mesh->geometry->texCoords(), mesh->geometry->indices()};
    auto skinnedLike = std::make_shared<Geometry>(sources);
    skinnedLike->materials = mesh->geometry->materials;
    mesh->geometry = skinnedLike; // a new geometry: redrawn over its whole reach
    render();
    EXPECT_GT(cache.lastDrawnTiles(), 0);
    EXPECT_LT(cache.lastDrawnTiles(), cache.lastTileCount());

    square->setPosition({-40, -40, 2}); // moved: where it was and where it is
    render();
    EXPECT_EQ(cache.lastDrawnTiles(), 2);
    square->geometry->firstMaterial()->diffuse = Color{1, 0, 0, 1};
    render();
    mesh->removeFromParentNode();
    render();
    stage.scene->background = Color{0, 1, 0, 1};
    render();
    EXPECT_EQ(cache.lastDrawnTiles(), cache.lastTileCount());
}

TEST(SceneRenderer, ACacheRedrawsOnlyTheTrianglesABoneMoved) {
    // A vertex in the middle of the mesh's list, and one that starts a run of sixteen.
    for (const std::size_t moved : {std::size_t(17 * 21 + 16), std::size_t(5 * 21 + 7)}) {
        Stage stage(256);
        stage.addPlane(256, 256, noiseTexture(32, 32), {0, 0, -10});
        auto plane = stage.addPlane(200, 200, noiseTexture(32, 32), {0, 0, 1}, 20);
        auto anchor = Node::make(), bone = Node::make();
        bone->setPosition({60, 60, 0});
        plane->addChildNode(anchor);
        plane->addChildNode(bone);
        const std::size_t n = plane->geometry->vertices().size();
        std::vector<BoneWeights> weights(n, BoneWeights{1, 0, 0, 0});
        std::vector<BoneIndices> indices(n, BoneIndices{0, 0, 0, 0});
        weights[moved] = {0, 1, 0, 0};
        indices[moved] = {0, 1, 0, 0};
        plane->skinner = *Skinner::make(plane->geometry, {anchor, bone},
                                        {Matrix4::identity(), *invert(bone->transform())}, weights, indices);
        RenderCache cache;
        std::vector<std::uint8_t> pixels(256 * 256 * 4);
        ASSERT_TRUE(stage.renderer.render(256, 256, pixels.data(), &cache));
        bone->setPosition({64, 58, 0});
        ASSERT_TRUE(stage.renderer.render(256, 256, pixels.data(), &cache));
        EXPECT_GT(cache.lastDrawnTiles(), 0) << moved;
        EXPECT_LE(cache.lastDrawnTiles(), 4) << moved;
        const Image fresh = stage.snap(256, 256);
        EXPECT_EQ(std::memcmp(fresh.pixels.data(), pixels.data(), pixels.size()), 0) << moved;
    }
}

// Redraws in a row from one cache, each moving other vertices than the one before: each
// frame keeps every move made since, not only its own.
TEST(SceneRenderer, RedrawsInARowKeepTheMovesOfTheFramesBefore) {
    Stage stage(256);
    stage.addPlane(256, 256, noiseTexture(32, 32), {0, 0, -10});
    auto plane = stage.addPlane(200, 200, noiseTexture(32, 32), {0, 0, 1}, 20);
    auto anchor = Node::make(), left = Node::make(), right = Node::make();
    left->setPosition({-50, 40, 0});
    right->setPosition({50, -40, 0});
    for (const auto& node : {anchor, left, right}) plane->addChildNode(node);
    const std::size_t n = plane->geometry->vertices().size();
    std::vector<BoneWeights> weights(n, BoneWeights{1, 0, 0, 0});
    std::vector<BoneIndices> indices(n, BoneIndices{0, 0, 0, 0});
    // Vertices 20 px apart: what one bone's move redraws holds triangles of the other's.
    for (const std::size_t v : {std::size_t(10 * 21 + 9), std::size_t(9 * 21 + 9)})
        weights[v] = {0, 1, 0, 0}, indices[v] = {0, 1, 0, 0};
    for (const std::size_t v : {std::size_t(10 * 21 + 11), std::size_t(11 * 21 + 11)})
        weights[v] = {0, 1, 0, 0}, indices[v] = {0, 2, 0, 0};
    plane->skinner = *Skinner::make(plane->geometry, {anchor, left, right},
                                    {Matrix4::identity(), *invert(left->transform()), *invert(right->transform())},
                                    weights, indices);
    RenderCache cache;
    std::vector<std::uint8_t> pixels(256 * 256 * 4);
    ASSERT_TRUE(stage.renderer.render(256, 256, pixels.data(), &cache));
    const struct {
        Node* bone;
        Vec3 to;
    } moves[] = {{left.get(), {-46, 43, 0}}, {right.get(), {53, -44, 0}}, {right.get(), {47, -37, 0}},
                 {left.get(), {-55, 38, 0}}, {right.get(), {50, -40, 0}}, {left.get(), {-50, 40, 0}}};
    int step = 0;
    for (const auto& move : moves) {
        move.bone->setPosition(move.to);
        ASSERT_TRUE(stage.renderer.render(256, 256, pixels.data(), &cache));
        EXPECT_LT(cache.lastDrawnTiles(), cache.lastTileCount()) << step;
        const Image fresh = stage.snap(256, 256);
        EXPECT_EQ(std::memcmp(fresh.pixels.data(), pixels.data(), pixels.size()), 0) << "move " << step;
        ++step;
    }
}

// Tiles are 32 pixels wide: on a 128 px stage their edges lie at x, y = -32, 0 and 32.
TEST(SceneRenderer, ARedrawOfTrianglesAcrossTileEdgesMatchesAFreshSnapshot) {
    struct Case {
        const char* what;
        float width, height;
        Vec3 at;
        int segments;
    };
    const Case cases[] = {
        {"inside one tile", 10, 10, {-48, 48, 1}, 1},
        {"across a tile edge", 12, 12, {-32, 40, 1}, 1},
        {"across a tile corner", 12, 12, {0, 0, 1}, 2},
        {"a sliver along a tile edge over three tiles", 90, 3, {5, 0.5f, 1}, 1},
        {"large triangles over many tiles", 70, 60, {4, -3, 1}, 1},
        {"a mesh of small triangles over four tiles", 40, 40, {-2, 3, 1}, 8},
    };
    for (const Case& c : cases) {
        Stage stage(128);
        stage.addPlane(128, 128, noiseTexture(64, 64), {0, 0, -10});
        // Small still triangles everywhere, cut by the edges of what is redrawn.
        stage.addPlane(120, 120, noiseTexture(32, 32), {1.3f, -0.7f, -5}, 23);
        auto moving = stage.addPlane(c.width, c.height, noiseTexture(16, 16), c.at, c.segments);
        // A second change far away: the reach of what is redrawn then spans tiles left alone.
        auto far = stage.addPlane(6, 6, Color{0, 0, 1, 0.5f}, {56, -56, 2});
        RenderCache cache;
        std::vector<std::uint8_t> pixels(128 * 128 * 4);
        ASSERT_TRUE(stage.renderer.render(128, 128, pixels.data(), &cache));
        moving->setPosition({c.at.x + 3, c.at.y - 2, c.at.z});
        far->setPosition({54, -55, 2});
        // A mark in a tile nothing touches (x 64...95, y 0...31): a redraw must leave it.
        const std::size_t mark = (std::size_t(16) * 128 + 80) * 4;
        const std::uint8_t kept[4] = {pixels[mark], pixels[mark + 1], pixels[mark + 2], pixels[mark + 3]};
        std::memset(&pixels[mark], 7, 4);
        ASSERT_TRUE(stage.renderer.render(128, 128, pixels.data(), &cache));
        EXPECT_GT(cache.lastDrawnTiles(), 1) << c.what;
        EXPECT_LT(cache.lastDrawnTiles(), cache.lastTileCount()) << c.what;
        EXPECT_EQ(pixels[mark], 7) << c.what;
        std::memcpy(&pixels[mark], kept, 4);
        const Image fresh = stage.snap(128, 128);
        EXPECT_EQ(std::memcmp(fresh.pixels.data(), pixels.data(), pixels.size()), 0) << c.what;
    }
}

TEST(SceneRenderer, CachesDrawnInTurnFollowEveryMoveOfTheBonesTheCameraAndTheSkinner) {
    // Two caches drawn in turn (as when the last picture is held) each see the bones a few
    // moves behind; the camera's move and a new skinner change every vertex at once.
    Stage stage(256);
    SkinnedPlane skinned(stage, {5 * 21 + 7, 6 * 21 + 7}, {15 * 21 + 14, 15 * 21 + 15});
    const auto& a = skinned.first;
    const auto& b = skinned.second;
    RenderCache caches[2];
    std::vector<std::uint8_t> pixels[2] = {std::vector<std::uint8_t>(256 * 256 * 4),
                                           std::vector<std::uint8_t>(256 * 256 * 4)};
    int turn = 0;
    auto matchesFreshSnapshot = [&](const std::string& step) {
        turn = 1 - turn;
        ASSERT_TRUE(stage.renderer.render(256, 256, pixels[turn].data(), &caches[turn])) << step;
        const Image fresh = stage.snap(256, 256);
        EXPECT_EQ(std::memcmp(fresh.pixels.data(), pixels[turn].data(), pixels[turn].size()), 0) << step;
    };
    matchesFreshSnapshot("at rest");
    matchesFreshSnapshot("at rest, the other cache");
    for (int step = 1; step <= 4; ++step) {
        (step % 2 ? a : b)->setPosition({float(step), float(-step) / 2, 0});
        matchesFreshSnapshot("bone move " + std::to_string(step));
    }
    stage.camera->setPosition({3, -2, 10});
    matchesFreshSnapshot("camera moved");
    a->setPosition({-2, 3, 0});
    matchesFreshSnapshot("a bone moved with the camera");
    skinned.indices[5 * 21 + 7] = {2, 0, 0, 0};
    skinned.skin();
    matchesFreshSnapshot("a new skinner");
    matchesFreshSnapshot("a new skinner, the other cache");
}

// What a cache keeps of its triangles' set-up from frame to frame serves only while all it was
// made from stays as it was.
TEST(SceneRenderer, CachedRedrawsFollowEveryChangeTheTrianglesWereSetUpFrom) {
    Stage stage(256);
    SkinnedPlane skinned(stage, {10 * 21 + 10}, {2 * 21 + 3});
    const auto& plane = skinned.plane;
    const auto& anchor = skinned.anchor;
    const auto& near = skinned.first;
    const auto& far = skinned.second;
    const std::shared_ptr<Material> material = plane->geometry->firstMaterial();
    RenderCache cache;
    std::vector<std::uint8_t> pixels(256 * 256 * 4);
    auto matchesFreshSnapshot = [&](const std::string& step, int side = 256) {
        ASSERT_TRUE(stage.renderer.render(side, side, pixels.data(), &cache)) << step;
        const Image fresh = stage.snap(side, side);
        EXPECT_EQ(std::memcmp(fresh.pixels.data(), pixels.data(), fresh.pixels.size()), 0) << step;
    };
    matchesFreshSnapshot("at rest");
    matchesFreshSnapshot("at rest again");
    near->setPosition({3, -2, 0});
    matchesFreshSnapshot("a bone moved");
    EXPECT_LT(cache.lastDrawnTiles(), cache.lastTileCount());
    // Dragged, the same vertex moves frame after frame; then it holds still, and another moves.
    for (const float x : {4.0f, 5.0f, 6.0f}) {
        near->setPosition({x, -2, 0});
        matchesFreshSnapshot("a bone dragged");
    }
    matchesFreshSnapshot("the dragged bone held still");
    far->setPosition({2, 1, 0});
    matchesFreshSnapshot("another bone moved after a drag");
    near->setPosition({3, -2, 0});
    matchesFreshSnapshot("the first bone moved again");
    // Turned over, the mesh shows the camera its back: refused while the material is
    // one-sided, drawn once it is double-sided.
    anchor->setScale({-1, 1, 1});
    matchesFreshSnapshot("the mesh turned over");
    const Image oneSided = stage.snap(256, 256);
    material->isDoubleSided = true;
    matchesFreshSnapshot("the material made double-sided");
    EXPECT_NE(std::memcmp(oneSided.pixels.data(), pixels.data(), oneSided.pixels.size()), 0);
    anchor->setScale({1, 1, 1});
    matchesFreshSnapshot("the mesh turned back");
    material->diffuse = noiseTexture(48, 24);
    matchesFreshSnapshot("a texture of another size");
    stage.renderer.antialiasingMode = AntialiasingMode::none;
    matchesFreshSnapshot("one sample a pixel");
    far->setPosition({-4, 3, 0});
    matchesFreshSnapshot("a vertex far away moved");
    EXPECT_LT(cache.lastDrawnTiles(), cache.lastTileCount());
    // Far beyond the guard band, its triangles are clipped into pieces, slivers that cross the
    // middle of the mesh, where the next move redraws.
    far->setPosition({1.4e6f, 1.6e6f, 0});
    matchesFreshSnapshot("a vertex far out of the picture");
    for (const float y : {4.0f, 7.0f}) {
        near->setPosition({1, y, 0});
        matchesFreshSnapshot("a bone moved under clipped triangles");
    }
    stage.renderer.antialiasingMode = AntialiasingMode::multisampling4X;
    matchesFreshSnapshot("four samples a pixel again");
    plane->setPosition({2, 1, 1});
    matchesFreshSnapshot("the mesh placed elsewhere");
    matchesFreshSnapshot("a smaller frame", 200);
    near->setPosition({2, 2, 0});
    matchesFreshSnapshot("a bone moved in the smaller frame", 200);
    matchesFreshSnapshot("the frame as large as before");
}

TEST(SceneRenderer, AVertexOffTheNumberLineLeavesItsTrianglesOutOfCachedRedrawsToo) {
    Stage stage(256);
    stage.addPlane(256, 256, noiseTexture(32, 32), {0, 0, -10});
    auto plane = stage.addPlane(200, 200, noiseTexture(32, 32), {0, 0, 1}, 20);
    auto square = stage.addPlane(10, 10, Color{0, 0, 1, 1}, {-90, -90, 2});
    auto anchor = Node::make(), bone = Node::make();
    plane->addChildNode(anchor);
    plane->addChildNode(bone);
    const std::size_t n = plane->geometry->vertices().size();
    std::vector<BoneWeights> weights(n, BoneWeights{1, 0, 0, 0});
    std::vector<BoneIndices> indices(n, BoneIndices{0, 0, 0, 0});
    weights[5 * 21 + 7] = {0, 1, 0, 0};
    indices[5 * 21 + 7] = {0, 1, 0, 0};
    plane->skinner =
        *Skinner::make(plane->geometry, {anchor, bone}, {Matrix4::identity(), Matrix4::identity()}, weights, indices);
    RenderCache cache;
    std::vector<std::uint8_t> pixels(256 * 256 * 4);
    auto matchesFreshSnapshot = [&](const char* step) {
        ASSERT_TRUE(stage.renderer.render(256, 256, pixels.data(), &cache)) << step;
        const Image fresh = stage.snap(256, 256);
        EXPECT_EQ(std::memcmp(fresh.pixels.data(), pixels.data(), pixels.size()), 0) << step;
    };
    matchesFreshSnapshot("at rest");
    bone->setPosition({std::numeric_limits<float>::quiet_NaN(), 0, 0});
    matchesFreshSnapshot("a vertex at NaN");
    // A small change elsewhere: the mesh's part around the lost vertex is looked at again.
    square->setPosition({-80, -90, 2});
    matchesFreshSnapshot("a square moved beside it");
    EXPECT_LT(cache.lastDrawnTiles(), cache.lastTileCount());
    bone->setPosition({2, 1, 0});
    matchesFreshSnapshot("the vertex back");
}

} // namespace
} // namespace scene
