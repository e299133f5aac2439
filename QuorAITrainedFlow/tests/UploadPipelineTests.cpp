// The upload pipeline against the local AI platform: signed URLs in each
// shape, photos one by one, the marker, direct creating, every failure and
// the retry from its stage.

#include "TrainedFixture.hpp"
#include "net/testing/Transfers.hpp"

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;
using QuorVestiroCore::VestiroPathType;
using Shape = devserver::AIPlatformService::URLShape;

// Runs UploadPhotoVM against a local server and checks what it publishes, which stage and photo
// count it holds, and what the server received. A test first sets the remote values, the current
// path and the picked photos, then makes the view model and attaches an UploadStateLog before
// starting it, so that no early state is missed. Waits name both the hoped-for and the unwanted
// state, which ends a wrong run at once, and the logged names are then compared in order. Faults
// are set on the platform or the server between steps and lifted again before the retry.
class UploadPipelineTest : public TrainedTest {};

TEST_F(UploadPipelineTest, PhotosGoOneByOneInEveryURLShapeThenTheMarker) {
    serveRemoteValues();
    holdJobs();
    // The last shape runs with a single photo, so its expected log has no imageSent at all:
    // uploadStart is followed directly by imageUploadCompleted.
    const std::pair<Shape, int> cases[] = {
        {Shape::topLevel, 3}, {Shape::contentLists, 3}, {Shape::contentPeople, 3}, {Shape::kindDefault, 1}};
    for (const auto& [shape, count] : cases) {
        SCOPED_TRACE(static_cast<int>(shape));
        // The keeper is shared by the rounds, so the people of the previous shape are dropped
        // before new photos are picked.
        FaceSwapKeeper::shared().people.clear();
        setPath(VestiroPathType::faceSwapRoop, "swap_eras");
        platform_->setUploadURLShape(shape);
        // Only the topLevel round records a size with its photos; the other rounds pass none and
        // so exercise the 500 by 500 fallback checked below.
        pickSelfies(count, shape == Shape::topLevel ? std::optional(gfx::Size{320, 240}) : std::nullopt);
        auto vm = makeVM();
        UploadStateLog log(*vm);
        vm->startProcess();
        ASSERT_TRUE(waitForState(log, {"imageUploadCompleted", "operationFailed"}));
        // For three photos the log is uploadStart, imageSent(1), imageSent(2),
        // imageUploadCompleted. The last photo publishes no imageSent of its own, although
        // sentImageIndex still reaches 3.
        std::vector<std::string> expected{"uploadStart"};
        for (int i = 1; i < count; ++i)
            expected.push_back("imageSent(" + std::to_string(i) + ")");
        expected.push_back("imageUploadCompleted");
        EXPECT_EQ(log.names, expected);
        EXPECT_EQ(vm->sentImageIndex, count);
        EXPECT_EQ(vm->pageState, ImportPageState::completeUrl);

        auto sent = service_->photos();
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].second, (*vm->uploadUrls)[i].upload_url.absoluteString()) << "photo i to URL i";
            auto picture = gfx::decodeImage(sent[i].first);
            ASSERT_TRUE(picture);
            const auto want = shape == Shape::topLevel ? gfx::Size{320, 240} : gfx::Size{500, 500};
            EXPECT_EQ(picture->size(), want) << "drawn at the recorded size, else 500 by 500";
        }
        // The folder is named after this job's correlation id, which keeps the PUTs of earlier
        // rounds out of the count. Three photos give four PUTs, with the marker last.
        auto puts = requestsTo("/ai/storage.net/uploads/" + *vm->currentResult->correlation, "PUT");
        ASSERT_EQ(puts.size(), static_cast<std::size_t>(count + 1));
        EXPECT_EQ(puts.front().headers.get("Content-Type"), "application/jpeg");
        EXPECT_TRUE(puts.back().path.ends_with("upload_completed.json"));
        EXPECT_EQ(puts.back().body, "{\"upload_completed\":true}\n");
        EXPECT_NE(puts.back().headers.get("Content-Type"), "application/jpeg");
    }
}

TEST_F(UploadPipelineTest, TheURLListIsReadFromPeopleThenGroupsThenTheTopLevel) {
    using QuorVestiroCore::AIVestiroResponse;
    auto url = [](const std::string& s) { return *core::URL::parse("https://up.example/" + s); };
    auto response = [](const char* json) {
        return *core::JSONDecoder::shared().decode<AIVestiroResponse::AIVestiroResponseData>(json);
    };
    // An empty marker means that completed_url must hold nothing after the answer is read.
    struct Case {
        const char* json;
        std::vector<std::string> urls;
        std::optional<std::string> marker;
    };
    // In order: the lists of both people are joined and win over the top level, whose marker is
    // still used; with no people the groups are joined by position, though image_number restarts
    // at 1 in the second; an empty content list gives no URLs instead of falling back to "t";
    // without content the top level is read.
    const Case cases[] = {
        {R"({"upload_urls":[{"image_number":1,"upload_url":"https://up.example/t"}],"completed_url":"https://up.example/m",
             "content":{"people":[{"upload_urls":["https://up.example/a","https://up.example/b","https://up.example/c"]},
                                  {"upload_urls":["https://up.example/d","https://up.example/e"]}]}})",
         {"a", "b", "c", "d", "e"}, "m"},
        {R"({"content":{"people":[],"completed_url":"https://up.example/cm",
             "upload_urls":[[{"image_number":1,"upload_url":"https://up.example/a"},{"image_number":2,"upload_url":"https://up.example/b"}],
                            [{"image_number":1,"upload_url":"https://up.example/c"}]]}})",
         {"a", "b", "c"}, "cm"},
        {R"({"upload_urls":[{"image_number":1,"upload_url":"https://up.example/t"}],"content":{"upload_urls":[]}})", {},
         std::nullopt},
        {R"({"upload_urls":[{"image_number":1,"upload_url":"https://up.example/t"}]})", {"t"}, std::nullopt},
    };
    // One view model reads the answers in turn, so a marker must not outlive its answer: the third
    // case follows one that set "cm" and expects none.
    UploadPhotoVM vm;
    for (const auto& c : cases) {
        vm.setUploadUrls(response(c.json));
        ASSERT_TRUE(vm.uploadUrls);
        std::vector<std::string> got;
        for (const auto& u : *vm.uploadUrls)
            got.push_back(u.upload_url.absoluteString().substr(std::string("https://up.example/").size()));
        EXPECT_EQ(got, c.urls) << c.json;
        EXPECT_EQ(vm.completed_url.has_value(), c.marker.has_value()) << c.json;
        if (c.marker && vm.completed_url) {
            EXPECT_EQ(*vm.completed_url, url(*c.marker));
        }
    }
    // URLs given as plain strings carry no number, and 0 stands in for it.
    vm.setUploadUrls(response(R"({"content":{"people":[{"upload_urls":["https://up.example/a"]}]}})"));
    EXPECT_EQ(vm.uploadUrls->front().image_number, 0);
}

// Each refusal or fault the pipeline meets, what it publishes and where it
// can go on from.
TEST_F(UploadPipelineTest, EveryFailureIsPublishedAndRetriedFromItsStage) {
    serveRemoteValues();
    holdJobs();
    setPath(VestiroPathType::flux, "flux_dream");
    pickSelfies(3);

    // script brings the fault about and lift takes it away again, so the next case on the same
    // view model meets its own fault alone.
    struct Case {
        const char* name;
        std::function<void()> script;
        std::function<void()> lift;
        const char* published;
    };
    // The lambdas copy this local; naming the member inside them would capture the test object
    // instead.
    auto platform = platform_;
    const Case refusals[] = {
        {"daily limit", [=] { platform->setDailyLimitReached(true); }, [=] { platform->setDailyLimitReached(false); },
         "dailyLimitFull"},
        {"region", [=] { platform->setRegionRestricted(true); }, [=] { platform->setRegionRestricted(false); },
         "restrictionError"},
        {"auth", [=] { platform->setInvalidAuth(true); }, [=] { platform->setInvalidAuth(false); }, "invalidAuth"},
        {"no correlation", [=] { platform->setOmitCorrelationId(true); }, [=] { platform->setOmitCorrelationId(false); },
         "operationFailed"},
        {"too few URLs", [=] { platform->setMissingUploadURLs(1); }, [=] { platform->setMissingUploadURLs(0); },
         "operationFailed"},
        {"offline",
         [] { net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{})); },
         [] { net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{"eth0"})); }, "noNetwork"},
        {"VPN",
         [] { net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{"eth0", "utun3"})); },
         [] { net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{"eth0"})); }, "vpnError"},
    };
    // The same view model goes through the refusals and then the real upload, which shows that a
    // refusal leaves it able to start again.
    auto vm = makeVM();
    UploadStateLog log(*vm);
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        log.names.clear();
        c.script();
        vm->startProcess();
        ASSERT_TRUE(waitForState(log, {c.published, "uploadStart"}));
        EXPECT_EQ(log.names.front(), c.published);
        // A refusal comes before the first photo, so the stage stays at the beginning and the
        // retry is a full startProcess.
        EXPECT_EQ(vm->pageState, ImportPageState::opBegan);
        EXPECT_EQ(vm->sentImageIndex, 0);
        c.lift();
        // Work still pending is let out here, or a late state could land in the next case's log.
        time_.runUntilIdle();
    }
    EXPECT_EQ(storedJson(AITrainedFlowKeeper::Keys::avatarResults).size(), 1u)
        << "only the answer with a correlation id stored the record";
    EXPECT_EQ(vm->results.size(), 1u) << "every attempt reused one record";
    EXPECT_TRUE(service_->photos().empty());

    // A photo PUT that gets no answer: the same photo goes to the same URL on retry.
    dropPhotoUpload(1);
    // The index given to dropPhotoUpload counts from 0: the first photo gets through and the
    // second is dropped.
    log.names.clear();
    vm->startProcess();
    ASSERT_TRUE(waitForState(log, {"operationFailed", "imageUploadCompleted"}));
    EXPECT_EQ(log.names, (std::vector<std::string>{"uploadStart", "imageSent(1)", "operationFailed"}));
    // The count doubles as the index of the photo to send next, so uploadNextImage resumes with
    // the second photo.
    EXPECT_EQ(vm->sentImageIndex, 1);
    EXPECT_EQ(vm->pageState, ImportPageState::upload);

    // The marker answered 500: the retry at the marker's stage finishes.
    server_->clearFaults();
    platform_->failMarkerUpload();
    log.names.clear();
    vm->uploadNextImage();
    ASSERT_TRUE(waitForState(log, {"operationFailed", "imageUploadCompleted"}));
    // The third photo went up too, but as the last one it leads straight to the marker, and the
    // marker's failure is what gets published.
    EXPECT_EQ(log.names, (std::vector<std::string>{"imageSent(2)", "operationFailed"}));
    EXPECT_EQ(vm->pageState, ImportPageState::completeUrl);
    auto sent = service_->photos();
    // The server saw the first photo, the second whose answer was dropped, the second again and
    // the third, so entries 1 and 2 must match.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].second, sent[2].second) << "the second photo went again to the second URL";
    EXPECT_EQ(sent[1].first, sent[2].first);

    log.names.clear();
    // Only the marker is repeated; the log would show imageSent if photos went again.
    vm->uploadCompletedFile();
    ASSERT_TRUE(waitForState(log, {"operationFailed", "imageUploadCompleted"}));
    EXPECT_EQ(log.names, (std::vector<std::string>{"imageUploadCompleted"}));
    // The view model leaves the record in uploading even after success; moving it to creating is
    // the screen's task on imageUploadCompleted.
    EXPECT_EQ(vm->currentResult->state, ResultState::uploading) << "no failure changed the record";
}

TEST_F(UploadPipelineTest, ExpiredURLsAndMissingPhotosFailTheJob) {
    serveRemoteValues();
    holdJobs();
    setPath(VestiroPathType::faceSwapRoop, std::nullopt);
    pickSelfies(2);
    auto vm = makeVM();
    UploadStateLog log(*vm);
    // The very first photo gets no answer, which leaves a view model that holds its URLs and has
    // sent nothing.
    dropPhotoUpload(0);
    vm->startProcess();
    ASSERT_TRUE(waitForState(log, {"operationFailed"}));
    server_->clearFaults();
    // The URL has expired by the retry: a refused PUT is no success.
    platform_->advanceClock(std::chrono::hours(2));
    log.names.clear();
    vm->uploadNextImage();
    ASSERT_TRUE(waitForState(log, {"operationFailed", "imageSent(1)"}));
    EXPECT_EQ(log.names, std::vector<std::string>{"operationFailed"});
    EXPECT_EQ(vm->sentImageIndex, 0);

    // A picked photo that went away, and no photo at all.
    std::filesystem::remove_all(library_);
    auto gone = makeVM();
    UploadStateLog goneLog(*gone);
    // Borrowing the URLs lets this view model go straight to reading its photo, without asking the
    // platform for new ones.
    gone->uploadUrls = vm->uploadUrls;
    gone->uploadNextImage();
    ASSERT_TRUE(waitForState(goneLog, {"operationFailed"}, std::chrono::seconds(10)));
    // The list is present but empty. This failure is checked without a wait, so it has to be
    // published before uploadNextImage returns.
    gone->pickerResults = std::vector<photos::PhotoPickerResult>{};
    goneLog.names.clear();
    gone->uploadNextImage();
    EXPECT_EQ(goneLog.names, std::vector<std::string>{"operationFailed"});
}

TEST_F(UploadPipelineTest, AKnownModelGoesStraightToCreatingWithoutUploads) {
    serveRemoteValues();
    setPath(VestiroPathType::aiAvatar, "ai_avatar");
    pickSelfies(2);
    auto first = makeVM();
    UploadStateLog log(*first);
    first->startProcess();
    ASSERT_TRUE(waitForState(log, {"imageUploadCompleted", "operationFailed"}));
    ASSERT_EQ(log.last(), "imageUploadCompleted");
    auto model = first->currentResult->modelId;
    ASSERT_TRUE(model);
    // The second run relies on this model, so its training has to finish first.
    ASSERT_TRUE(platform_->waitForIdle(*first->currentResult->correlation, kServerWork)) << "the model is trained";

    // The model id travels through the shared keeper and is set before the second view model
    // starts.
    FaceSwapKeeper::shared().modelId = model;
    auto again = makeVM();
    UploadStateLog againLog(*again);
    // The path covers photos and markers alike, so an unchanged count rules out both.
    const auto putsBefore = requestsTo("/ai/storage.net", "PUT").size();
    again->startProcess();
    ASSERT_TRUE(waitForState(againLog, {"checkDirectCreating", "uploadStart", "operationFailed"}));
    EXPECT_EQ(againLog.names, std::vector<std::string>{"checkDirectCreating"});
    // Everything pending runs before the count, or a late PUT would go unnoticed.
    time_.runUntilIdle();
    EXPECT_EQ(requestsTo("/ai/storage.net", "PUT").size(), putsBefore) << "neither photos nor marker";
    EXPECT_EQ(again->currentResult->modelId, model);
}

TEST_F(UploadPipelineTest, AnAnswerForAScreenThatIsGoneChangesNothing) {
    serveRemoteValues();
    setPath(VestiroPathType::flux, "flux_dream");
    pickSelfies(1);
    // The delay leaves time to drop the view model between the request and its answer.
    platform_->delayReplies(std::chrono::milliseconds(300));
    auto vm = makeVM();
    vm->startProcess();
    std::weak_ptr<UploadPhotoVM> gone = vm;
    vm.reset();
    // The pending request must not own the view model, or the screen's work would go on after it
    // was closed.
    EXPECT_TRUE(gone.expired());
    // The request has to reach the server first; otherwise the test would pass without an answer
    // ever coming.
    ASSERT_TRUE(time_.runUntil([&] { return !requestsTo(kSignedUrlPath).empty(); }));
    // The slow answer arrives after the screen left: no record, no upload.
    ASSERT_TRUE(net::testing::transfersSettled(time_));
    EXPECT_EQ(stored(AITrainedFlowKeeper::Keys::avatarResults), "<missing>");
    EXPECT_TRUE(service_->photos().empty());
}
