#pragma once

#include "dispatch/DispatchQueue.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace core {

using UserInfo = nlohmann::json;

struct Notification {
    std::string name;
    const void* object = nullptr; // the sender, compared by address
    UserInfo userInfo;
};

// Names a registration for removeObserver; empty when default-made.
class ObserverToken {
public:
    ObserverToken() = default;
    explicit operator bool() const { return id_ != 0; }
    friend bool operator==(const ObserverToken&, const ObserverToken&) = default;

private:
    friend class NotificationCenter;
    explicit ObserverToken(std::uint64_t id) : id_(id) {}
    std::uint64_t id_ = 0;
};

// A notification centre: post() calls every matching observer synchronously on
// the posting thread, in the order they were added. Safe from several threads;
// an observer removed during a post (even from inside a callback) is not called
// afterwards.
class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // Observes `name` ("" for every name) from `object` (nullptr for any
    // sender). `owner`, when given, lets removeObserver(owner) drop all of the
    // owner's registrations at once.
    ObserverToken addObserver(std::string_view name, const void* object, Block block,
                              const void* owner = nullptr);
    // The same, with the block run on `queue`: at once when the post happens
    // on that queue, otherwise asynchronously on it.
    ObserverToken addObserver(std::string_view name, const void* object, dispatch::DispatchQueue queue,
                              Block block, const void* owner = nullptr);

    void removeObserver(const ObserverToken& token);
    // Every registration made for `owner`.
    void removeObserver(const void* owner);
    // The owner's registrations for `name` (and `object`, when given).
    void removeObserver(const void* owner, std::string_view name, const void* object = nullptr);

    void post(std::string_view name, const void* object = nullptr, UserInfo userInfo = nullptr);
    void post(const Notification& notification);

private:
    ObserverToken add(std::string_view name, const void* object, std::optional<dispatch::DispatchQueue> queue,
                      Block block, const void* owner);
    struct State;
    std::shared_ptr<State> state_;
};

// The application's lifecycle notifications.
inline constexpr std::string_view UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr std::string_view UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr std::string_view UIApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr std::string_view UIApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";

// The application's state, moved by the application (and by tests) through
// these calls, each posting its notifications on the default centre on the
// main thread (hopping there when called elsewhere). A call that would not
// change the state posts nothing.
namespace lifecycle {

enum class ApplicationState { active, inactive, background };

ApplicationState applicationState();

// active -> inactive: "UIApplicationWillResignActiveNotification".
void resignActive();
// -> background: resigns active first when active, then
// "UIApplicationDidEnterBackgroundNotification".
void enterBackground();
// background -> inactive: "UIApplicationWillEnterForegroundNotification", then,
// when `thenBecomeActive`, becomeActive().
void enterForeground(bool thenBecomeActive = true);
// inactive -> active: "UIApplicationDidBecomeActiveNotification".
void becomeActive();

// Sets the state without posting anything (start-up, tests).
void setApplicationState(ApplicationState state);

} // namespace lifecycle

} // namespace core
