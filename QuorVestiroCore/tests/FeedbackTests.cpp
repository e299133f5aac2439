/*
 * Exercises the feedback form on two levels. The text rules and the JSON record are called
 * directly, without a screen, and the remaining tests present a form and operate it through the UI
 * driver. The fixture points the process-wide service hosts at a local server, so a send travels
 * from the button over HTTP into a registered feedback service, whose log the tests read back. Two
 * clocks are involved: real waiting for the network, and advancing the driver for animations and
 * timed changes of view. A test must therefore wait for the sent state before it advances through
 * the thanks and the closing.
 */
#include "ScreenFixture.hpp"

#include "QuorVestiroCore/Feedback/FeedbackVC.hpp"
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"

#include "devserver/services/FeedbackService.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/TextView.hpp"

#include <nlohmann/json.hpp>
#include "ui/testing/ScreenshotAssertions.hpp"

using namespace QuorVestiroCore;
using namespace QuorVestiroCore::testing;

// The verdict depends on both the text already there and the new input. On an empty text, input
// made of blanks alone is refused, while one other character carries its blanks along, as in "  a
// \n". Once "x" stands there, a lone space or line feed is taken.
TEST(FeedbackRules, OnlyTextThatIsMoreThanBlanksStartsTheMessage) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"", " ", false},   {"", "\t", false},    {"", "\n", false},   {"", "\r\n", false},
        {"", "a", true},    {"", "  a \n", true}, {"x", " ", true},    {"x", "\n", true},
    };
    for (const auto& [current, typed, taken] : cases)
        EXPECT_EQ(FeedbackVC::acceptsChange(current, typed), taken) << "'" << current << "' + '" << typed << "'";
}

// Blanks are left out of the count and the rest is counted in characters as a reader sees them,
// not in bytes or code points. "äöü€x" is ten bytes in UTF-8 and counts 5; the family is seven
// code points, four people and three joiners, and counts 1.
TEST(FeedbackRules, FiveCharactersBesidesSpacesAndLineFeedsMakeAMessage) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"abcd", 4}, {"abcde", 5}, {"ab cd", 4}, {"  a b c d e  ", 5}, {"ab\ncd\ne", 5}, {"\tab\t", 2}, {"äöü€x", 5},
        // Characters as a person sees them: a family of four, flags and accents by combining marks.
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1},
        {"\U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5", 2},
        {"e\u0301e\u0301e\u0301e\u0301", 4},
    };
    for (const auto& [text, count] : cases)
        EXPECT_EQ(FeedbackVC::countedCharacters(text), count) << text;
}

// Each identifier has its own letter, and an unset one leaves no trace. The opening dashes come
// with A and the closing ones with H, so a message with A alone ends without dashes and one with H
// alone has none before it.
TEST(FeedbackRules, TheMessageCarriesTheIdentifiersThatAreSet) {
    using O = std::optional<std::string>;
    EXPECT_EQ(FeedbackVC::composeMessage("Nice", O("u-1"), {}, {}, {}), "Nice ------ A: u-1");
    EXPECT_EQ(FeedbackVC::composeMessage("Nice", {}, {}, {}, O("m-9")), "Nice  H: m-9 ------");
    EXPECT_EQ(FeedbackVC::composeMessage("Nice", O("u-1"), O("p-2"), O("v-3"), O("m-9")),
              "Nice ------ A: u-1  D: p-2  F: v-3  H: m-9 ------");
    EXPECT_EQ(FeedbackVC::composeMessage("Nice", {}, {}, {}, {}), "Nice");
}

// Optional fields that are unset are left out of the JSON instead of being written as null. The
// platform value is not set here, so it comes from the record's own default. The key is spelled
// "paltform" on the wire, and both encoding and decoding depend on that spelling.
TEST(FeedbackRules, TheRecordWritesOnlyItsEightKeysAndNeedsThreeOfThem) {
    FeedbackParams params;
    params.device = "x86_64";
    params.osVersion = "6.1";
    auto written = core::JSONEncoder{}.encodeToJson(params);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->dump(), R"({"device":"x86_64","osVersion":"6.1","paltform":"ios"})");
    params.text = "t";
    params.timeStamp = "2026-12-14T03:00:00Z";
    params.language = "en";
    params.package = "com.pictora.app";
    params.appVersion = "2.1";
    written = core::JSONEncoder{}.encodeToJson(params);
    // The three keys written before plus the five fields set since make eight.
    EXPECT_EQ(written->size(), 8u);
    EXPECT_EQ(core::JSONDecoder{}.decode<FeedbackParams>(written->dump()), params);
    // Decoding fails because osVersion is absent, although the other two required keys are there.
    EXPECT_FALSE(core::JSONDecoder{}.decode<FeedbackParams>(R"({"paltform":"ios","device":"d"})"));
}

namespace {

class FeedbackTest : public ScreenCoreTest {
protected:
    // The hosts are saved before the feedback address is changed, so the saved copy still holds
    // the earlier value.
    FeedbackTest() {
        feedback_ = std::make_shared<devserver::FeedbackService>();
        server_->registerService(feedback_);
        auto hosts = AIServiceHosts::current();
        saved_ = hosts;
        hosts.feedbackURL = serverAddress();
        AIServiceHosts::setCurrent(hosts);
    }
    // The hosts are shared by the whole process, so without this later tests would keep sending to
    // this fixture's server. It also runs when a test stops early at a failed assertion.
    ~FeedbackTest() override { AIServiceHosts::setCurrent(saved_); }

    // Opens the form through the public entry point on a host that the fixture keeps, so tests can
    // later ask the host whether the form is still presented. A missing form is reported here but
    // still returned as null, which is why callers assert on it before use.
    std::shared_ptr<FeedbackVC> openForm(std::optional<std::string> modelId = std::nullopt) {
        auto host = std::make_shared<ui::ViewController>();
        host_ = host;
        driver.show(host);
        QuorVestiroCore::QuorVestiroCore::shared().showFeedback(host, std::move(modelId));
        driver.advance(1);
        auto form = std::dynamic_pointer_cast<FeedbackVC>(host->presentedViewController());
        EXPECT_NE(form, nullptr);
        return form;
    }
    std::shared_ptr<ui::TextView> text(FeedbackVC& form) { return form.textView.lock(); }
    std::shared_ptr<VestiroQuorButton> send(FeedbackVC& form) { return form.btnSend.lock(); }
    // Taps only when the field is not yet being edited, since beginning to edit is what clears the
    // placeholder. A failed assertion leaves this helper but not the calling test.
    void type(FeedbackVC& form, const std::string& typed) {
        if (!text(form)->isEditing()) {
            ASSERT_TRUE(driver.tap(*text(form)));
        }
        driver.typeText(typed);
    }
    // True means that the send has ended, not that it succeeded; callers check the error label or
    // the state for that. A tap that misses or a wait that runs out gives false.
    bool sendAndSettle(FeedbackVC& form) {
        if (!driver.tap(*send(form)))
            return false;
        return waitFor([&] { return !form.isSending(); });
    }
    std::vector<devserver::Request> feedbackRequests() const {
        std::vector<devserver::Request> out;
        for (auto& request : server_->requests())
            if (request.path == "/feedback")
                out.push_back(request);
        return out;
    }
    // The view model's state is held by its base type. Any other kind of state makes the cast null
    // and counts as not sent.
    static bool sent(FeedbackVC& form) {
        auto* state = dynamic_cast<const EnumViewState<FeedbackViewState>*>(form.viewModel()->state.value().get());
        return state && state->value == FeedbackViewState::feedbackSent;
    }
    bool errorShown(FeedbackVC& form) { return ui::testing::Driver::isVisible(*form.lblSendError.lock()); }

    std::shared_ptr<devserver::FeedbackService> feedback_;
    std::shared_ptr<ui::ViewController> host_;
    AIServiceHosts saved_;
};

} // namespace

// Follows one form through typing, leaving the field and returning to it. The placeholder is the
// field's real text, so the form has to tell it apart from a message.
TEST_F(FeedbackTest, TypingFollowsTheInputRulesAndTheCounterEnablesSending) {
    auto form = openForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(text(*form)->text(), "Please type here");
    EXPECT_FALSE(send(*form)->isEnabled());

    // Beginning to edit clears the placeholder; blanks cannot start a message.
    ASSERT_TRUE(driver.tap(*text(*form)));
    EXPECT_EQ(text(*form)->text(), "");
    driver.typeText(" ");
    driver.pressKey(ui::KeyCode::returnKey);
    EXPECT_EQ(text(*form)->text(), "");
    driver.typeText("ab c");
    EXPECT_EQ(text(*form)->text(), "ab c");
    // A space is accepted now that the text has begun, but it adds nothing to the count: "ab c" is
    // 3, the space keeps it at 3, "d" makes 4 and "e" makes 5, which enables the button.
    driver.typeText(" ");
    driver.typeText("d");
    EXPECT_FALSE(send(*form)->isEnabled()) << "four letters apart are four";
    driver.typeText("e");
    EXPECT_TRUE(send(*form)->isEnabled());
    EXPECT_EQ(send(*form)->backgroundColor(), ui::namedColor("VestiroMainColor"));
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-feedback-typing.png")));

    // Emptied and left, the placeholder comes back in its colour; tapping
    // send then sends nothing.
    text(*form)->setText("");
    text(*form)->resignFirstResponder();
    EXPECT_EQ(text(*form)->text(), "Please type here");
    EXPECT_EQ(text(*form)->textColor(), *ui::namedColor("VestiroFeedbackTextColor"));
    // Calling the handler directly bypasses the button's enabled state. The placeholder has
    // fourteen countable letters, so length alone would not stop it from being sent.
    form->btnSendTapped();
    EXPECT_FALSE(form->isSending());
    EXPECT_FALSE(ProgressOverlay::isShown(form->view()));

    // A family emoji is one character, however many code points make it.
    ASSERT_TRUE(driver.tap(*text(*form)));
    driver.typeText("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    EXPECT_FALSE(send(*form)->isEnabled());
}

TEST_F(FeedbackTest, ASentMessageReachesTheEndpointThenTheThanksShowAndTheFormCloses) {
    // Set in the shared session before the form opens; it comes back as the D part of the message
    // below.
    VestiroSessionKeeper::shared().pCorrelationId.set("p-42");
    auto form = openForm("model-7");
    ASSERT_NE(form, nullptr);
    type(*form, "The faces look great");
    ASSERT_TRUE(driver.tap(*send(*form)));
    EXPECT_TRUE(ProgressOverlay::isShown(form->view()));
    EXPECT_FALSE(text(*form)->isEditing());
    // The server having the message and the form knowing it are separate moments, so this wait is
    // for the first and the wait on the sent state further down is for the second.
    ASSERT_TRUE(waitFor([&] { return !feedback_->received().empty(); }));

    auto entry = nlohmann::json::parse(feedback_->received().front());
    EXPECT_EQ(entry["mailSubject"], "Vestiro iOS FEEDBACK");
    const auto& fields = entry["fields"];
    EXPECT_EQ(fields["text"], std::string("The faces look great ------ A: ") + kUserId + "  D: p-42  H: model-7 ------");
    EXPECT_EQ(fields["paltform"], "ios");
    EXPECT_EQ(fields["appVersion"], "2.14.3");
    EXPECT_EQ(fields["package"], "com.pictora.app");
    EXPECT_EQ(fields["language"], "en");
    EXPECT_TRUE(core::Date::fromISO8601(fields["timeStamp"].get<std::string>()));
    EXPECT_EQ(fields.size(), 8u);
    const auto request = feedbackRequests().back();
    EXPECT_EQ(request.headers.get("Accept"), "application/json");

    ASSERT_TRUE(waitFor([&] { return sent(*form); }));
    // The thanks appear about two seconds after the sent state: not yet at 1.9, but there at 2.1.
    // Another 3.5 seconds cover the closing.
    driver.advance(1.9);
    EXPECT_FALSE(ui::testing::Driver::isVisible(*form->viewResult.lock()));
    driver.advance(0.2);
    EXPECT_TRUE(ui::testing::Driver::isVisible(*form->viewResult.lock()));
    EXPECT_FALSE(ui::testing::Driver::isVisible(*form->viewFeedback.lock()));
    EXPECT_FALSE(ProgressOverlay::isShown(form->view()));
    driver.advance(3.5);
    EXPECT_EQ(host_->presentedViewController(), nullptr);
}

// Success is judged by the status alone: the 201 fails even though its body says success. The same
// form goes through every outcome with text typed once, so each round also proves that the
// previous failure left it usable.
TEST_F(FeedbackTest, AnyAnswerBut200KeepsTheFormAndItsTextForAnotherTry) {
    auto form = openForm();
    ASSERT_NE(form, nullptr);
    type(*form, "Please add more styles");
    const std::pair<const char*, devserver::Fault> outcomes[] = {
        {"201", devserver::Fault::respond(201, R"({"success": true})")},
        {"500", devserver::Fault::respond(500, R"({"error": "down"})")},
        // A connection that dies under a reused request is tried once more by
        // the network layer: every attempt is dropped.
        {"dropped", devserver::Fault::drop().always()},
    };
    for (const auto& [name, fault] : outcomes) {
        server_->addFault("POST", "/feedback", fault);
        ASSERT_TRUE(sendAndSettle(*form)) << name;
        EXPECT_TRUE(errorShown(*form)) << name;
        EXPECT_FALSE(ProgressOverlay::isShown(form->view())) << name;
        EXPECT_EQ(text(*form)->text(), "Please add more styles") << name;
        EXPECT_TRUE(ui::testing::Driver::isVisible(*form->viewFeedback.lock())) << name;
        // Longer than the 5.6 seconds in which a successful send shows its thanks and closes, so a
        // form wrongly treated as sent would be gone by now.
        driver.advance(6);
        EXPECT_EQ(host_->presentedViewController(), form) << name << ": the form stays";
        // The dropped connection is set to repeat, so unless it is cleared it would also hit the
        // retry after the loop.
        server_->clearFaults();
    }
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-feedback-failed.png")));
    EXPECT_TRUE(feedback_->received().empty());

    // The next try goes through.
    ASSERT_TRUE(driver.tap(*send(*form)));
    EXPECT_FALSE(errorShown(*form));
    ASSERT_TRUE(waitFor([&] { return feedback_->received().size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return sent(*form); }));
    driver.advance(2.1);
    EXPECT_TRUE(ui::testing::Driver::isVisible(*form->viewResult.lock()));
}

TEST_F(FeedbackTest, ATapOnSendWhileASendRunsSendsNothingMore) {
    auto form = openForm();
    ASSERT_NE(form, nullptr);
    type(*form, "Slow but sure");
    // The delay keeps the first send in flight while the handler is called twice more, directly,
    // so that it is the form's own guard that is tested.
    server_->addFault("POST", "/feedback", devserver::Fault::delayBy(std::chrono::milliseconds(400)));
    ASSERT_TRUE(driver.tap(*send(*form)));
    EXPECT_TRUE(form->isSending());
    form->btnSendTapped();
    form->btnSendTapped();
    ASSERT_TRUE(waitFor([&] { return sent(*form); }));
    driver.advance(2.5);
    EXPECT_EQ(feedback_->received().size(), 1u);
    EXPECT_EQ(feedbackRequests().size(), 1u);
}

TEST_F(FeedbackTest, ClosingSendsNothing) {
    auto form = openForm();
    ASSERT_NE(form, nullptr);
    type(*form, "Never mind this");
    ASSERT_TRUE(driver.tap(*form->btnClose.lock()));
    driver.advance(1);
    EXPECT_EQ(host_->presentedViewController(), nullptr);
    // Checks the server's request log and not just the service, so even a request that failed on
    // its way would show.
    EXPECT_TRUE(feedbackRequests().empty());
}

TEST_F(FeedbackTest, TheDescriptionNamesTheConfiguredProduct) {
    VestiroConfig config;
    config.app_title = "Pictora";
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(config);
    auto form = openForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->lblFeedbackDescription.lock()->text(), "Share your feedback and suggestions about Pictora");
}
