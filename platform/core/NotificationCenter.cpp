/*
 * Delivers named notifications to registered blocks and drives the application's lifecycle state
 * with them. Registrations sit in one mutex-guarded list; a post copies the matching ones under
 * the lock and runs their blocks after releasing it, directly or through the registration's queue.
 * Removal also sets a flag on the registration, which stops deliveries already copied or queued
 * but not yet started. The lifecycle transitions run on the main thread and change the state
 * before posting, so observers read the new one.
 */
#include "core/NotificationCenter.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace core {

namespace {

// Shared by the list, posts in progress and queued tasks, so it can outlive its removal. Fields
// other than removed are set before it joins the list and then left alone, so blocks can be read
// without the lock.
struct Registration {
    std::uint64_t id = 0;
    std::string name;
    const void* object = nullptr;
    const void* owner = nullptr;
    std::optional<dispatch::DispatchQueue> queue;
    NotificationCenter::Block block;
    std::atomic<bool> removed{false};

    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (object == nullptr || object == n.object);
    }
};

} // namespace

struct NotificationCenter::State {
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::vector<std::shared_ptr<Registration>> registrations;

    template <class Pred> void removeIf(Pred pred) {
        // Declared before the lock so it is destroyed after the unlock: freeing a block can run
        // destructors of its captures, and one calling back into this centre would otherwise meet
        // the held mutex.
        std::vector<std::shared_ptr<Registration>> dropped;
        std::lock_guard lock(mutex);
        std::erase_if(registrations, [&](const std::shared_ptr<Registration>& r) {
            if (!pred(*r))
                return false;
            r->removed = true;
            dropped.push_back(r);
            return true;
        });
    }
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never deleted, so it can still be used while static objects are destroyed at exit.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

ObserverToken NotificationCenter::addObserver(std::string_view name, const void* object, Block block,
                                              const void* owner) {
    return add(name, object, std::nullopt, std::move(block), owner);
}

ObserverToken NotificationCenter::addObserver(std::string_view name, const void* object,
                                              dispatch::DispatchQueue queue, Block block, const void* owner) {
    return add(name, object, std::move(queue), std::move(block), owner);
}

ObserverToken NotificationCenter::add(std::string_view name, const void* object,
                                      std::optional<dispatch::DispatchQueue> queue, Block block,
                                      const void* owner) {
    auto r = std::make_shared<Registration>();
    r->name = name;
    r->object = object;
    r->owner = owner;
    r->queue = std::move(queue);
    r->block = std::move(block);
    std::lock_guard lock(state_->mutex);
    // Ids start at 1 because 0 marks an empty token.
    r->id = state_->nextId++;
    state_->registrations.push_back(std::move(r));
    return ObserverToken(state_->registrations.back()->id);
}

void NotificationCenter::removeObserver(const ObserverToken& token) {
    if (token)
        state_->removeIf([&](const Registration& r) { return r.id == token.id_; });
}

// A null owner is ignored because registrations made without an owner hold null too, and matching
// it would drop them all.
void NotificationCenter::removeObserver(const void* owner) {
    if (owner)
        state_->removeIf([&](const Registration& r) { return r.owner == owner; });
}

// The object is compared exactly, so a registration for any sender stays when a particular object
// is given.
void NotificationCenter::removeObserver(const void* owner, std::string_view name, const void* object) {
    if (!owner)
        return;
    state_->removeIf([&](const Registration& r) {
        return r.owner == owner && (name.empty() || r.name == name) &&
               (object == nullptr || r.object == object);
    });
}

void NotificationCenter::post(std::string_view name, const void* object, UserInfo userInfo) {
    post(Notification{std::string(name), object, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
        // Working from a copy lets blocks add, remove or post without deadlock; an observer added
        // by one misses the current notification.
        std::lock_guard lock(state_->mutex);
        for (const auto& r : state_->registrations)
            if (r->matches(notification))
                targets.push_back(r);
    }
    for (const auto& r : targets) {
        if (r->removed)
            continue;
        if (!r->queue || r->queue->isCurrent()) {
            if (r->block)
                r->block(notification);
        } else {
            // The task holds its own copies because the post may have returned before it runs, and
            // it checks the flag again for a removal made meanwhile.
            r->queue->async([r, notification] {
                if (!r->removed && r->block)
                    r->block(notification);
            });
        }
    }
}

namespace lifecycle {

namespace {
std::atomic<ApplicationState> state{ApplicationState::active};

void onMain(dispatch::Task task) {
    if (dispatch::isMainThread())
        task();
    else
        dispatch::DispatchQueue::main().async(std::move(task));
}

void postLifecycle(std::string_view name) {
    NotificationCenter::defaultCenter().post(name);
}

void resignActiveOnMain() {
    if (state != ApplicationState::active)
        return;
    state = ApplicationState::inactive;
    postLifecycle(UIApplicationWillResignActiveNotification);
}

void becomeActiveOnMain() {
    if (state != ApplicationState::inactive)
        return;
    state = ApplicationState::active;
    postLifecycle(UIApplicationDidBecomeActiveNotification);
}
} // namespace

ApplicationState applicationState() {
    return state;
}

void setApplicationState(ApplicationState s) {
    state = s;
}

void resignActive() {
    onMain(resignActiveOnMain);
}

void becomeActive() {
    onMain(becomeActiveOnMain);
}

void enterBackground() {
    onMain([] {
        resignActiveOnMain();
        // An observer of the resign notification may itself have entered the background; this
        // check keeps the second notification from being posted twice.
        if (state == ApplicationState::background)
            return;
        state = ApplicationState::background;
        postLifecycle(UIApplicationDidEnterBackgroundNotification);
    });
}

void enterForeground(bool thenBecomeActive) {
    onMain([thenBecomeActive] {
        if (state == ApplicationState::background) {
            state = ApplicationState::inactive;
            postLifecycle(UIApplicationWillEnterForegroundNotification);
        }
        // Also applies when the state was already inactive, which then becomes active without a
        // foreground notification.
        if (thenBecomeActive)
            becomeActiveOnMain();
    });
}

} // namespace lifecycle

} // namespace core
