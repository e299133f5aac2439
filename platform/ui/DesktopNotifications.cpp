/*
 * Shows desktop notifications over D-Bus and passes back the service's answers and the person's
 * clicks. connect() opens a connection and starts a thread that runs a GLib loop on a context made
 * for it; notify() and the destructor post their work there with invokeOn(), so the call count and
 * the stop flag need no lock. A reply puts the notification's id into a set, a closed signal takes
 * it out, and an action signal counts only while its id is there. Completions and the action
 * handler run on the main queue. The destructor cancels open calls and joins the thread before it
 * releases the GLib objects.
 */
#include "ui/DesktopNotifications.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "ui/GLibLoopThread.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace ui {

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Takes ownership of the error: the text is copied first, since freeing the error frees its
// message too. A null error gives "unknown error".
std::string messageOf(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Runs `f` on the thread that iterates `context`.
void invokeOn(GMainContext* context, std::function<void()> f) {
    // The closure lives on the heap because the C callback carries one pointer and may run after
    // this function has returned; the destroy notify deletes it.
    auto* heap = new std::function<void()>(std::move(f));
    // When the caller already is the thread that owns the context, GLib runs the closure at once,
    // inside this call.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}
}  // namespace

struct DesktopNotifications::Impl {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    GCancellable* cancellable = nullptr;
    guint subscription = 0;
    std::thread thread;

    // Loop thread only.
    int pending = 0;
    // Once true it stays true: notify() work that runs later fails with "stopped", and the last
    // finishCall() quits the loop.
    bool stopping = false;

    // Guards ours and handler; setActionHandler() writes the handler from its caller's thread
    // while the loop thread reads it.
    std::mutex mutex;
    std::set<std::uint32_t> ours;
    std::function<void(std::uint32_t, const std::string&)> handler;

    struct Call {
        Impl* impl;
        std::function<void(std::expected<std::uint32_t, std::string>)> completion;
    };

    // Runs once for each call that was started, cancelled ones too, so pending gets down to zero
    // and the destructor's join can end.
    void finishCall() {
        --pending;
        if (stopping && pending == 0) g_main_loop_quit(loop);
    }

    static void actionInvoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // g_variant_get needs a value that fits its format string, so a signal of another shape is
        // dropped before it is unpacked.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        guint32 id = 0;
        const gchar* key = nullptr;
        // "&s" lends a pointer into parameters, which is why the key is copied into a std::string
        // before the work moves to the main queue.
        g_variant_get(parameters, "(u&s)", &id, &key);
        std::function<void(std::uint32_t, const std::string&)> handler;
        {
            std::lock_guard lock(self->mutex);
            // Other applications' notifications share the service's ids.
            if (!self->ours.count(id)) return;
            // Copied under the lock and called outside it, so the handler may itself call
            // setActionHandler() without a deadlock.
            handler = self->handler;
        }
        if (handler)
            dispatch::DispatchQueue::main().async([handler, id, action = std::string(key ? key : "")] { handler(id, action); });
    }

    static void closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        std::lock_guard lock(self->mutex);
        // Erasing an id that was not ours does nothing, so closed signals of other applications
        // need no check.
        self->ours.erase(id);
    }

    guint closedSubscription = 0;
};

std::expected<std::shared_ptr<DesktopNotifications>, std::string>
DesktopNotifications::connect(std::optional<std::string> address) {
    GError* error = nullptr;
    std::string busAddress;
    if (address) {
        busAddress = *address;
    } else {
        gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!found) return std::unexpected("no session bus: " + messageOf(error));
        busAddress = found;
        g_free(found);
    }
    // A private connection: its signals are dispatched to this object's own thread.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) return std::unexpected("the session bus cannot be reached: " + messageOf(error));
    // Losing the bus must not end the process, which GDBus does for a connection with
    // exit-on-close set.
    g_dbus_connection_set_exit_on_close(connection, FALSE);

    auto impl = std::make_shared<Impl>();
    impl->connection = connection;
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);
    impl->cancellable = g_cancellable_new();
    // The hooks and signal callbacks borrow this pointer. That holds because the destructor joins
    // the thread while impl_ still owns the Impl.
    Impl* raw = impl.get();
    impl->thread = startLoopThread(
        impl->context, impl->loop,
        [raw] {
            // GDBus delivers signals to the context that is thread-default where the subscription
            // is made, so subscribing is left to the loop thread's hook.
            raw->subscription = g_dbus_connection_signal_subscribe(
                raw->connection, kService, kInterface, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                &Impl::actionInvoked, raw, nullptr);
            raw->closedSubscription = g_dbus_connection_signal_subscribe(
                raw->connection, kService, kInterface, "NotificationClosed", kPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &Impl::closed, raw, nullptr);
        },
        // Sources the unsubscriptions leave behind are drained after this.
        [raw] {
            g_dbus_connection_signal_unsubscribe(raw->connection, raw->subscription);
            g_dbus_connection_signal_unsubscribe(raw->connection, raw->closedSubscription);
        });
    return std::make_shared<DesktopNotifications>(impl);
}

DesktopNotifications::DesktopNotifications(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

DesktopNotifications::~DesktopNotifications() {
    Impl* impl = impl_.get();
    // Calls still waiting for an answer end as cancelled before the loop stops.
    invokeOn(impl->context, [impl] {
        impl->stopping = true;
        g_cancellable_cancel(impl->cancellable);
        // Cancelled calls still report back through the loop, so it keeps turning until
        // finishCall() has counted them all. With nothing pending no finishCall() would come, and
        // the loop is quit here.
        if (impl->pending == 0) g_main_loop_quit(impl->loop);
    });
    // The loop thread uses the connection, context and cancellable until it ends, so they are
    // released only after the join. The destructor must not run on that thread, as a thread cannot
    // join itself.
    impl->thread.join();
    g_dbus_connection_close_sync(impl->connection, nullptr, nullptr);
    g_object_unref(impl->connection);
    g_object_unref(impl->cancellable);
    g_main_loop_unref(impl->loop);
    g_main_context_unref(impl->context);
}

void DesktopNotifications::setActionHandler(std::function<void(std::uint32_t, const std::string&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

void DesktopNotifications::notify(const Request& request,
                                  std::function<void(std::expected<std::uint32_t, std::string>)> completion) {
    Impl* impl = impl_.get();
    // The request and the completion are captured by copy, since this may run after notify() has
    // returned.
    invokeOn(impl->context, [impl, request, completion] {
        auto fail = [&](std::string why) {
            if (completion)
                dispatch::DispatchQueue::main().async([completion, why] { completion(std::unexpected(why)); });
        };
        if (impl->stopping) return fail("stopped");
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // The protocol takes one flat list in which keys and labels alternate: the default action
        // becomes "default", "Open".
        for (const auto& [key, label] : request.actions) {
            g_variant_builder_add(&actions, "s", key.c_str());
            g_variant_builder_add(&actions, "s", label.c_str());
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        if (!request.soundName.empty())
            g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(request.soundName.c_str()));
        if (!request.desktopEntry.empty())
            g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(request.desktopEntry.c_str()));
        // The two builders are consumed here, and the call below takes over the floating
        // parameters, so none of them is released by hand.
        GVariant* parameters = g_variant_new("(susssasa{sv}i)", request.appName.c_str(), 0u, "", request.title.c_str(),
                                             request.body.c_str(), &actions, &hints, request.expireTimeoutMs);
        // Counted before the call starts; the callback below gives it back through finishCall().
        ++impl->pending;
        g_dbus_connection_call(
            impl->connection, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 10000, impl->cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Impl::Call> call(static_cast<Impl::Call*>(data));
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                std::expected<std::uint32_t, std::string> outcome = std::unexpected(std::string());
                if (reply) {
                    guint32 id = 0;
                    g_variant_get(reply, "(u)", &id);
                    g_variant_unref(reply);
                    {
                        std::lock_guard lock(call->impl->mutex);
                        // The id is recorded before the completion is posted, so by the time the
                        // caller learns it, actions on it are recognised.
                        call->impl->ours.insert(id);
                    }
                    outcome = id;
                } else {
                    outcome = std::unexpected(messageOf(error));
                }
                if (call->completion)
                    dispatch::DispatchQueue::main().async([completion = call->completion, outcome] { completion(outcome); });
                call->impl->finishCall();
            },
            new Impl::Call{impl, completion});
    });
}

}  // namespace ui
