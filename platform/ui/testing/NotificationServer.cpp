#include "ui/testing/NotificationServer.hpp"

#include "ui/GLibLoopThread.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is used to pass the test's environment on to
// the daemon.
extern char** environ;

namespace ui::testing {

// If the pipe or the spawn fails, address_ stays empty, which FakeNotificationServer takes as
// having no bus.
PrivateSessionBus::PrivateSessionBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Its complaints about resource limits are no test's business.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // File actions run in the order added, so the pipe's ends are closed only after the write end
    // has been duplicated onto stdout.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::string config = "--config-file=/usr/share/dbus-1/session.conf";
    // Without forking, the spawned pid stays that of the daemon, which the destructor relies on.
    // The address goes to descriptor 1, the pipe.
    char* argv[] = {const_cast<char*>("dbus-daemon"), config.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--nopidfile"), const_cast<char*>("--print-address=1"), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read below would never see end of file if the
    // daemon died without printing.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return;
    }
    pid_ = pid;
    // Blocks until the address line is complete or the daemon closes its output, so construction
    // also waits for the daemon to start.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    close(out[0]);
}

PrivateSessionBus::~PrivateSessionBus() {
    // The guard matters: kill() with 0 or -1 would signal a whole process group or every process
    // it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits for the exit, so no zombie process is left behind.
        waitpid(pid_, nullptr, 0);
    }
}

namespace {
// GDBus checks incoming calls against this description, so the handler can unpack Notify's
// arguments without testing their types. A method not listed here gets an error reply from GDBus
// itself.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";
}  // namespace

// The mutex guards `calls` and `nextId`, which the handler changes while test threads read;
// `changed` signals a new entry in `calls`.
struct FakeNotificationServer::Impl {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    std::thread thread;
    bool ready = false;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Call> calls;
    std::uint32_t nextId = 1;

    // A C callback, hence static; the Impl arrives through the user data given at registration.
    static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(name, "GetCapabilities") == 0) {
            const gchar* caps[] = {"actions", "body", "sound", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
            return;
        }
        Call call;
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariantIter* actions = nullptr;
        GVariant* hints = nullptr;
        // The strings read with & point into `parameters` and are copied into the Call below. The
        // actions iterator and the hints are owned here and must be released.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
        call.appName = app;
        call.summary = summary;
        call.body = body;
        // Actions arrive as one flat list of alternating keys and labels, so "default", "Open" is
        // stored as two entries.
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
        g_variant_iter_free(actions);
        const gchar* text = nullptr;
        // A hint that is absent or not a string leaves its field empty. The text belongs to
        // `hints`, so it is copied before the unref.
        if (g_variant_lookup(hints, "sound-name", "&s", &text)) call.soundName = text;
        if (g_variant_lookup(hints, "desktop-entry", "&s", &text)) call.desktopEntry = text;
        g_variant_unref(hints);
        {
            std::lock_guard lock(self->mutex);
            // Ids run 1, 2, 3, with a new one for each Notify, even one that asks to replace an
            // earlier notification.
            call.id = self->nextId++;
        }
        // Answered before it is counted: a signal the test sends next follows the answer on the bus.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
        {
            std::lock_guard lock(self->mutex);
            self->calls.push_back(call);
        }
        self->changed.notify_all();
    }
};

FakeNotificationServer::FakeNotificationServer(const std::string& address) : impl_(std::make_shared<Impl>()) {
    // With no address the server stays inert: no thread starts and no calls are recorded.
    if (address.empty()) return;
    GError* error = nullptr;
    // Opens a connection of its own rather than the process's shared one, so the destructor can
    // close it without affecting others. The message bus flag makes GDBus introduce itself to the
    // daemon, which a bus requires before other traffic.
    impl_->connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!impl_->connection) {
        g_clear_error(&error);
        return;
    }
    impl_->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    Impl* raw = impl_.get();
    impl_->thread = ui::startLoopThread(
        impl_->context, impl_->loop,
        [raw] {
            static const GDBusInterfaceVTable vtable{&Impl::method, nullptr, nullptr, {}};
            // GDBus delivers calls in the main context that is the thread's default at
            // registration, so this belongs in the loop's start callback. It precedes the name
            // request so that a client that sees the name finds the object there.
            raw->registration = g_dbus_connection_register_object(raw->connection, "/org/freedesktop/Notifications",
                                                                  raw->node->interfaces[0], &vtable, raw, nullptr,
                                                                  nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                raw->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint32 result = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            // A result of 1 means this connection now owns the name. If another has it, the
            // request is refused rather than queued and ready stays false, as it does when the
            // call fails and result is still 0.
            raw->ready = raw->registration != 0 && result == 1;
        },
        [raw] {
            if (raw->registration) g_dbus_connection_unregister_object(raw->connection, raw->registration);
        });
}

// Without a connection nothing else was created. Otherwise the quit is passed to the loop's
// context, and the thread is joined before the connection, loop and context it uses are released.
FakeNotificationServer::~FakeNotificationServer() {
    if (!impl_->connection) return;
    if (impl_->thread.joinable()) {
        g_main_context_invoke(
            impl_->context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            impl_->loop);
        impl_->thread.join();
    }
    g_dbus_connection_close_sync(impl_->connection, nullptr, nullptr);
    g_object_unref(impl_->connection);
    if (impl_->node) g_dbus_node_info_unref(impl_->node);
    if (impl_->loop) g_main_loop_unref(impl_->loop);
    if (impl_->context) g_main_context_unref(impl_->context);
}

bool FakeNotificationServer::isReady() const { return impl_->ready; }

// Returns a copy made under the lock, so the caller can go through it while more calls arrive.
std::vector<FakeNotificationServer::Call> FakeNotificationServer::calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls;
}

// `count` is a total since the start, not a number of new calls: after two, waiting for the next
// means passing 3. Calls that have already arrived satisfy it at once; a timeout gives false.
bool FakeNotificationServer::waitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->calls.size() >= count; });
}

void FakeNotificationServer::invokeAction(std::uint32_t id, const std::string& actionKey) {
    if (!impl_->connection) return;
    // The null destination broadcasts the signal to whoever on the bus has subscribed to it.
    g_dbus_connection_emit_signal(impl_->connection, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, actionKey.c_str()), nullptr);
    // Emitting only queues the message; the flush blocks until it has been written out.
    g_dbus_connection_flush_sync(impl_->connection, nullptr, nullptr);
}

}  // namespace ui::testing
