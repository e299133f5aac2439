/*
 * Prepares the main bundle for the crop flow before a test's body runs: art copied in, image cache
 * emptied, scenes registered. Its helpers then load a portrait, advance the clock until a
 * condition holds and read outlets.
 */
#pragma once
// The flow fixture with the crop and face-illusion art in the test's main
// bundle and the editor's scenes registered.

#include "FlowFixture.hpp"

#include "QuorAIEditorFlow/Crop/ProCropVC.hpp"
#include "QuorAIEditorFlow/Flow/PhotoSourceSequence.hpp"

#include "gfx/Codec.hpp"
#include "ui/controls/Label.hpp"

#include <filesystem>

namespace editorflowtest {

class CropFlowTest : public FlowTest {
protected:
    CropFlowTest() {
        const auto images = bundle_->resourcePath() / "Images";
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/Images"))
            if (entry.path().filename().string().starts_with("vestiro_"))
                std::filesystem::copy_file(entry.path(), images / entry.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
        // Comes after the copy, so that a lookup cached before the files were there isn't reused.
        ui::Image::clearCache();
        QuorAIEditorFlow::registerEditorFlowScenes();
    }

    static gfx::Image portrait() {
        auto image = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "devserver/tests/fixtures/astronaut.png");
        EXPECT_TRUE(image);
        return *image;
    }

    // Advances the clock in small steps until `done`.
    bool until(const std::function<bool()>& done, double seconds = 30) {
        // The condition is tested before each step and once more after the last, so one already
        // true costs no time; 30 seconds allow about 300 steps.
        for (double t = 0; t < seconds; t += 0.1) {
            if (done())
                return true;
            driver.advance(0.1);
        }
        return done();
    }

    template <class T> std::shared_ptr<T> viewOf(const std::weak_ptr<T>& outlet) const { return outlet.lock(); }
    // A label that has gone and one without text both read as empty.
    static std::string textOf(const std::weak_ptr<ui::Label>& label) {
        auto l = label.lock();
        return l && l->text() ? *l->text() : std::string();
    }
};

} // namespace editorflowtest
