/*
 * Drives a push token store against a fake document store and a test clock. The user id and token
 * go in through the setters, the resulting setData call is recorded, and the test answers it by
 * hand. A successful answer dates the write, and that date decides whether unchanged values are
 * written again. The tests move the date back to act out the passing of days.
 */
#include "AnalyticsFixture.hpp"

#include "QuorAnalytics/Push/PushTokenStore.hpp"

#include "core/testing/ScopedTimeZone.hpp"

using namespace QuorAnalytics;
using namespace QuorAnalytics::testing;

class PushTokenStoreTest : public AnalyticsTest {
protected:
    PushTokenStoreTest() : store_(std::make_shared<PushTokenStore>()) {}

    std::size_t writes() { return calls().calls("documentStore", "setData").size(); }
    // Answers a waiting write, then runs the queued work so that the date is settled before the
    // caller looks at it. A failed ASSERT here ends this helper but not the test that called it.
    void answer(std::optional<services::ServiceError> error = std::nullopt) {
        ASSERT_TRUE(services_->documentStore->respond(std::move(error)));
        time_.runUntilIdle();
    }

    std::shared_ptr<PushTokenStore> store_;
};

TEST_F(PushTokenStoreTest, WritesOnlyOnceBothValuesAreKnown) {
    store_->setToken("token-1");
    EXPECT_EQ(store_->token.get(), "token-1");
    EXPECT_EQ(writes(), 0u);
    store_->setUserId("user-1");
    ASSERT_EQ(writes(), 1u);
    auto write = calls().calls("documentStore", "setData")[0].args;
    EXPECT_EQ(write["collection"], "fcmTokens");
    EXPECT_EQ(write["document"], "user-1");
    EXPECT_EQ(write["fields"], (core::Json{{"pushToken", "token-1"}, {"timestamp", {{".sv", "timestamp"}}}}));
    // The date belongs to the answer, not to the request: it stays empty while the write is under
    // way.
    EXPECT_FALSE(store_->tokenUpdateDate.get());
    answer();
    EXPECT_EQ(store_->tokenUpdateDate.get(), core::Date::now());
}

TEST_F(PushTokenStoreTest, UnchangedValuesRewriteOnlyAfterSevenDays) {
    store_->setUserId("user-1");
    store_->setToken("token-1");
    answer();
    ASSERT_EQ(writes(), 1u);
    // Whole days count, and more than seven are needed: 7.99 days make 7 whole days and are not
    // due, 8 are. The due case has to stay last, because the check after the loop needs the date
    // left by its successful writes.
    const std::pair<double, bool> cases[] = {{3, false}, {7, false}, {7.99, false}, {8, true}};
    for (auto [days, due] : cases) {
        store_->tokenUpdateDate = core::Date::now().addingTimeInterval(-days * 86'400);
        EXPECT_EQ(store_->isRefreshDue(), due) << days;
        auto before = writes();
        // Both setters run before an answer arrives, so the old date still stands for the second
        // one and a due refresh writes twice.
        store_->setToken("token-1");
        store_->setUserId("user-1");
        EXPECT_EQ(writes() - before, due ? 2u : 0u) << days;
        // Answers until respond() finds nothing waiting, so that no write is carried over into the
        // next case.
        while (services_->documentStore->respond())
            ;
        time_.runUntilIdle();
    }
    EXPECT_EQ(store_->tokenUpdateDate.get(), core::Date::now()) << "the successful refresh is dated now";
}

TEST_F(PushTokenStoreTest, ChangesWriteAtOnceAndFailuresWriteAgain) {
    store_->setUserId("user-1");
    store_->setToken("token-1");
    answer();
    store_->setToken("token-2");
    EXPECT_EQ(writes(), 2u) << "a new token writes whatever the date";
    answer(services::ServiceError{"documentStore", 503, "unavailable"});
    auto failedAt = store_->tokenUpdateDate.get();
    time_.advance(60);
    EXPECT_EQ(store_->tokenUpdateDate.get(), failedAt) << "a failed write leaves the date";

    store_->setUserId("user-2");
    ASSERT_EQ(writes(), 3u);
    EXPECT_EQ(calls().calls("documentStore", "setData")[2].args["document"], "user-2");
    answer();
    store_->tokenUpdateDate = std::nullopt;
    EXPECT_TRUE(store_->isRefreshDue());
    store_->setUserId("user-2");
    EXPECT_EQ(writes(), 4u) << "no successful write yet: every call writes";
}

TEST_F(PushTokenStoreTest, AStoreThatIsGoneIgnoresTheAnswer) {
    store_->setUserId("user-1");
    store_->setToken("token-1");
    // Drops the fixture's reference while the write is still unanswered. The date is then looked
    // up in the defaults, since the store can no longer be asked.
    store_.reset();
    answer();
    EXPECT_FALSE(core::UserDefaults::standard().value("fcmTokenUpdateDate"));
}

using core::testing::ScopedTimeZone;

// The test clock reads 2023-11-14 22:13:20 UTC; both zones change their clocks
// on Sunday 2023-11-12, five hours behind UTC in winter time.
TEST_F(PushTokenStoreTest, TheWeekIsCountedInCalendarDaysAcrossADaylightSavingChange) {
    store_->setUserId("user-1");
    store_->setToken("token-1");
    answer();
    const double hour = 3'600;
    // In the first zone the wall clock reads 18:13:20 now, four hours behind UTC. 191 hours ago it
    // was five hours behind and also read 18:13:20, which makes eight full days; 190.5 hours ago
    // it read 18:43:20, half an hour too late.
    struct Case {
        const char* zone;
        double hoursAgo;
        bool due;
        const char* why;
    } cases[] = {
        // Clocks go forward: eight calendar days are 191 hours.
        {"XST5XDT,M11.2.0,M3.2.0", 191, true, "eight days at the same wall-clock time, one of them 23 hours"},
        {"XST5XDT,M11.2.0,M3.2.0", 190.5, false, "half an hour short of eight days on the wall clock"},
        // Clocks go back: eight calendar days are 193 hours.
        {"XST5XDT,M3.2.0,M11.2.0", 192.5, false, "over 192 hours, yet the wall clock is short of eight days"},
        {"XST5XDT,M3.2.0,M11.2.0", 193, true, "eight days at the same wall-clock time, one of them 25 hours"},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        store_->tokenUpdateDate = core::Date::now().addingTimeInterval(-c.hoursAgo * hour);
        EXPECT_EQ(store_->isRefreshDue(), c.due) << c.zone << ": " << c.why;
        auto before = writes();
        store_->setToken("token-1");
        EXPECT_EQ(writes() - before, c.due ? 1u : 0u) << c.why;
        while (services_->documentStore->respond())
            ;
        time_.runUntilIdle();
    }
}
