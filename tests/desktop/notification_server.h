// A notification server of the test's own (org.freedesktop.Notifications)
// on a session bus of its own (dbus-daemon), pointed to by
// DBUS_SESSION_BUS_ADDRESS while the object lives. It records every
// notification it is sent and answers each new one with a new id, an
// update (replaces_id set) with the id it replaced. Needs no X server.
#pragma once

#include <gio/gio.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sayvel::testing {

// Plays the desktop's notification service on a private bus, so a test can check what a client
// sent. The constructor starts the daemon, exports its address and blocks until the serving thread
// has tried to connect and claim the service name. After that the D-Bus calls run on that thread's
// own main context, while the test reads copies of the records; one mutex guards what both sides
// touch. The destructor stops and joins the thread before it ends the daemon.
struct ReceivedNotification {
  std::string app_name;
  // 0 for a new notification; otherwise the same value as id.
  unsigned replaces_id = 0;
  std::string icon;
  std::string summary;
  std::string body;
  unsigned id = 0;  // the id the server answered with
};

class NotificationServer {
 public:
  NotificationServer() {
    // With --fork the started command exits while the daemon runs on, so pclose() below doesn't
    // wait for the daemon, and its pid has to be read here to end it later.
    FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!daemon) return;
    char address[512] = {0}, pid[64] = {0};
    bool read = std::fgets(address, sizeof address, daemon) && std::fgets(pid, sizeof pid, daemon);
    pclose(daemon);
    if (!read) return;
    bus_ = address;
    // The address becomes a connection string and an environment value, so the newline fgets()
    // keeps must go.
    bus_.erase(bus_.find_last_not_of("\n") + 1);
    daemon_pid_ = std::atol(pid);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    serving_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // Waits for ready_, not registered_, so a failed connection also lets the constructor return;
    // running() then tells the two apart.
    changed_.wait(lock, [&] { return ready_; });
  }

  ~NotificationServer() {
    if (loop_) {
      // serve() uses the loop and context until it returns, so the join has to come before the
      // unrefs.
      g_main_loop_quit(loop_);
      serving_.join();
      g_main_loop_unref(loop_);
      g_main_context_unref(context_);
    }
    if (daemon_pid_ > 0) kill(static_cast<pid_t>(daemon_pid_), SIGTERM);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // Whether the bus and the server are up.
  bool running() {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  // Whether the server says it reads bodies as markup (true by default).
  void set_markup(bool markup) {
    std::lock_guard lock(mutex_);
    markup_ = markup;
  }
  // Returns a copy, so the caller can go through it while the serving thread appends more.
  std::vector<ReceivedNotification> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  static constexpr const char* INTERFACE_XML = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

  // Runs on the serving thread; `user` is the server object given at registration.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer user) {
    auto& self = *static_cast<NotificationServer*>(user);
    const std::string name = method;
    if (name == "GetCapabilities") {
      std::lock_guard lock(self.mutex_);
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      if (self.markup_) g_variant_builder_add(&caps, "s", "body-markup");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      // "&s" borrows the strings from `parameters`, so they are copied into the record before the
      // reply gives up the invocation.
      g_variant_get_child(parameters, 0, "&s", &app);
      g_variant_get_child(parameters, 1, "u", &replaces);
      g_variant_get_child(parameters, 2, "&s", &icon);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      unsigned id;
      {
        std::lock_guard lock(self.mutex_);
        // Two new notifications get 1 and 2; an update of 1 is answered with 1 and leaves the
        // counter alone, so the next new one gets 3. The update is still recorded as an entry of
        // its own.
        id = replaces ? replaces : ++self.next_id_;
        self.received_.push_back({app, replaces, icon, summary, body, id});
      }
      self.changed_.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "test", "test", "1", "1.2"));
    } else {
      // CloseNotification gets an empty reply and leaves the records as they are.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void serve() {
    // GDBus delivers an object's calls to the context that was the thread's default at
    // registration, so this must come before the object is registered for loop_ to serve them.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
    static const GDBusInterfaceVTable VTABLE = {on_call, nullptr, nullptr, {}};
    bool registered = false;
    if (connection) {
      // Registered before the name is requested, so a client that finds the name also finds the
      // object.
      g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                        node->interfaces[0], &VTABLE, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      registered = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
      registered_ = registered;
    }
    changed_.notify_all();
    // Without a connection the thread skips the loop and ends.
    if (connection) g_main_loop_run(loop_);
    if (connection) g_object_unref(connection);
    g_dbus_node_info_unref(node);
    if (error) g_error_free(error);
    g_main_context_pop_thread_default(context_);
  }

  std::string bus_;
  long daemon_pid_ = 0;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread serving_;
  // Guards ready_, registered_, markup_, next_id_ and received_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool registered_ = false;
  bool markup_ = true;
  // Incremented before use, so a new notification's id starts at 1; 0 in replaces_id means there
  // is nothing to replace.
  unsigned next_id_ = 0;
  std::vector<ReceivedNotification> received_;
};

}  // namespace sayvel::testing
