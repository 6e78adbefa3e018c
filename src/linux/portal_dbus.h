// What the desktop portal's clients (the global shortcuts, the remote
// desktop) share: a private connection to the session bus that never
// starts a bus, the portal's names, the portal's process on the bus, an
// interface's version, and the tokens their requests carry.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace sayvel::portal_dbus {

inline constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
inline constexpr const char* REQUEST = "org.freedesktop.portal.Request";
inline constexpr const char* SESSION = "org.freedesktop.portal.Session";
// A method call's answer; the portal may have to be started for the first.
inline constexpr int CALL_LIMIT_MS = 5000;

using VariantPtr = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;
inline VariantPtr owned(GVariant* v) {
  return VariantPtr(v, &g_variant_unref);
}

// A new connection to the session bus named by DBUS_SESSION_BUS_ADDRESS,
// or the usual socket in XDG_RUNTIME_DIR; never one started for us.
// nullptr and `why` when there is none or it cannot be reached.
GDBusConnection* connect_bus(std::string* why);

// The `version` property of the portal's `interface`; 0 when the portal
// or the interface is not there.
unsigned interface_version(GDBusConnection* bus, const char* interface);

// The unique name of the process that owns the portal's name: the only
// sender whose signals count. Nothing when no one owns it.
std::optional<std::string> portal_owner(GDBusConnection* bus);

// A Request object's Response signal: its answer code (0: granted) and
// results.
struct Response {
  guint32 code = 2;
  VariantPtr results{nullptr, &g_variant_unref};
};
// The Responses a client's thread has received, by request path.
using Responses = std::map<std::string, Response>;

// Calls a portal method that answers with a Request object; the request's
// path, or nothing with `why` set ("METHOD failed: ...").
std::optional<std::string> call_request(GDBusConnection* bus, const char* interface,
                                        const char* path, const char* method, GVariant* parameters,
                                        std::string* why);

// Runs `context` (the client's thread's, whose signal handler fills
// `responses`) until the Response for `path` has come, at most `limit`;
// takes it out of `responses`.
std::optional<Response> wait_response(GMainContext* context, Responses& responses,
                                      const std::string& path, std::chrono::milliseconds limit);

// A request or session token of our own.
std::string random_token();

}  // namespace sayvel::portal_dbus
