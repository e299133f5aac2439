// The AI platform's road as a user's run takes it: the bundled settings, the
// local services server program as `make run` starts it, and the AI service
// client the settings configure.

#include "RoadSupport.hpp"
#include "ShellSupport.hpp"

#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "core/Data.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/Codec.hpp"
#include "net/URLSession.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace QuorVestiroCore;
using namespace std::chrono_literals;

namespace {

// Sends one avatar request through a locally started server and checks the pictures that come
// back. The bundled settings are applied with the server's address before the service is built,
// because the service takes its hosts from them. From there the steps feed one another: the
// signed-URL answer gives the upload target, the marker URL and the correlation id, polling with
// that id gives the picture URLs, and the first picture is downloaded and decoded. The await
// helper turns the callback calls into plain sequential ones.
template <class T> using Outcome = std::optional<QuorUtils::RequestOutcome<T>>;

class AIPlatformRoadTest : public shelltest::ShellTest {
protected:
    // The bundled settings file with the server's address, loaded and applied as at start.
    void startWithBundledSettings(const std::string& server) { roadtest::applyBundledSettings(dir_, server); }

    // Starts a call and pumps the test clock until its completion has delivered. The value is
    // stored from a main-queue block, whichever thread the completion came on. On a timeout the
    // failed expectation is the signal, not the returned T{}: that is empty for an optional and
    // false for a bool, but a std::expected built this way holds a value.
    template <class T, class Start> T await(Start start) {
        std::optional<T> outcome;
        start([&outcome](T value) {
            dispatch::DispatchQueue::main().async([&outcome, value = std::move(value)] { outcome = value; });
        });
        EXPECT_TRUE(clock.runUntil([&] { return outcome.has_value(); }));
        return outcome ? std::move(*outcome) : T{};
    }
};

// Binary mode keeps the PNG bytes untranslated. A file that can't be opened gives an empty string,
// not an error.
std::string fixture(const char* name) {
    std::ifstream in(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST_F(AIPlatformRoadTest, AnAvatarPackRunsFromSignedUrlsToResultPicturesThroughTheBundledSettings) {
    devservertest::RunningDevserver server;
    ASSERT_TRUE(server.address.starts_with("http://127.0.0.1:")) << server.address;
    startWithBundledSettings(server.address);

    // As the session keeper and the avatar flow make theirs: hosts and keys from the settings.
    QuorAIService service(nullptr, 2);
    EXPECT_EQ(service.hosts().platformURL, server.address + "/ai/platform");
    auto registration = await<Outcome<AIResultResponse>>([&](auto done) {
        service.registerUserDevice(EventsUserDeviceParams{"user-1", "push-token", appIdentifier(), kAppPlatform}, done);
    });
    // Two levels are checked: an empty outcome means the request was cancelled, and one that holds
    // a value may still carry an error.
    ASSERT_TRUE(registration && registration->result);

    QuorAISignUrlParams params;
    params.user_id = "user-1";
    params.operation_type = "vestiro";
    params.vestiro = AIAvatarProcessParams{1, std::nullopt, "female",
                                           {{"watercolor-portrait", std::nullopt, "female", 2, std::nullopt}},
                                           std::nullopt, std::nullopt};
    auto answer = await<Outcome<AIVestiroResponse>>([&](auto done) { service.requestUploadUrls(params, done); });
    ASSERT_TRUE(answer && answer->result) << (answer ? answer->result.error().errorDescription() : "cancelled");
    // A reference into answer, which therefore has to stay alive through the uploads and the
    // polling below.
    const auto& data = answer->result->data;
    ASSERT_TRUE(data.correlation_id && data.markerURL());
    auto targets = data.uploadTargets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_TRUE(await<bool>([&](auto done) { service.uploadData(core::dataFromString(fixture("astronaut.png")), targets[0], done); }));
    EXPECT_TRUE(await<bool>([&](auto done) { service.uploadData(core::dataFromString("{}"), *data.markerURL(), done); }));

    // The flow's poll: until the pack's completion comes back.
    std::optional<AIResultResponse> finished;
    // Asked again after a pause until the server is done; only a hang ends the asking.
    for (auto end = std::chrono::steady_clock::now() + dispatch::testing::kHangCeiling;
         !finished && std::chrono::steady_clock::now() < end;) {
        auto state = await<Outcome<AIResultResponse>>([&](auto done) {
            service.fetchResult(VestiroResultParams("vestiro", *data.correlation_id), done);
        });
        ASSERT_TRUE(state && state->result);
        if (state->result->finishes("vestiro"))
            finished = *state->result;
        else
            clock.runUntil([] { return false; }, 100ms);
    }
    ASSERT_TRUE(finished);
    ASSERT_TRUE(finished->data.content && finished->data.content->size() == 1u);
    const auto& category = finished->data.content->front();
    EXPECT_EQ(category.prompt_id, "watercolor-portrait");
    ASSERT_TRUE(category.image_urls && category.image_urls->size() == 2u);
    auto picture = await<std::expected<net::DataResponse, net::URLError>>([&](auto done) {
        net::URLSession::shared().data(net::URLRequest(core::URL::parse(category.image_urls->front())), done);
    });
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->response.statusCode, 200);
    auto image = gfx::decodeImage(std::span(picture->data.data(), picture->data.size()));
    ASSERT_TRUE(image);
    // The sides are cut to whole numbers first, because std::to_string on a floating-point 640
    // would give 640.000000; a 640 by 480 picture has to be announced as 640x480.
    EXPECT_EQ(category.dimensions, std::to_string(static_cast<int>(image->size().width)) + "x" +
                                       std::to_string(static_cast<int>(image->size().height)));
    EXPECT_EQ(server.stop(), 0);
}
