#pragma once
// The samples of the animated-video styles and the kept profile's picture on
// the content host, made from one portrait: "<style id>.jpg" is the portrait
// in the style the id picks, "<style id>.mp4" a short looping H.264 clip over
// that picture, under "/content/feed/motion/"; "<name>.jpg" under
// "/content/profile/" is the portrait as a trained avatar. Made once per name
// and kept.

#include "devserver/Server.hpp"

#include <filesystem>
#include <memory>

namespace devserver {

class StyleSamples : public Service {
public:
    static constexpr const char* kMotionPrefix = "/content/feed/motion/";
    static constexpr const char* kProfilePrefix = "/content/profile/";
    // Seconds of a sample clip.
    static constexpr double kClipSeconds = 2;

    // The portrait the samples are made from (the bundled one by default).
    explicit StyleSamples(std::filesystem::path portrait = defaultPortrait());
    std::string name() const override { return "style-samples"; }
    void install(Router& router) override;

    static std::filesystem::path defaultPortrait();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace devserver
