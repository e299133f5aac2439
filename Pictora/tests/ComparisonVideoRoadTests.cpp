// A comparison video of a photo and its AI effect, made the way the
// application's own wiring makes it: the bundled settings, the local services
// server program and the application's launch.

#include "RoadSupport.hpp"
#include "ShellSupport.hpp"

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/Launch/PostLaunchHandler.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"
#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Video/QuorVideoOutPut.hpp"
#include "core/FileLocations.hpp"
#include "devserver/services/ai/AIProcessing.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "media/Player.hpp"
#include "net/Reachability.hpp"
#include "net/URLSession.hpp"
#include "services/AppAnalytics.hpp"
#include "services/Backend.hpp"
#include "services/CrashReporter.hpp"
#include "services/DocumentStore.hpp"
#include "services/InstallAttribution.hpp"
#include "services/PushMessaging.hpp"
#include "services/RemoteConfig.hpp"
#include "services/SessionRecording.hpp"
#include "services/SocialSDK.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/Window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

using namespace Pictora;
using namespace std::chrono_literals;

namespace {

// The optional is the service's own way of answering with nothing, so a caller tests it first and
// then the result inside the outcome.
template <class T> using Outcome = std::optional<QuorUtils::RequestOutcome<T>>;


class ComparisonVideoRoadTest : public roadtest::RoadTest {
protected:
    void TearDown() override {
        // The keeper and the named colours live for the whole process. Without these resets the
        // photo the test stores and the colours the launch registers would still be there for the
        // next test.
        RoadTest::TearDown();
        QuorVestiroCore::VestiroEditKeeper::shared().reset();
        gfx::NamedColors::shared().removeAll();
    }

    void launchWithBundledSettings(const std::string& server) { launch(startWithBundledSettings(server)); }

    // Turns a call with a completion into one that returns its answer. The main loop runs until
    // the answer is in, and an empty return means 60 seconds passed without one. When T is itself
    // an optional, an empty answer still counts as arrived, so the outer layer says "answered" and
    // the inner one says "with what".
    template <class T, class Start> std::optional<T> await(Start start) {
        std::optional<T> outcome;
        start([&outcome](T value) {
            // The completion may come on another thread. Moving the value to the main queue means
            // outcome is written only while runUntil below is running that queue, so it needs no
            // lock.
            dispatch::DispatchQueue::main().async([&outcome, value = std::move(value)] { outcome = value; });
        });
        clock.runUntil([&] { return outcome.has_value(); }, 60s);
        return outcome;
    }

    // The photo's first AI effect, run on the server as the effect editor runs it.
    std::optional<gfx::Image> applyFirstEffect(const gfx::Image& photo) {
        QuorVestiroCore::QuorAIService service(nullptr, 2);
        QuorVestiroCore::QuorAISignUrlParams params;
        params.user_id = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
        params.operation_type = "sd-inference";
        auto job = *await<Outcome<QuorVestiroCore::AIEffectResponse>>(
            [&](auto done) { service.requestEffectUploadUrl(params, done); });
        // Both the id and the upload address are needed further on, so an answer lacking either
        // ends the attempt here, before anything is uploaded.
        if (!job || !job->result || !job->result->data.correlation_id || !job->result->data.upload_url)
            return std::nullopt;
        // This id ties the steps together: the upload address was issued with it, and the apply
        // and state requests below both carry it.
        const auto cid = *job->result->data.correlation_id;
        auto jpeg = gfx::encodeJPEG(photo, 0.9);
        auto uploaded = *await<bool>([&](auto done) {
            service.uploadJPEG(core::Data(jpeg->begin(), jpeg->end()), *core::URL::parse(*job->result->data.upload_url),
                               done);
        });
        if (!uploaded)
            return std::nullopt;
        // The effect and its variant are read from the server's own table, which is built into the
        // test, so the request can't name an effect the server doesn't have.
        const auto& effect = devserver::ai::aiEffects().front();
        QuorVestiroCore::AIEffectApplyParams apply(std::nullopt, std::nullopt, cid, std::nullopt, effect.id,
                                                   effect.variants.front().id, std::nullopt, "sd-inference");
        auto applied = *await<Outcome<QuorVestiroCore::AIEffectApplyResponse>>(
            [&](auto done) { service.applyEffect(apply, done); });
        if (!applied || !applied->result || !applied->result->data || !applied->result->data->image_id)
            return std::nullopt;
        const auto imageId = *applied->result->data->image_id;
        // Applying only starts the work, so its state is asked for until it is complete. With 300
        // attempts and 100 ms between them, the waits add up to 30 seconds before the method gives
        // up.
        for (int attempt = 0; attempt < 300; ++attempt) {
            auto state = *await<Outcome<QuorVestiroCore::LambdaResultResponse>>([&](auto done) {
                service.fetchEffectState(QuorVestiroCore::AIEffectStateFetchparams(cid, imageId, "sd-inference"),
                                         done);
            });
            // A failed state request ends the polling at once. Only a well-formed answer with
            // another sub state leads to a further attempt.
            if (!state || !state->result)
                return std::nullopt;
            if (state->result->data.process.sub_state == QuorVestiroCore::VuvaviProcess::SubState::PROCESS_COMPLETED) {
                auto url = state->result->data.firstSignedURL();
                if (!url)
                    return std::nullopt;
                auto bytes = *await<std::expected<net::DataResponse, net::URLError>>([&](auto done) {
                    net::URLSession::shared().data(net::URLRequest(core::URL::parse(*url)), done);
                });
                if (!bytes)
                    return std::nullopt;
                auto image = gfx::decodeImage(std::span(bytes->data.data(), bytes->data.size()));
                return image ? std::optional<gfx::Image>(*image) : std::nullopt;
            }
            // The condition is never true, so this runs the main loop for the full 100 ms instead
            // of blocking it as a plain sleep would.
            clock.runUntil([] { return false; }, 100ms);
        }
        return std::nullopt;
    }

};

// Mean absolute difference per colour channel, sampled at every third pixel across and down. For
// 256 by 256 pictures that is 86 by 86, or 7396 samples. If the pictures differ only in red, by
// 0.3 everywhere, the result is 0.3 / 3 = 0.1. The coordinates come from a, so b must be at least
// as large.
double difference(const gfx::Image& a, const gfx::Image& b) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < a.pixelHeight(); y += 3)
        for (int x = 0; x < a.pixelWidth(); x += 3) {
            auto p = *a.bitmap().colorAt(x, y), q = *b.bitmap().colorAt(x, y);
            sum += std::abs(p.red - q.red) + std::abs(p.green - q.green) + std::abs(p.blue - q.blue);
            ++n;
        }
    return sum / (3 * n);
}

} // namespace

TEST_F(ComparisonVideoRoadTest, APhotoAndItsAIEffectBecomeAComparisonVideoThatPlaysBack) {
    // Started before the launch because the bundled settings are given its address.
    devservertest::RunningDevserver server;
    launchWithBundledSettings(server.address);
    // The launch started the AI core, whose colours now answer the platform's lookup too.
    auto main = ui::namedColor("VestiroMainColor");
    ASSERT_TRUE(main);
    EXPECT_EQ(main, QuorVestiroCore::namedColor("VestiroMainColor"));

    auto photo = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    ASSERT_TRUE(photo);
    // A fixed square size lets the played frame be compared pixel by pixel with the photo and with
    // the effect at the end.
    const gfx::Image before = gfx::resampled(*photo, 256, 256);
    auto edit = applyFirstEffect(before);
    ASSERT_TRUE(edit);
    auto& keeper = QuorVestiroCore::VestiroEditKeeper::shared();
    // The writer below takes its first picture back out of the keeper, so the photo has to be
    // stored before the writer is made.
    keeper.editOrgImg.set(before);

    // As the effect share screen asks for it: the edit's starting image and the result shown.
    auto state = QuorVestiroCore::VideoOutputState::start;
    QuorVestiroCore::QuorVideoOutPut writer(keeper.editOrgImg.get(), *edit);
    state = QuorVestiroCore::VideoOutputState::creating;
    std::optional<QuorVestiroCore::QuorVideoOutPut::Result> made;
    writer.createVideo(true, [&](QuorVestiroCore::QuorVideoOutPut::Result result) {
        // The result is handed over on the main queue, the one the wait below runs, so made is
        // never written while the test reads it.
        dispatch::DispatchQueue::main().async([&made, result] { made = result; });
    });
    ASSERT_TRUE(clock.runUntil([&] { return made.has_value(); }, 180s));
    // The wait only showed that an answer came; this checks that the answer holds a video.
    ASSERT_TRUE(*made);
    state = QuorVestiroCore::VideoOutputState::ready;
    EXPECT_EQ(state, QuorVestiroCore::VideoOutputState::ready);
    const auto documents = core::documentsDirectory();
    EXPECT_EQ((*made)->videoSaveURL.path(), (documents / "EffectSaveVideo.mp4").string());
    // The documents directory must lie inside the test's own data directory, otherwise the run
    // would write its video among the user's files.
    EXPECT_TRUE(documents.string().starts_with((dir_ / "XDG_DATA_HOME").string()));

    // The exported file plays back: 9 seconds, the effect filling the picture at 3 seconds.
    auto item = media::PlayerItem::make((*made)->videoSaveURL.path());
    auto player = media::QueuePlayer::make(item);
    // An item starts with an unknown status and settles as ready or failed later, so its duration
    // and frames are read only after that.
    ASSERT_TRUE(clock.runUntil([&] { return item->status() != media::PlayerItemStatus::unknown; }, 20s));
    ASSERT_EQ(item->status(), media::PlayerItemStatus::readyToPlay);
    EXPECT_NEAR(item->duration().seconds(), 9, 0.05);
    player->play();
    clock.advance(3);
    // The position may stop slightly short of the 3 seconds the clock was moved, hence the limit
    // of 2.98.
    ASSERT_TRUE(clock.runUntil([&] { return player->currentTime().seconds() >= 2.98; }, 20s));
    const gfx::Image shown = player->currentImage();
    ASSERT_EQ(shown.pixelWidth(), 256);
    const gfx::Image after = gfx::resampled(*edit, 256, 256);
    // The video is compressed, so an exact match can't be expected. The frame has to be three
    // times nearer to the effect than to the photo: if it is 0.3 away from the photo, it must be
    // less than 0.1 away from the effect.
    EXPECT_LT(difference(shown, after), difference(shown, before) / 3);
    player->pause();
    EXPECT_EQ(server.stop(), 0);
}
