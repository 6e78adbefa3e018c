/*
 * Settles which of three ways the program uses to hear hotkeys, paste, set the clipboard and read
 * the focus, and sends those calls down it. start() collects facts in a WaylandProbe, brings up
 * connections and records the outcome in g_kind and g_portal_hotkey, on which the hotkey, paste,
 * clipboard and focus functions then branch. The decision itself is in choose(), which touches no
 * OS: when a route fails to start, start() alters the probe and asks again. start() has to run
 * before those functions, since until then they behave as on plain X11.
 */
#include "linux/route.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/base/log.h"
#include "core/linux/key_routing_x11.h"
#include "linux/clipboard_x11.h"
#include "linux/display_x11.h"
#include "linux/focus_x11.h"
#include "linux/keys_portal.h"
#include "linux/keys_socket.h"
#include "linux/keys_x11.h"
#include "linux/paste_portal.h"
#include "linux/paste_x11.h"
#include "linux/remote_portal.h"
#include "platform/focus.h"
#include "platform/keys.h"
#include "platform/paste.h"
#ifdef SAYVEL_HAVE_WAYLAND
#include "linux/clipboard_wayland.h"
#include "linux/connection_wayland.h"
#include "linux/focus_wayland.h"
#include "linux/keys_sway.h"
#include "linux/paste_wayland.h"
#endif
#ifdef SAYVEL_HAVE_LIBEI
#include "linux/keyboard_ei.h"
#endif

namespace sayvel::route {
namespace {

constexpr const char* NO_DISPLAY_MESSAGE =
    "No X display \u2014 Sayvel needs an X11 session (DISPLAY is not set or cannot be opened)";
constexpr const char* XWAYLAND =
    " \u2014 using X11 through XWayland: native Wayland windows "
    "cannot be typed into";

// Written by start() and at_exit() only reads them. They are plain variables without a lock, so
// they must be settled before another thread asks for the route.
Kind g_kind = Kind::x11;
bool g_portal_hotkey = false;

// Joins names as prose: one name stays as it is, two give "a and b", three give "a, b and c". An
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return out;
}

// Why the Wayland route cannot run, for the WARNING or the ERROR.
std::string wayland_shortfall(const WaylandProbe& w) {
  // Tested from the most basic cause upwards: without Wayland support no connection is tried, and
  // without a connection `missing` says nothing.
  if (!w.built) return "this build has no Wayland support";
  if (!w.connected) return "the Wayland compositor (WAYLAND_DISPLAY) cannot be reached";
  return "the Wayland compositor lacks " + joined(w.missing);
}

WaylandProbe probe_wayland() {
  WaylandProbe w;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no session.
  w.session = name && *name;
#ifdef SAYVEL_HAVE_WAYLAND
  if (!w.session) return w;
  auto p = wayland::connect();
  w.connected = p.connected;
  w.missing = p.missing;
#else
  w.built = false;
#endif
  return w;
}

#ifdef SAYVEL_HAVE_WAYLAND
// Only a failing paste start makes this return false, and it does so before dispatching begins. A
// compositor that does not report the focus costs a warning, not the route.
bool start_wayland() {
  clipboard_wayland::start();
  focus_wayland::start();
  if (!paste_wayland::start()) return false;
  wayland::start_dispatch();
  if (!focus_wayland::available())
    log::get("sayvel").warning(
        "The Wayland compositor does not report the focused window "
        "(zwlr_foreign_toplevel_manager_v1) \u2014 terminals get Ctrl+V, and a paste with no "
        "window focused is not noticed");
  log::get("sayvel").info(
      "Wayland route: clipboard through wlr data-control, paste through a virtual keyboard");
  return true;
}
#endif

#ifdef SAYVEL_HAVE_LIBEI
// The portal's route: the user is asked to allow remote control of the
// keyboard and the clipboard; false, with a WARNING saying why, when the
// portal or the user refused.
bool start_portal() {
  const auto& logger = log::get("sayvel");
  logger.info(
      "The desktop will ask to let Sayvel control the keyboard and the clipboard (remote "
      "desktop) \u2014 Sayvel uses them only to paste what you dictate");
  std::string why;
  // Blocks while the user answers the dialog, up to CONSENT_LIMIT (120 seconds), as no other limit
  // is passed.
  auto fd = remote_portal::start(&why);
  // The user's permission is not enough: the keyboard sender must also come up on the socket. If
  // it does not, the session is closed and `fd` emptied, so that both failures end in the one
  // warning below.
  if (fd && !keyboard_ei::start(*fd, &why)) {
    remote_portal::stop();
    fd.reset();
  }
  if (!fd) {
    logger.warning("Sayvel cannot type through the desktop's remote desktop portal \u2014 " + why);
    return false;
  }
  // The paste code is handed the keystroke as a function, and only now, when the keyboard that
  // sends it has started.
  paste_portal::start(keyboard_ei::send_chord);
  logger.info(
      "Portal route: clipboard and paste through the desktop's remote desktop portal (no "
      "focus information: every paste is Ctrl+V)");
  return true;
}
#endif

}  // namespace

// The order of the tests is the order of preference. For example, a session that lacks one
// protocol and has no usable portal gives x11 with a WARNING if an X display opened, and no kind
// with an ERROR if not.
Choice choose(const WaylandProbe& wayland, bool x_display) {
  const bool whole =
      wayland.session && wayland.built && wayland.connected && wayland.missing.empty();
  if (whole) return {Kind::wayland, ""};
  if (wayland.session && wayland.libei && wayland.remote_desktop)
    return {Kind::portal, "", wayland.global_shortcuts};
  if (x_display) {
    if (!wayland.session) return {Kind::x11, ""};
    std::string why = wayland_shortfall(wayland);
    // The shortfall starts in lower case because the ERROR uses it in mid-sentence; here it opens
    // the line. It is never empty, so why[0] exists, and the cast keeps toupper defined for
    // negative char values.
    why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    return {Kind::x11, why + XWAYLAND, wayland.global_shortcuts};
  }
  if (!wayland.session) return {std::nullopt, NO_DISPLAY_MESSAGE};
  return {std::nullopt, "No display Sayvel can use \u2014 " + wayland_shortfall(wayland) +
                            ", and there is no X display (DISPLAY is not set or cannot be opened)"};
}

std::optional<int> start() {
  // Before any other Xlib call of the process: every X-talking thread
  // (keys, clipboard owner, paste, focus, GTK) relies on it.
  display::init_threads();
  WaylandProbe wayland = probe_wayland();
#ifdef SAYVEL_HAVE_WAYLAND
  // `built` needs no test here, since this block is compiled only with Wayland support.
  const bool whole = wayland.session && wayland.connected && wayland.missing.empty();
  if (whole && start_wayland()) {
    g_kind = Kind::wayland;
    return std::nullopt;
  }
  // Everything was offered, yet start_wayland() failed. The added entry makes the probe
  // incomplete; without it choose() would pick the route that has just failed. It also supplies
  // the cause for the log line.
  if (whole) wayland.missing.push_back("a keyboard layout for the paste keystroke");
#endif
  const bool x_display = display::open() != nullptr;
  // Asked only in a Wayland session: a plain X11 session talks to no
  // portal.
#ifdef SAYVEL_HAVE_LIBEI
  if (wayland.session) {
    wayland.libei = true;
    // Without a session bus or portal this gives nothing, and remote_desktop becomes false.
    auto support = remote_portal::probe();
    wayland.remote_desktop = support && remote_portal::usable(*support);
  }
#endif
  if (wayland.session && (x_display || wayland.remote_desktop))
    wayland.global_shortcuts = keys_portal::version() >= 1u;
  Choice choice = choose(wayland, x_display);
#ifdef SAYVEL_HAVE_LIBEI
  if (choice.kind == Kind::portal) {
    if (start_portal()) {
      g_kind = Kind::portal;
      g_portal_hotkey = choice.portal_hotkey;
      return std::nullopt;
    }
    // Refused: the choice without the portal's route.
    wayland.remote_desktop = false;
    // With remote_desktop false the portal cannot be chosen twice, so this gives x11 or the ERROR.
    // global_shortcuts is kept: the X11 route may still take its hotkey from the portal.
    choice = choose(wayland, x_display);
  }
#endif
  if (choice.kind) {
    g_kind = *choice.kind;
    g_portal_hotkey = choice.portal_hotkey;
    if (!choice.line.empty()) log::get("sayvel").warning(choice.line);
    return std::nullopt;
  }
  log::get("sayvel").error(choice.line);
  log::flush();
  std::string text = choice.line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  return 1;
}

Kind kind() {
  return g_kind;
}

bool portal_hotkey() {
  return g_portal_hotkey;
}

void at_exit(std::chrono::milliseconds limit) {
  // Tested apart from the route, because X11 through XWayland can use the portal's shortcuts too.
  if (g_portal_hotkey) keys_portal::stop();
  if (g_kind == Kind::portal) remote_portal::stop();
  if (g_kind == Kind::x11) clipboard_x11::hand_to_manager(limit);
}

}  // namespace sayvel::route

namespace sayvel::keys {
namespace {

constexpr const char* NO_BINDINGS =
    "This Wayland compositor lets no program add key bindings \u2014 bind `sayvel --press` to "
    "your hotkey's press and `sayvel --release` to its release in its configuration";

}  // namespace

bool start_hotkey_listener(const std::set<int>& hotkey_codes, const KeyHandlers& handlers) {
#ifdef SAYVEL_HAVE_WAYLAND
  if (route::kind() == route::Kind::wayland) {
    // Sway's bindings where sway runs; `sayvel --press` / `--release`
    // from the compositor's own bindings everywhere.
    if (keys_sway::available()) {
      if (!keys_sway::start(hotkey_codes, handlers)) return false;
    } else {
      // keys_socket::start() is given only the codes, so the handlers have to be registered here
      // when sway does not take them.
      key_routing::start(hotkey_codes, handlers);
      log::get("sayvel.keys").warning(NO_BINDINGS);
    }
    return keys_socket::start(hotkey_codes);
  }
#endif
  if (route::kind() == route::Kind::portal) {
    // The portal's shortcuts where it has them; `sayvel --press` /
    // `--release` bound in the desktop's settings everywhere. The chord's
    // keys never come back to key_routing: only hotkeys are heard.
    if (!route::portal_hotkey() || !keys_portal::start(hotkey_codes, handlers)) {
      // Reached both when the portal has no shortcuts and when starting them failed.
      key_routing::start(hotkey_codes, handlers, {}, key_routing::Source::hotkeys_only);
      log::get("sayvel.keys").warning(NO_BINDINGS);
    }
    return keys_socket::start(hotkey_codes);
  }
  if (route::portal_hotkey()) {
    // Success returns at once and leaves the X11 listener unstarted, so the hotkey has one source.
    // After a failure the X11 listener is the fallback.
    if (keys_portal::start(hotkey_codes, handlers)) return true;
    log::get("sayvel.keys")
        .warning(
            "The hotkey is heard only while an X11 window has the focus (the desktop's global "
            "shortcuts could not be used)");
  }
  return keys_x11::start_listener(hotkey_codes, handlers);
}

void clear_hotkey_state() {
  key_routing::clear_hotkey_state();
}

}  // namespace sayvel::keys

namespace sayvel::paste {

// A build without Wayland leaves `built` false in the probe, so choose() cannot return
// Kind::wayland and passing over the absent branch is correct.
delivery::PasteResult paste(const std::string& text, bool restore_clipboard) {
#ifdef SAYVEL_HAVE_WAYLAND
  if (route::kind() == route::Kind::wayland) return paste_wayland::paste(text, restore_clipboard);
#endif
  if (route::kind() == route::Kind::portal) return paste_portal::paste(text, restore_clipboard);
  return paste_x11::paste(text, restore_clipboard);
}

bool set_clipboard_text(const std::string& text) {
  // Stays false unless a route reports success. The Wayland and portal calls return an id, of
  // which only the presence matters here.
  bool set = false;
  switch (route::kind()) {
    case route::Kind::wayland:
#ifdef SAYVEL_HAVE_WAYLAND
      set = clipboard_wayland::set_text(text).has_value();
#endif
      break;
    case route::Kind::portal:
      set = remote_portal::set_text(text).has_value();
      break;
    case route::Kind::x11:
      set = clipboard_x11::set_text(text);
      break;
  }
  if (!set) log::get("sayvel.tray").warning("Could not put the text on the clipboard");
  return set;
}

}  // namespace sayvel::paste

namespace sayvel::focus {

bool is_remote_desktop_focused() {
#ifdef SAYVEL_HAVE_WAYLAND
  if (route::kind() == route::Kind::wayland) return focus_wayland::is_remote_desktop_focused();
#endif
  // The portal says nothing of the focused window.
  if (route::kind() == route::Kind::portal) return false;
  return focus_x11::is_remote_desktop_focused();
}

}  // namespace sayvel::focus
