/*
 * Pins down when subscribers hear of a value: at once, later, before or after it is stored, or not
 * at all. Values from the subjects arrive inside the call to send, so most tests send and then
 * look at a local vector; the two receiveOn tests must first run the main loop through the
 * fixture's manual time. Callbacks capture the test's locals by reference while subscriptions
 * stored in the fixture's bag outlast them, so nothing may be sent once a test body has ended.
 */
#include "rx/Rx.hpp"

#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <string>
#include <thread>
#include <vector>

using dispatch::DispatchQueue;

namespace {

struct RxTest : ::testing::Test {
    dispatch::testing::ManualTime time;
    // Declared after time and so destroyed before it: the subscriptions left here are cancelled
    // while the manual time still exists.
    rx::DisposeBag bag;
};

TEST_F(RxTest, PublishedDeliversTheNewValueBeforeStoringIt) {
    rx::Published<int> count{1};
    std::vector<std::pair<int, int>> seen; // (received, stored at that moment)
    // The callback takes the core's mutex again through count.value(). That works because values
    // are delivered after the lock is released; with a delivery under the lock this test would
    // hang.
    count.sink([&](const int& v) { seen.emplace_back(v, count.value()); }).store(bag);
    count = 2;
    count.set(3);
    EXPECT_EQ(count.value(), 3);
    // The second number lags by one assignment: 2 arrives while 1 is still stored, and 3 while 2
    // is. Only the first pair matches, because subscribing hands over the value already stored.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 2}}));
}

TEST_F(RxTest, CurrentValueSubjectStoresBeforeDeliveringAndFinishes) {
    rx::CurrentValueSubject<std::string> subject("a");
    std::vector<std::string> seen;
    bool finished = false;
    subject
        .sink([&] { finished = true; },
              [&](const std::string& v) { seen.push_back(v + "/" + subject.value()); })
        .store(bag);
    subject.send("b");
    subject.send(rx::Completion::finished);
    // After the completion, send returns before it stores or delivers, so "c" reaches nobody and
    // the subject keeps "b".
    subject.send("c");
    EXPECT_EQ(seen, (std::vector<std::string>{"a/a", "b/b"}));
    EXPECT_TRUE(finished);

    bool lateFinished = false;
    // Subscribing to a finished subject calls the completion at once and skips the stored value,
    // so the value callback must stay silent here.
    auto late = subject.sink([&] { lateFinished = true; }, [&](const std::string&) { ADD_FAILURE(); });
    EXPECT_TRUE(lateFinished);
}

TEST_F(RxTest, PassthroughDeliversOnlyLaterValuesAndStopsOnCancel) {
    rx::PassthroughSubject<rx::Void> tapped;
    int taps = 0;
    // Nobody is subscribed yet and a passthrough subject stores nothing, so this tap is lost and
    // the count starts with the next one.
    tapped.send();
    auto subscription = tapped.sink([&](const rx::Void&) { ++taps; });
    tapped.send();
    tapped.send();
    subscription.cancel();
    tapped.send();
    EXPECT_EQ(taps, 2);
}

TEST_F(RxTest, CancellingFromInsideACallbackAndDisposeBagLifetime) {
    rx::PassthroughSubject<int> subject;
    std::vector<int> a, b;
    // Declared ahead of the sink so that the callback can name it. A passthrough subject delivers
    // nothing while subscribing, so the assignment is done before the callback first runs.
    rx::AnyCancellable first;
    first = subject.sink([&](const int& v) {
        a.push_back(v);
        // Removes the slot from the core's list in the middle of a send. The send walks its own
        // copy of the list, which also keeps this slot alive until the callback returns, so the
        // second subscriber still gets 1.
        first.cancel();
    });
    {
        rx::DisposeBag scoped;
        subject.sink([&](const int& v) { b.push_back(v); }).store(scoped);
        subject.send(1);
        EXPECT_EQ(scoped.size(), 1u);
    }
    // Neither subscriber is left: the first cancelled itself, and the second went with the scoped
    // bag.
    subject.send(2);
    EXPECT_EQ(a, std::vector<int>{1});
    EXPECT_EQ(b, std::vector<int>{1});
}

TEST_F(RxTest, OperatorsChain) {
    rx::PassthroughSubject<int> numbers;
    std::vector<std::string> seen;
    numbers.filter([](int v) { return v >= 0; })
        .removeDuplicates()
        .map([](int v) { return v * 10; })
        .compactMap([](int v) -> std::optional<std::string> {
            // The values reach this step as 10, 20, 30, 20. Dropping 30 here leaves two 20s side
            // by side, since removeDuplicates ran earlier and saw 1, 2, 3, 2.
            if (v == 30)
                return std::nullopt;
            return std::to_string(v);
        })
        .sink([&](const std::string& s) { seen.push_back(s); })
        .store(bag);
    for (int v : {1, 1, -1, 1, 2, 3, 3, 2, 2})
        numbers.send(v);
    // -1 is filtered out before removeDuplicates, so the second 1 after it is still a duplicate.
    EXPECT_EQ(seen, (std::vector<std::string>{"10", "20", "20"}));
}

TEST_F(RxTest, RemoveDuplicatesOnAPublishedKeepsTheFirstValue) {
    rx::Published<bool> flag{false};
    std::vector<bool> seen;
    flag.removeDuplicates().sink([&](const bool& v) { seen.push_back(v); }).store(bag);
    // Equal to the value delivered on subscribing, so it is dropped: removeDuplicates compares
    // with what it last passed on, and that includes the initial value.
    flag = false;
    flag = true;
    flag = true;
    flag = false;
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
}

TEST_F(RxTest, ReceiveOnMainDeliversOnlyWhenTheLoopRuns) {
    rx::Published<int> value{0};
    std::vector<int> seen;
    value.receiveOn(DispatchQueue::main()).sink([&](const int& v) { seen.push_back(v); }).store(bag);
    value = 1;
    // Even the initial 0 is still waiting in the queue, not just the 1.
    EXPECT_TRUE(seen.empty());
    time.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));

    value = 2;
    bag.cancelAll(); // queued but not yet delivered: dropped
    time.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

TEST_F(RxTest, ReceiveOnMainFromABackgroundPublisher) {
    rx::PassthroughSubject<int> subject;
    std::vector<int> seen;
    bool allOnMain = true;
    subject.receiveOn(DispatchQueue::main())
        .sink([&](const int& v) {
            allOnMain = allOnMain && dispatch::isMainThread();
            seen.push_back(v);
        })
        .store(bag);
    std::thread([&] {
        for (int i = 0; i < 100; ++i)
            subject.send(i);
    }).join();
    // The thread has been joined, so all sends are over before the loop runs. The callback touches
    // seen only on the main thread and the vector needs no lock.
    EXPECT_TRUE(time.runUntil([&] { return seen.size() == 100; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
}

struct Model {
    int score = 0;
    rx::Published<std::string> title{"none"};
};

TEST_F(RxTest, WeakReceiversDropValuesOnceReleased) {
    rx::PassthroughSubject<int> subject;
    auto model = std::make_shared<Model>();
    std::vector<int> seen;
    // Subscribed first on purpose: slots are served in the order of subscribing, so score is
    // already 4 when the last sink adds it to the value, giving 4 + 4 = 8.
    subject.assign(&Model::score, std::weak_ptr<Model>(model)).store(bag);
    subject.map([](int v) { return std::to_string(v); })
        .assign(&Model::title, std::weak_ptr<Model>(model))
        .store(bag);
    subject.sink(std::weak_ptr<Model>(model), [&](Model& m, const int& v) { seen.push_back(v + m.score); })
        .store(bag);
    subject.send(4);
    EXPECT_EQ(model->score, 4);
    EXPECT_EQ(model->title.value(), "4");
    EXPECT_EQ(seen, std::vector<int>{8});

    std::weak_ptr<Model> weak = model;
    model.reset();
    EXPECT_TRUE(weak.expired()); // the subscriptions did not keep it alive
    subject.send(5);
    EXPECT_EQ(seen, std::vector<int>{8});
}

TEST_F(RxTest, FutureDeliversItsOneResultToEverySubscriber) {
    rx::Future<std::expected<int, std::string>>::Promise promise;
    rx::Future<std::expected<int, std::string>> future([&](auto p) { promise = p; });
    std::vector<int> seen;
    int finished = 0;
    auto early = future.sink([&] { ++finished; }, [&](const auto& r) { seen.push_back(r.value()); });
    EXPECT_TRUE(seen.empty());
    promise(21);
    // A future settles once; this second result is dropped, and the late subscriber still gets 21,
    // which it doubles to 42.
    promise(std::unexpected("ignored"));
    auto late = future.sink([&] { ++finished; }, [&](const auto& r) { seen.push_back(r.value() * 2); });
    EXPECT_EQ(seen, (std::vector<int>{21, 42}));
    EXPECT_EQ(finished, 2);

    rx::Future<std::expected<int, std::string>> failing([](auto p) { p(std::unexpected("boom")); });
    std::string error;
    // A failure comes through the value callback as an std::expected holding the error, not
    // through a separate error path.
    failing.sink([&](const auto& r) { error = r.error(); }).store(bag);
    EXPECT_EQ(error, "boom");
}

TEST_F(RxTest, FlatMapForwardsInnerResultsInTheOrderTheyFinish) {
    rx::PassthroughSubject<int> requests;
    std::vector<std::shared_ptr<rx::Future<int>::Promise>> pending;
    std::vector<int> results;
    bool finished = false;
    requests
        .flatMap([&](int v) {
            // Shared between the test and the future's closure, so the promise stays at one
            // address while the pending vector grows.
            auto slot = std::make_shared<rx::Future<int>::Promise>();
            pending.push_back(slot);
            return rx::Future<int>([slot](auto p) { *slot = p; }).eraseToAnyPublisher();
        })
        .sink([&] { finished = true; }, [&](const int& v) { results.push_back(v); })
        .store(bag);
    requests.send(1);
    requests.send(2);
    (*pending[1])(20);
    requests.send(rx::Completion::finished);
    // The outer publisher has completed but the first inner future is still open, so completion
    // waits for it. Once that future delivers 10, the merged stream finishes.
    EXPECT_FALSE(finished);
    (*pending[0])(10);
    EXPECT_EQ(results, (std::vector<int>{20, 10}));
    EXPECT_TRUE(finished);
}

TEST_F(RxTest, SubscribingSendingAndCancellingFromManyThreads) {
    rx::PassthroughSubject<int> subject;
    // Atomic because callbacks run on whichever thread sends, so four of them may add at the same
    // time.
    std::atomic<long> total{0};
    auto steady = subject.sink([&](const int& v) { total += v; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Changes the subscriber list while other threads are sending. The steady
                // subscriber must miss nothing and hear nothing twice: 4 threads times 500 sends
                // of 1 make 2000.
                auto transient = subject.sink([](const int&) {});
                subject.send(1);
                transient.cancel();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(total, 2000);
}

TEST_F(RxTest, ASubjectGoneLetsItsSubscribersGo) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> weak = held;
    rx::AnyCancellable subscription;
    {
        rx::PassthroughSubject<int> subject;
        subscription = subject.sink([held](const int&) {});
        // Leaves the copy captured by the callback as the sole owner, so the weak pointer shows
        // exactly when the callback is destroyed.
        held.reset();
        EXPECT_FALSE(weak.expired());
    }
    // The subscription object still exists and was never cancelled. The subject's destructor
    // empties the slot list, and the cancellable holds only weak references to the slot.
    EXPECT_TRUE(weak.expired());
}

} // namespace
