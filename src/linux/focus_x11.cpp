#include "linux/focus_x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <optional>

#include "core/dictation/remote_detect.h"
#include "linux/display_x11.h"
#include "platform/focus.h"

namespace sayvel::focus_x11 {
namespace {

// WM_CLASS holds two strings, each ended by a zero byte: "xterm\0XTerm\0" gives instance "xterm"
// and class "XTerm". Without a zero byte the whole value becomes the instance and the class stays
// empty.
std::optional<WindowClass> class_of(Display* d, Window w) {
  auto prop = display::get_property(d, w, XA_WM_CLASS, XA_STRING);
  if (!prop || prop->format != 8) return std::nullopt;
  std::string raw(prop->data.begin(), prop->data.end());
  WindowClass out;
  size_t zero = raw.find('\0');
  out.instance = raw.substr(0, zero);
  if (zero != std::string::npos) {
    std::string rest = raw.substr(zero + 1);
    out.class_name = rest.substr(0, rest.find('\0'));
  }
  return out;
}

// The focused top-level window that carries WM_CLASS: the window manager's
// active window, else the input focus, walking up to the first ancestor
// with a class (the focus is often a child of the client window).
std::optional<Window> focused_window(Display* d) {
  Window root = DefaultRootWindow(d);
  Window w = None;
  auto active = display::get_property(d, root, display::atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  // Xlib hands 32-bit items over as longs, 8 bytes each on 64-bit Linux, so the id is read through
  // a long pointer.
  if (active && active->format == 32 && active->items >= 1) {
    w = static_cast<Window>(*reinterpret_cast<const long*>(active->data.data()));
  }
  // Reached also when the property exists but holds None.
  if (w == None) {
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    // PointerRoot is a special value, not a window id, so the walk below must not query it.
    if (w == PointerRoot) w = None;
  }
  // Reaching the root, or 16 windows without a class, ends the walk with no result.
  for (int depth = 0; w != None && w != root && depth < 16; ++depth) {
    if (class_of(d, w)) return w;
    Window parent = None, r = None, *children = nullptr;
    unsigned int count = 0;
    display::ErrorTrap trap(d);
    Status ok = XQueryTree(d, w, &r, &parent, &children, &count);
    // Freed before the check, so that the early return does not leak the list.
    if (children) XFree(children);
    if (!ok || trap.failed()) return std::nullopt;
    w = parent;
  }
  return std::nullopt;
}

std::string title_of(Display* d, Window w) {
  auto name = display::get_property(d, w, display::atom(d, "_NET_WM_NAME"),
                                    display::atom(d, "UTF8_STRING"));
  if (name && name->format == 8 && !name->data.empty())
    return std::string(name->data.begin(), name->data.end());
  display::ErrorTrap trap(d);
  XTextProperty text{};
  std::string out;
  if (XGetWMName(d, w, &text) && text.value) {
    char** list = nullptr;
    int count = 0;
    // A positive result counts characters that could not be converted; the text is still usable,
    // and only negative values are errors.
    if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list && count > 0)
      out = list[0];
    if (list) XFreeStringList(list);
    XFree(text.value);
  }
  return out;
}

}  // namespace

std::mutex g_connection_mutex;
// Never closed: a run on a detached thread may use it while the program
// exits.
display::DisplayPtr& g_connection = *new display::DisplayPtr;

Connection::Connection() : turn_(g_connection_mutex) {
  if (!g_connection) g_connection = display::open();
  display_ = g_connection.get();
}

bool has_focused_window() {
  Connection c;
  if (!c.get()) return true;  // the chord's own display failure says more
  return has_focused_window(c.get());
}

bool has_focused_window(Display* d) {
  Window root = DefaultRootWindow(d);
  auto active = display::get_property(d, root, display::atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  Window w = None;
  if (active && active->format == 32 && active->items >= 1) {
    w = static_cast<Window>(*reinterpret_cast<const long*>(active->data.data()));
  } else {
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    // Without a window manager the keys go where the pointer is.
    if (w == PointerRoot) return true;
  }
  if (w == None || w == root) return false;
  // A window manager may leave the id of a window that has just gone.
  display::ErrorTrap trap(d);
  XWindowAttributes attributes;
  Status ok = XGetWindowAttributes(d, w, &attributes);
  return ok != 0 && !trap.failed();
}

std::optional<unsigned long> focused_client_window() {
  Connection c;
  if (!c.get()) return std::nullopt;
  return focused_client_window(c.get());
}

std::optional<unsigned long> focused_client_window(Display* d) {
  auto w = focused_window(d);
  if (!w) return std::nullopt;
  return *w;
}

WindowClass focused_class() {
  Connection c;
  if (!c.get()) return {};
  return focused_class(c.get());
}

WindowClass focused_class(Display* d) {
  auto w = focused_window(d);
  if (!w) return {};
  return class_of(d, *w).value_or(WindowClass{});
}

std::string focused_title() {
  Connection c;
  if (!c.get()) return {};
  auto w = focused_window(c.get());
  return w ? title_of(c.get(), *w) : std::string();
}

bool is_remote_desktop_focused() {
  Connection c;
  Display* d = c.get();
  if (!d) return false;
  auto w = focused_window(d);
  if (!w) return false;
  auto cls = class_of(d, *w);
  if (!cls) return false;
  return remote_detect::is_remote_linux(cls->instance, cls->class_name,
                                        [&] { return title_of(d, *w); });
}

}  // namespace sayvel::focus_x11

namespace sayvel::focus {

bool is_remote_desktop_focused() {
  return focus_x11::is_remote_desktop_focused();
}

}  // namespace sayvel::focus
