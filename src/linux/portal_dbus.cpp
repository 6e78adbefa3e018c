/*
 * Connects to the session bus over a private connection and wraps the blocking calls that clients
 * of the desktop portal make there. A request takes two steps: call_request returns the path of
 * the Request object, and wait_response then runs the caller's context until a Response is filed
 * under that path. Nothing here fills that map, so the caller must have its signal handler
 * subscribed before it calls.
 */
#include "linux/portal_dbus.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "linux/glib_ptr.h"

namespace sayvel::portal_dbus {

namespace {

std::optional<std::string> bus_address() {
  // An empty variable counts as unset. With XDG_RUNTIME_DIR=/run/user/1000 the fallback is
  // unix:path=/run/user/1000/bus, given only when a socket is there.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return std::string(address);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  std::string path = std::string(runtime) + "/bus";
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return "unix:path=" + path;
}

}  // namespace

GDBusConnection* connect_bus(std::string* why) {
  auto address = bus_address();
  if (!address) {
    *why = "there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return nullptr;
  }
  glib_ptr::ErrorPtr error;
  // The message bus flag makes GDBus register with the bus, which gives the connection its unique
  // name. The reference returned is the caller's to close and release.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, glib_ptr::ErrorOut(error));
  if (!bus) *why = std::string("cannot connect to the session bus: ") + error->message;
  return bus;
}

unsigned interface_version(GDBusConnection* bus, const char* interface) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      CALL_LIMIT_MS, nullptr, nullptr);
  if (!reply) return 0;
  // The reply is a tuple holding a variant that holds the value, so it is unwrapped twice; each
  // step takes a reference of its own.
  VariantPtr value = owned(g_variant_get_child_value(reply, 0));
  g_variant_unref(reply);
  VariantPtr inner = owned(g_variant_get_variant(value.get()));
  return g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)
             ? g_variant_get_uint32(inner.get())
             : 0;
}

std::optional<std::string> portal_owner(GDBusConnection* bus) {
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", PORTAL), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS,
      nullptr, nullptr);
  if (!owner) return std::nullopt;
  const gchar* name = nullptr;
  g_variant_get(owner, "(&s)", &name);
  // "&s" points into the reply, so the name is copied before the reply is released.
  std::string unique = name;
  g_variant_unref(owner);
  return unique;
}

std::optional<std::string> call_request(GDBusConnection* bus, const char* interface,
                                        const char* path, const char* method, GVariant* parameters,
                                        std::string* why) {
  glib_ptr::ErrorPtr error;
  GVariant* reply = g_dbus_connection_call_sync(bus, PORTAL, path, interface, method, parameters,
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                CALL_LIMIT_MS, nullptr, glib_ptr::ErrorOut(error));
  if (!reply) {
    *why = std::string(method) + " failed: " + error->message;
    return std::nullopt;
  }
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  std::string out = handle;
  g_variant_unref(reply);
  return out;
}

std::optional<Response> wait_response(GMainContext* context, Responses& responses,
                                      const std::string& path, std::chrono::milliseconds limit) {
  bool late = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late, nullptr);
  g_source_attach(timer, context);
  while (!late && !responses.count(path)) g_main_context_iteration(context, TRUE);
  // The source holds the address of `late`, so it must be gone before this frame ends, whether or
  // not it has fired.
  g_source_destroy(timer);
  g_source_unref(timer);
  // Looked up even when `late` is set, so a Response handled in the same round as the timer still
  // counts.
  auto found = responses.find(path);
  if (found == responses.end()) return std::nullopt;
  Response response = std::move(found->second);
  responses.erase(found);
  return response;
}

std::string random_token() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digits;
  // The 7 characters of the prefix, 16 hex digits and the terminator take 24 of the 32 bytes.
  char text[32];
  std::snprintf(text, sizeof text, "sayvel_%08x%08x", digits(device), digits(device));
  return text;
}

}  // namespace sayvel::portal_dbus
