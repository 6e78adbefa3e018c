/*
 * Listens for raw XInput 2 key events on a thread with its own X connection and passes keycode and
 * direction to key_routing. start_listener warns about AltGr hotkeys, sets up the routing and
 * calls start, which selects the events and hands the connection to run. The thread then blocks in
 * poll until the X socket or the eventfd wakes it; stop writes to the eventfd and joins. g_mutex
 * guards the thread and the eventfd in start and stop.
 */
#include "linux/keys_x11.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/base/log.h"
#include "core/linux/key_routing_x11.h"
#include "core/settings/config.h"
#include "linux/display_x11.h"
#include "posix/unique_fd.h"

namespace sayvel::keys_x11 {
namespace {

const log::Logger& logger() {
  return log::get("sayvel.keys_x11");
}

std::mutex g_mutex;
// Never destroyed: the thread may outlive static destruction at exit.
std::thread& g_thread = *new std::thread;
// Never destroyed either, for the same reason.
unique_fd::UniqueFd& g_wake_fd = *new unique_fd::UniqueFd;

void run(display::DisplayPtr display, int xi_opcode, int wake_fd) {
  Display* d = display.get();
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    // The queue is emptied before each poll: Xlib may have read events off the socket already, for
    // instance while waiting for a reply, and poll would not report those.
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xi_opcode) continue;
      // A generic event's data must be fetched separately and freed again; the checks above leave
      // before the fetch, so they have nothing to free.
      if (!XGetEventData(d, cookie)) continue;
      if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
        auto* raw = static_cast<XIRawEvent*>(cookie->data);
        key_routing::on_key_event(raw->detail, cookie->evtype == XI_RawKeyPress);
      }
      XFreeEventData(d, cookie);
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) {
      logger().error("X connection of the key thread lost \u2014 hotkeys stop working");
      return;
    }
  }
}

}  // namespace

bool start() {
  std::lock_guard lock(g_mutex);
  if (g_thread.joinable()) return true;
  display::DisplayPtr display = display::open();
  if (!display) {
    logger().error("Key listener: cannot open the X display");
    return false;
  }
  Display* d = display.get();
  int opcode = 0, event_base = 0, error_base = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event_base, &error_base)) {
    logger().error("Key listener: the X server has no XInput extension");
    return false;
  }
  int major = 2, minor = 2;
  // The call takes the wanted version, 2.2, and overwrites it with the one the server offers: a
  // 2.0 server leaves minor at 0, which leads to the warning below.
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2) {
    logger().error("Key listener: the X server has no XInput 2");
    return false;
  }
  if (minor < 2)
    logger().warning("Key listener: XInput " + std::to_string(major) + "." + std::to_string(minor) +
                     " \u2014 keys are not seen while a menu is open");

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  // Raw events selected on the root window arrive whichever window has the focus. Asking for the
  // master devices avoids a second report of the same key from its physical keyboard.
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  {
    display::ErrorTrap trap(d);
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    if (trap.failed()) {
      logger().error("Key listener: selecting XInput 2 raw key events failed");
      return false;
    }
  }
  g_wake_fd.reset(eventfd(0, EFD_CLOEXEC));
  if (!g_wake_fd) {
    logger().error("Key listener: eventfd failed");
    return false;
  }
  // run owns the connection from here and closes it when it returns. It needs the opcode to
  // recognise XInput events, as the server assigns that number at run time.
  g_thread = std::thread(run, std::move(display), opcode, g_wake_fd.get());
  logger().info("XInput2 key listener active (raw key events, XI " + std::to_string(major) + "." +
                std::to_string(minor) + ")");
  return true;
}

void stop() {
  std::lock_guard lock(g_mutex);
  if (!g_thread.joinable()) return;
  uint64_t one = 1;
  // Makes the eventfd readable, which ends the poll. The join has to come before the reset, since
  // run uses the descriptor until it returns.
  [[maybe_unused]] ssize_t written = write(g_wake_fd.get(), &one, sizeof one);
  g_thread.join();
  g_wake_fd.reset();
}

// Opens a connection of its own, for it runs before the listener has one. Without a display the
// set is empty.
std::set<int> altgr_keycodes(const std::set<int>& hotkey_codes) {
  std::set<int> out;
  display::DisplayPtr display = display::open();
  if (!display) return out;
  for (int code : hotkey_codes) {
    // X keycodes lie between 8 and 255, and KeyCode is one byte: 300 would be cut to 44 and ask
    // about another key.
    if (code < 8 || code > 255) continue;
    if (XkbKeycodeToKeysym(display.get(), static_cast<KeyCode>(code), 0, 0) == XK_ISO_Level3_Shift)
      out.insert(code);
  }
  return out;
}

}  // namespace sayvel::keys_x11

namespace sayvel::keys_x11 {

bool start_listener(const std::set<int>& hotkey_codes, const KeyHandlers& handlers) {
  std::set<int> altgr = altgr_keycodes(hotkey_codes);
  for (int code : altgr)
    logger().warning("Hotkey keycode " + std::to_string(code) +
                     " is AltGr (ISO_Level3_Shift) on this keyboard layout: a key typed "
                     "while it is held cancels that "
                     "recording \u2014 choose another hotkey, for instance ctrl_r");
  // Comes before start, so the first key event already finds the handlers and the AltGr codes.
  key_routing::start(hotkey_codes, handlers, altgr);
  return start();
}

}  // namespace sayvel::keys_x11
