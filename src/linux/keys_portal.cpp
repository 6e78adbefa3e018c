#include "linux/keys_portal.h"

#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/linux/key_routing_x11.h"
#include "linux/glib_ptr.h"
#include "linux/portal_dbus.h"

namespace sayvel::keys_portal {
namespace {

using portal_dbus::CALL_LIMIT_MS;
using portal_dbus::owned;
using portal_dbus::PORTAL;
using portal_dbus::PORTAL_PATH;
using portal_dbus::REQUEST;
using portal_dbus::Response;
using portal_dbus::SESSION;
using portal_dbus::VariantPtr;

constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* ID_PREFIX = "hotkey-";
// The Response of CreateSession, which asks the user nothing.
constexpr auto SESSION_LIMIT = std::chrono::seconds(10);

const log::Logger& logger() {
  return log::get("sayvel.keys");
}

// The object path the portal gives a request of ours: the sender's unique
// name without ':' and with '_' for '.', then the token.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
}

// One run of the portal's session: its connection and thread, and what
// its signals tell.
struct Run {
  GMainContext* context = nullptr;
  std::atomic<bool> stopping{false};
  GDBusConnection* bus = nullptr;
  std::thread thread;
  std::string portal;   // the portal's unique name: the only sender heard
  std::string session;  // the session's object path, once made
  std::string bind_request;
  portal_dbus::Responses responses;  // thread's only, by request path

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> bound;  // the binding's answer
};

// The current run, if any; replaced by start, ended by stop. Never
// destroyed: a signal may come while the process ends.
struct State {
  std::mutex mutex;
  Run* run = nullptr;
};
State& state() {
  static State* s = new State;
  return *s;
}

std::string trigger_text(GVariant* results) {
  std::string text;
  GVariantIter* shortcuts = nullptr;
  if (!results || !g_variant_lookup(results, "shortcuts", "a(sa{sv})", &shortcuts)) return text;
  const gchar* id;
  GVariant* properties;
  while (g_variant_iter_loop(shortcuts, "(&s@a{sv})", &id, &properties)) {
    const gchar* trigger = nullptr;
    if (!g_variant_lookup(properties, "trigger_description", "&s", &trigger) || !*trigger)
      trigger = "no key chosen yet";
    text += (text.empty() ? "" : ", ") + std::string(id) + ": " + trigger;
  }
  g_variant_iter_free(shortcuts);
  return text;
}

void on_bound(Run* run, const Response& response) {
  {
    std::lock_guard lock(run->mutex);
    run->bound = response.code == 0;
  }
  run->changed.notify_all();
  if (response.code == 0) {
    std::string triggers = trigger_text(response.results.get());
    logger().info("Hotkey bound through the desktop's global shortcuts" +
                  (triggers.empty() ? std::string() : " (" + triggers + ")"));
  } else {
    logger().error("The desktop did not bind the hotkey (global shortcuts portal, answer " +
                   std::to_string(response.code) +
                   ") \u2014 set the Sayvel shortcut in the desktop's keyboard settings");
  }
}

void on_response(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                 const gchar*, GVariant* parameters, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (!sender || run->portal != sender) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  Response response;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
  response.results.reset(results);
  if (path == run->bind_request) {
    on_bound(run, response);
    return;
  }
  run->responses[path] = std::move(response);
}

void on_shortcut(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                 const gchar* signal, GVariant* parameters, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (!sender || run->portal != sender) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
  if (run->session.empty() || run->session != session) return;
  auto code = keycode_of_shortcut(id);
  if (!code) return;
  // A repeated Activated of a held shortcut is dropped there, as a
  // repeated key-down is.
  key_routing::on_key_event(*code, std::string_view(signal) == "Activated");
}

void on_session_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, gpointer) {
  logger().error(
      "The desktop closed the global shortcuts session \u2014 the hotkey no longer works");
}

GVariant* shortcut_list(const std::set<int>& codes) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (int code : codes) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // With two hotkeys, each says which it is.
    std::string description = "Sayvel: hold to dictate";
    const std::string trigger = preferred_trigger(code);
    if (codes.size() > 1)
      description += " (" + (trigger.empty() ? "keycode " + std::to_string(code) : trigger) + ")";
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string(description.c_str()));
    if (!trigger.empty())
      g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                            g_variant_new_string(trigger.c_str()));
    g_variant_builder_add(&list, "(sa{sv})", shortcut_id(code).c_str(), &properties);
  }
  return g_variant_builder_end(&list);
}

// The run's thread until the session is made and the binding asked for;
// nothing, or why not.
std::optional<std::string> open_session(Run* run, const std::set<int>& codes) {
  if (!g_dbus_connection_get_unique_name(run->bus))
    return "the session bus gave this connection no name";
  // Every Response of the portal to us, subscribed before any call so
  // that none is missed; each is matched to its call by its path.
  g_dbus_connection_signal_subscribe(run->bus, PORTAL, REQUEST, "Response", nullptr, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_response, run, nullptr);
  for (const char* signal : {"Activated", "Deactivated"})
    g_dbus_connection_signal_subscribe(run->bus, PORTAL, SHORTCUTS, signal, PORTAL_PATH, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_shortcut, run, nullptr);

  std::string why;
  const std::string token = portal_dbus::random_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token",
                        g_variant_new_string((token + "_s").c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(token.c_str()));
  auto handle = portal_dbus::call_request(run->bus, SHORTCUTS, PORTAL_PATH, "CreateSession",
                                          g_variant_new("(a{sv})", &options), &why);
  if (!handle) return why;
  // Signals are taken from the process that answered, and no other peer
  // on the bus. Asked before any signal is handled (below).
  auto owner = portal_dbus::portal_owner(run->bus);
  if (!owner) return "the portal left the bus";
  run->portal = *owner;
  auto response = portal_dbus::wait_response(run->context, run->responses, *handle, SESSION_LIMIT);
  if (!response) return "the portal did not answer CreateSession";
  if (response->code != 0)
    return "the portal refused the session (answer " + std::to_string(response->code) + ")";
  // xdg-desktop-portal 1.16 gives the session's path as a string.
  VariantPtr session = owned(
      response->results ? g_variant_lookup_value(response->results.get(), "session_handle", nullptr)
                        : nullptr);
  if (!session || !(g_variant_is_of_type(session.get(), G_VARIANT_TYPE_STRING) ||
                    g_variant_is_of_type(session.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    return "the portal made a session without a handle";
  run->session = g_variant_get_string(session.get(), nullptr);
  if (!g_variant_is_object_path(run->session.c_str()))
    return "the portal made a session with a malformed handle";
  g_dbus_connection_signal_subscribe(run->bus, PORTAL, SESSION, "Closed", run->session.c_str(),
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_session_closed, run,
                                     nullptr);

  const std::string bind_token = portal_dbus::random_token();
  run->bind_request = request_path(run->bus, bind_token);
  GVariantBuilder bind_options;
  g_variant_builder_init(&bind_options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&bind_options, "{sv}", "handle_token",
                        g_variant_new_string(bind_token.c_str()));
  auto bind = portal_dbus::call_request(
      run->bus, SHORTCUTS, PORTAL_PATH, "BindShortcuts",
      g_variant_new("(o@a(sa{sv})s@a{sv})", run->session.c_str(), shortcut_list(codes), "",
                    g_variant_builder_end(&bind_options)),
      &why);
  if (!bind) return why;
  // An older portal names the request its own way: its answer is matched
  // by the path it gave (Responses are handled on this thread, after
  // this).
  run->bind_request = *bind;
  return std::nullopt;
}

void end(Run* run) {
  if (run->thread.joinable()) {
    run->stopping = true;
    g_main_context_wakeup(run->context);
    run->thread.join();
  }
  if (run->bus) {
    if (!run->session.empty()) {
      GVariant* reply = g_dbus_connection_call_sync(run->bus, PORTAL, run->session.c_str(), SESSION,
                                                    "Close", nullptr, nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(run->bus, nullptr, nullptr);
    g_object_unref(run->bus);
  }
  if (run->context) g_main_context_unref(run->context);
  delete run;
}

}  // namespace

std::optional<unsigned> version() {
  std::string why;
  GDBusConnection* bus = portal_dbus::connect_bus(&why);
  if (!bus) return std::nullopt;
  const unsigned found = portal_dbus::interface_version(bus, SHORTCUTS);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (found == 0) return std::nullopt;
  return found;
}

std::string shortcut_id(int keycode) {
  return ID_PREFIX + std::to_string(keycode);
}

std::optional<int> keycode_of_shortcut(std::string_view id) {
  const std::string_view prefix = ID_PREFIX;
  if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
  id.remove_prefix(prefix.size());
  if (id.empty() || id.size() > 3 || id[0] == '0') return std::nullopt;
  int code = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    code = code * 10 + (c - '0');
  }
  return code;
}

std::string preferred_trigger(int keycode) {
  // The keys a hotkey setting can name, by their X11 keycode (evdev + 8).
  static constexpr std::array<std::pair<int, const char*>, 13> names = {{
      {37, "Control_L"},
      {105, "Control_R"},
      {50, "Shift_L"},
      {62, "Shift_R"},
      {64, "Alt_L"},
      {108, "Alt_R"},
      {133, "Super_L"},
      {134, "Super_R"},
      {66, "Caps_Lock"},
      {23, "Tab"},
      {65, "space"},
      {95, "F11"},
      {96, "F12"},
  }};
  for (const auto& [code, name] : names)
    if (code == keycode) return name;
  if (keycode >= 67 && keycode <= 76) return "F" + std::to_string(keycode - 66);     // F1-F10
  if (keycode >= 191 && keycode <= 198) return "F" + std::to_string(keycode - 178);  // F13-F20
  return "";
}

bool start(const std::set<int>& hotkey_codes, const KeyHandlers& handlers) {
  stop();
  key_routing::start(hotkey_codes, handlers, {}, key_routing::Source::hotkeys_only);
  std::string why;
  auto* run = new Run;
  run->bus = portal_dbus::connect_bus(&why);
  if (!run->bus) {
    logger().error("Cannot use the desktop's global shortcuts \u2014 " + why);
    end(run);
    return false;
  }
  run->context = g_main_context_new();
  std::promise<std::optional<std::string>> opened;
  auto result = opened.get_future();
  run->thread = std::thread([run, hotkey_codes, &opened] {
    g_main_context_push_thread_default(run->context);
    auto failed = open_session(run, hotkey_codes);
    const bool serve = !failed;
    opened.set_value(std::move(failed));
    // A wake-up of `end` that comes before the first iteration is kept
    // by the context, so none is lost.
    while (serve && !run->stopping) g_main_context_iteration(run->context, TRUE);
    g_main_context_pop_thread_default(run->context);
  });
  if (auto failed = result.get()) {
    logger().error("Cannot use the desktop's global shortcuts \u2014 " + *failed);
    end(run);
    return false;
  }
  {
    std::lock_guard lock(state().mutex);
    state().run = run;
  }
  logger().info("Hotkey through the desktop's global shortcuts (session " + run->session + ")");
  return true;
}

bool wait_bound(std::chrono::milliseconds limit) {
  std::lock_guard lock(state().mutex);
  Run* run = state().run;
  if (!run) return false;
  std::unique_lock wait(run->mutex);
  run->changed.wait_for(wait, limit, [run] { return run->bound.has_value(); });
  return run->bound.value_or(false);
}

void stop() {
  Run* run;
  {
    std::lock_guard lock(state().mutex);
    run = std::exchange(state().run, nullptr);
  }
  if (run) end(run);
}

}  // namespace sayvel::keys_portal
