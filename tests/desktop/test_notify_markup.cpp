// A notification server of the test's own, on a session bus of its own
// (dbus-daemon): one that reads bodies as markup gets the text with its
// markup characters escaped, so a Recent entry holding "<b>" or "&" reaches
// it whole; one that shows bodies as they are gets the text unchanged.
// Needs no X server.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linux/notify_libnotify.h"

namespace sayvel {
namespace {

// GDBus checks incoming calls against these signatures before on_call runs, so on_call reads
// arguments by position without checking types. Counting the in arguments of Notify from 0, the
// summary is child 3 and the body child 4.
const char* const INTERFACE_XML = R"(<node>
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

// Shared by the test's thread and the serving thread; the mutex guards both fields below it.
struct Server {
  std::mutex mutex;
  bool markup = true;
  std::vector<std::pair<std::string, std::string>> received;  // summary, body
};

// Runs on the serving thread. Every branch completes the invocation exactly once, since a call
// left unanswered would keep its sender waiting until a timeout.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user) {
  auto& server = *static_cast<Server*>(user);
  const std::string name = method;
  if (name == "GetCapabilities") {
    std::lock_guard lock(server.mutex);
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&caps, "s", "body");
    // Looked up at each call, so one server can play both kinds during the test.
    if (server.markup) g_variant_builder_add(&caps, "s", "body-markup");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (name == "Notify") {
    const gchar *summary = nullptr, *body = nullptr;
    // "&s" borrows pointers into parameters: nothing to free, but the text must be copied before
    // the invocation is completed.
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    {
      // Stored before the reply goes out, so a sender that has its reply can count on the entry
      // being there.
      std::lock_guard lock(server.mutex);
      server.received.emplace_back(summary, body);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "test", "test", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

TEST(NotifyMarkup, BodyIsEscapedOnlyForAServerThatReadsMarkup) {
  FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  ASSERT_TRUE(daemon);
  char address[512] = {0}, pid[64] = {0};
  ASSERT_TRUE(std::fgets(address, sizeof address, daemon));
  ASSERT_TRUE(std::fgets(pid, sizeof pid, daemon));
  pclose(daemon);
  std::string bus = address;
  // fgets keeps the newline: for "abc\n" the last other character is at 2, so erasing starts at 3.
  // With nothing but a newline, npos + 1 wraps to 0 and the string ends up empty.
  bus.erase(bus.find_last_not_of("\n") + 1);
  const long daemon_pid = std::atol(pid);
  // Set before the first notification, because GLib keeps using the session bus connection it
  // opened first.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

  Server server;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::mutex ready_mutex;
  std::condition_variable ready_cv;
  bool ready = false;
  std::thread serving([&] {
    // Must precede the registration: GDBus delivers an object's calls to the context that was the
    // thread's default at that time, and only this one is run here.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
    static const GDBusInterfaceVTable VTABLE = {on_call, nullptr, nullptr, {}};
    if (connection) {
      // The object is registered before the name is requested, so whoever finds the name also
      // finds the object.
      g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                        node->interfaces[0], &VTABLE, &server, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
    {
      // Reached without a connection too, or the test would wait forever.
      std::lock_guard lock(ready_mutex);
      ready = true;
    }
    ready_cv.notify_all();
    // Calls that arrive after ready but before this point wait in the context until the loop runs.
    if (connection) g_main_loop_run(loop);
    if (connection) g_object_unref(connection);
    g_dbus_node_info_unref(node);
    if (error) g_error_free(error);
    g_main_context_pop_thread_default(context);
  });
  {
    std::unique_lock lock(ready_mutex);
    ready_cv.wait(lock, [&] { return ready; });
  }

  const std::string TEXT = "Copied to the clipboard: <b>bold</b> & \"more\"";
  // EXPECT rather than ASSERT until the join: an early return would destroy a joinable
  // std::thread, which terminates the process.
  EXPECT_TRUE(notify_libnotify::notify("Sayvel", "", TEXT));
  {
    std::lock_guard lock(server.mutex);
    // The second notification is sent unescaped only if the capabilities are asked for again; an
    // answer remembered from the first would fail the last expectation.
    server.markup = false;
  }
  EXPECT_TRUE(notify_libnotify::notify("Sayvel", "", TEXT));

  g_main_loop_quit(loop);
  // The thread uses loop, context and server, so it has to end before any of them is released.
  serving.join();
  g_main_loop_unref(loop);
  g_main_context_unref(context);
  kill(daemon_pid, SIGTERM);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");

  std::lock_guard lock(server.mutex);
  // Stops here on a wrong count, as the indexing below needs both entries.
  ASSERT_EQ(server.received.size(), 2u);
  EXPECT_EQ(server.received[0].first, "Sayvel");
  EXPECT_EQ(server.received[0].second,
            "Copied to the clipboard: &lt;b&gt;bold&lt;/b&gt; &amp; &quot;more&quot;");
  EXPECT_EQ(server.received[1].second, TEXT);
}

}  // namespace
}  // namespace sayvel
