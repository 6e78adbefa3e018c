// What the desktop portal's clients (the global shortcuts, the remote
// desktop) share: a private connection to the session bus that never
// starts a bus, the portal's names, the portal's process on the bus, an
// interface's version, and the tokens their requests carry.
#pragma once

#include <gio/gio.h>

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

// A request or session token of our own.
std::string random_token();

}  // namespace sayvel::portal_dbus
