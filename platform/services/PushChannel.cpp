/*
 * Keeps a WebSocket open to a push server, registers the device over it and hands tokens and
 * messages to the caller's handlers on the main queue. registerDevice() or a new address leads to
 * connect(); the open socket sends a register message, and the server's "registered" answer brings
 * the token. A lost connection is retried with growing delays until disconnect(). Each connection
 * has a generation number, and callbacks or retries with an older number are ignored. The mutex
 * guards all changing state and is released before handlers or socket calls run.
 */
#include "services/PushChannel.hpp"

#include "services/ServiceLog.hpp"

#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "net/WebSocketTask.hpp"

#include <algorithm>
#include <mutex>

namespace services {

namespace {

constexpr std::string_view kLog = "pushChannel";
constexpr double kFirstRetry = 1;
constexpr double kLastRetry = 60;

class WebSocketPushChannel final : public PushChannel, public std::enable_shared_from_this<WebSocketPushChannel> {
public:
    void setAddress(const std::string& url) override {
        bool reconnect;
        {
            std::lock_guard lock(mutex_);
            // Setting the same address again leaves a working connection alone.
            if (url == address_)
                return;
            address_ = url;
            // Before registerDevice() the address is only stored; connect() picks it up later.
            reconnect = wanted_;
        }
        closeTask();
        if (reconnect)
            connect();
    }

    void registerDevice(Handlers handlers) override {
        std::optional<std::string> token;
        bool connectNow;
        {
            std::lock_guard lock(mutex_);
            handlers_ = std::move(handlers);
            // Read before wanted_ is set: a repeated call only swaps the handlers and does not
            // open a second connection.
            connectNow = !wanted_;
            wanted_ = true;
            // New handlers get the token at once only if the server has confirmed it on this
            // connection; otherwise its "registered" answer delivers it.
            if (registered_)
                token = token_;
        }
        if (token)
            deliverToken(*token);
        if (connectNow)
            connect();
    }

    void disconnect() override {
        {
            std::lock_guard lock(mutex_);
            wanted_ = false;
            // Makes a waiting retry stale, so it stays dead even if registerDevice() sets wanted_
            // again before it is due.
            ++generation_;
        }
        closeTask();
    }

    bool isRegistered() const override {
        std::lock_guard lock(mutex_);
        return registered_;
    }

    std::optional<std::string> deviceToken() const override {
        std::lock_guard lock(mutex_);
        return token_;
    }

    std::vector<core::Json> receivedMessages() const override {
        std::lock_guard lock(mutex_);
        return received_;
    }

    ~WebSocketPushChannel() override { closeTask(); }

private:
    // Opens a new connection under a new generation. It does nothing once the channel is no longer
    // wanted.
    void connect() {
        std::string address;
        std::uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            if (!wanted_)
                return;
            address = address_;
            // A retry waiting under generation 4 finds 5 here after a reconnect and gives up, so
            // two connections do not compete.
            generation = ++generation_;
            // The saved token is read only while none is in memory, so the server can be offered
            // the same one after a restart.
            if (!token_)
                if (auto state = readState("pushChannel"); state && state->contains("deviceToken") &&
                                                           (*state)["deviceToken"].is_string())
                    token_ = (*state)["deviceToken"].get<std::string>();
        }
        auto url = core::URL::parse(address);
        // Only ws and wss addresses are tried. No retry is planned here, but wanted_ stays true,
        // so a later setAddress() connects.
        if (address.empty() || !url || !(url->scheme() == "ws" || url->scheme() == "wss")) {
            Handlers handlers;
            {
                std::lock_guard lock(mutex_);
                handlers = handlers_;
            }
            ServiceError error{"pushChannel", 1, "The push channel has no address."};
            // The handlers are copied into the block, so replacing them in the meantime does not
            // affect a call already queued.
            if (handlers.onError)
                dispatch::DispatchQueue::main().async([handlers, error] { handlers.onError(error); });
            return;
        }
        // The channel owns the task and the task owns these callbacks; a strong pointer in them
        // would form a cycle that keeps both alive.
        std::weak_ptr<WebSocketPushChannel> weak = weak_from_this();
        net::WebSocketTask::Callbacks callbacks;
        callbacks.onOpen = [weak, generation](const std::string&) {
            if (auto self = weak.lock())
                self->opened(generation);
        };
        callbacks.onMessage = [weak, generation](const std::string& text) {
            if (auto self = weak.lock())
                self->message(generation, text);
        };
        callbacks.onClose = [weak, generation](std::uint16_t code, const std::string& reason) {
            if (auto self = weak.lock())
                self->lost(generation, "closed " + std::to_string(code) + " " + reason);
        };
        callbacks.onError = [weak, generation](const net::URLError& error) {
            if (auto self = weak.lock())
                self->lost(generation, error.description());
        };
        net::WebSocketTask::Options options;
        // The channel is idle for long stretches; pings find a dead connection.
        options.idleTimeout = 120;
        auto task = net::WebSocketTask::make(net::URLRequest(*url), options, std::move(callbacks), queue_);
        {
            std::lock_guard lock(mutex_);
            // Stored before resume(), because opened() takes the task from here to send the
            // register message.
            task_ = task;
        }
        task->resume();
    }

    void opened(std::uint64_t generation) {
        std::shared_ptr<net::WebSocketTask> task;
        core::Json hello{{"type", "register"}};
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_)
                return;
            task = task_;
            // A known token is offered to the server; a new device sends the register message
            // without one.
            if (token_)
                hello["deviceToken"] = *token_;
        }
        if (task)
            task->send(hello.dump());
    }

    // Handles the two kinds of server message, "registered" and "message". Text that is not a JSON
    // object, or lacks the expected field, is ignored.
    void message(std::uint64_t generation, const std::string& text) {
        auto json = core::parseJson(text);
        if (!json || !json->is_object())
            return;
        std::string type = json->value("type", std::string());
        if (type == "registered" && json->contains("deviceToken") && (*json)["deviceToken"].is_string()) {
            std::string token = (*json)["deviceToken"];
            // The handlers get the token as bytes, so one that is not hex is dropped before it is
            // stored or counts as a registration.
            if (!core::dataFromHex(token))
                return;
            {
                std::lock_guard lock(mutex_);
                if (generation != generation_)
                    return;
                registered_ = true;
                // The delay is reset on registration and not on opening, so a server that accepts
                // and then drops connections still faces growing waits.
                retryDelay_ = kFirstRetry;
                // Written only when it changes, so an ordinary reconnect does not touch the state.
                if (token_ != token) {
                    token_ = token;
                    writeState("pushChannel", core::Json{{"deviceToken", token}});
                }
            }
            ServiceLog::append(kLog, {{"call", "registered"}});
            deliverToken(token);
        } else if (type == "message" && json->contains("payload") && (*json)["payload"].is_object()) {
            core::Json payload = (*json)["payload"];
            Handlers handlers;
            {
                std::lock_guard lock(mutex_);
                if (generation != generation_)
                    return;
                // Recorded even when no onMessage handler is set; receivedMessages() returns a
                // copy of this list.
                received_.push_back(payload);
                handlers = handlers_;
            }
            ServiceLog::append(kLog, {{"call", "message"}, {"id", json->value("id", std::string())}});
            if (handlers.onMessage)
                dispatch::DispatchQueue::main().async([handlers, payload] { handlers.onMessage(payload); });
        }
    }

    void lost(std::uint64_t generation, const std::string& why) {
        double delay;
        {
            std::lock_guard lock(mutex_);
            // A close that follows disconnect(), or comes from a replaced connection, is expected
            // and starts no retry.
            if (generation != generation_ || !wanted_)
                return;
            registered_ = false;
            // Released after the callback that reported the loss has returned.
            queue_.async([task = std::move(task_)] {});
            // This loss waits the current delay and the next one twice as long: 1, 2, 4, 8, 16, 32
            // seconds, then 60, since 64 is over the limit.
            delay = retryDelay_;
            retryDelay_ = std::min(kLastRetry, retryDelay_ * 2);
        }
        std::weak_ptr<WebSocketPushChannel> weak = weak_from_this();
        queue_.asyncAfter(delay, [weak, generation] {
            auto self = weak.lock();
            if (!self)
                return;
            {
                std::lock_guard lock(self->mutex_);
                // Checked again after the wait, since a disconnect or another connect() may have
                // come in between.
                if (generation != self->generation_)
                    return;
            }
            self->connect();
        });
        // Logged once the retry is due, so a reader of the log can count on it.
        ServiceLog::append(kLog, {{"call", "lost"}, {"reason", why}, {"retryIn", delay}});
    }

    // Takes the token as hex and passes on its bytes, so "0aff" arrives as two bytes. It takes the
    // mutex itself, so callers must not hold it.
    void deliverToken(const std::string& token) {
        Handlers handlers;
        {
            std::lock_guard lock(mutex_);
            handlers = handlers_;
        }
        auto bytes = core::dataFromHex(token);
        if (handlers.onToken && bytes)
            dispatch::DispatchQueue::main().async([handlers, data = *bytes] { handlers.onToken(data); });
    }

    void closeTask() {
        std::shared_ptr<net::WebSocketTask> task;
        {
            std::lock_guard lock(mutex_);
            // Swapping takes the task out under the lock, so two callers cannot both cancel it.
            // The cancel comes after the unlock because the socket's callbacks need the same
            // mutex.
            task.swap(task_);
            registered_ = false;
        }
        if (task)
            task->cancel(1000, "bye");
    }

    dispatch::DispatchQueue queue_{"services.pushChannel"};
    mutable std::mutex mutex_;
    std::string address_;
    // Whether the caller wants a connection, which stays true through losses and retries;
    // registered_ tells whether the server has confirmed the current one.
    bool wanted_ = false;
    bool registered_ = false;
    std::uint64_t generation_ = 0;
    double retryDelay_ = kFirstRetry;
    // Outlives a connection, so deviceToken() can return a value while isRegistered() is false.
    std::optional<std::string> token_;
    Handlers handlers_;
    std::shared_ptr<net::WebSocketTask> task_;
    std::vector<core::Json> received_;
};

// Built at first use and shared by shared() and setShared().
detail::SharedSlot<PushChannel>& slot() {
    static detail::SharedSlot<PushChannel> s(makeWebSocketPushChannel);
    return s;
}

} // namespace

std::shared_ptr<PushChannel> makeWebSocketPushChannel() {
    // Must be owned by a shared_ptr: connect() and lost() use weak_from_this(), which would
    // otherwise be empty, and the callbacks would do nothing.
    return std::make_shared<WebSocketPushChannel>();
}

std::shared_ptr<PushChannel> PushChannel::shared() {
    return slot().get();
}

void PushChannel::setShared(std::shared_ptr<PushChannel> channel) {
    slot().set(std::move(channel));
}

} // namespace services
