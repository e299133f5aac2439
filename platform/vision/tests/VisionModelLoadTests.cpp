// The detection module and its models load once per process, ahead of the first search when
// a screen asks. Each case runs in a fresh process of its own (a death test re-run in
// "threadsafe" style), since an earlier test of this program may have loaded them already.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "vision/FaceDetector.hpp"
#include "vision/tests/PngFixture.hpp"

namespace vision {
namespace {

using testing::ModelLoadEvent;

// Ends the child process with a message when `ok` is false.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

struct LoadEvents {
    std::atomic<int> requested{0}, started{0}, waits{0}, finished{0};
    void count(ModelLoadEvent event) {
        switch (event) {
        case ModelLoadEvent::requested: ++requested; break;
        case ModelLoadEvent::loadStarted: ++started; break;
        case ModelLoadEvent::searchWaits: ++waits; break;
        case ModelLoadEvent::loadFinished: ++finished; break;
        }
    }
};

// The portrait's one face, with its landmarks.
void checkPortraitFace(const DetectionResult& faces) {
    check(faces.has_value(), "the search failed");
    check(faces->size() == 1, "not the portrait's one face");
    check(faces->front().landmarks.has_value(), "no landmarks");
}

TEST(VisionModelLoad, ASearchDuringThePreloadWaitsForItsOneLoad) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const Image portrait = testing::loadPng(testing::fixturePath("astronaut.png"));
            check(modelLoadState() == ModelLoadState::notStarted, "loaded before anything asked");
            static LoadEvents events;
            // The load is held at its start until a search is seen waiting for it.
            static std::promise<void> searchWaiting;
            static std::atomic<bool> told{false};
            auto waiting = searchWaiting.get_future().share();
            testing::setModelLoadObserver([waiting](ModelLoadEvent event) {
                events.count(event);
                if (event == ModelLoadEvent::searchWaits && !told.exchange(true)) searchWaiting.set_value();
                if (event == ModelLoadEvent::loadStarted)
                    check(waiting.wait_for(std::chrono::minutes(2)) == std::future_status::ready,
                          "no search waited for the load");
            });
            preloadModelsInBackground();
            preloadModelsInBackground();
            check(modelLoadState() == ModelLoadState::loading, "the preload did not start");
            checkPortraitFace(detectFaceLandmarks(portrait.view()));
            check(events.waits >= 1, "the search did not wait");
            check(preloadModels().has_value(), "the load failed");
            check(modelLoadState() == ModelLoadState::loaded, "not loaded");
            checkPortraitFace(detectFaceLandmarks(portrait.view()));
            check(events.requested == 2, "requests not told");
            check(events.started == 1 && events.finished == 1, "not one load");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(VisionModelLoad, SearchesAtOnceWithNothingPreloadedShareOneLoad) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const Image portrait = testing::loadPng(testing::fixturePath("astronaut.png"));
            static LoadEvents events;
            testing::setModelLoadObserver([](ModelLoadEvent event) { events.count(event); });
            std::vector<DetectionResult> results(4);
            std::vector<std::thread> searches;
            for (auto& result : results)
                searches.emplace_back([&result, &portrait] { result = detectFaceLandmarks(portrait.view()); });
            for (auto& search : searches) search.join();
            for (const auto& result : results) checkPortraitFace(result);
            check(preloadModels().has_value(), "the load failed");
            check(modelLoadState() == ModelLoadState::loaded, "not loaded");
            check(events.started == 1, "not one load");
            check(events.requested == 0, "a search counted as a screen's request");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vision
