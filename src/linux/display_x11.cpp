#include "linux/display_x11.h"

#include <X11/Xatom.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "core/base/log.h"

namespace sayvel::display {
namespace {

// The error code of the last failed request of this thread's connection:
// each connection is used by one thread only, and Xlib calls the handler on
// the thread that reads the error.
thread_local int t_last_error = 0;

// The connections made by `open`, and the handler that was installed over
// ours (GTK's, which serves its own connection and its error traps).
std::mutex g_handler_mutex;
std::set<Display*> g_ours;
XErrorHandler g_chained = nullptr;

int record_error(Display* display, XErrorEvent* event) {
  XErrorHandler chained;
  {
    std::lock_guard lock(g_handler_mutex);
    chained = g_ours.count(display) ? nullptr : g_chained;
  }
  if (chained) return chained(display, event);
  t_last_error = event->error_code;
  return 0;
}

// GTK's start-up replaces the process's error handler with one that drops
// the errors of connections it did not open, which would leave every
// ErrorTrap blind from then on. Taking it back, with GTK's handler kept
// for GTK's connection, undoes that.
void claim_handler() {
  XErrorHandler previous = XSetErrorHandler(record_error);
  if (previous != record_error) {
    std::lock_guard lock(g_handler_mutex);
    g_chained = previous;
  }
}

// A connection that breaks (the X server ended) breaks them all: the
// program cannot go on, and Xlib would end it with status 1 anyway, having
// written only to standard error. The first thread here logs why and ends
// the process; any other waits for the end.
int connection_lost(Display*) {
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) {
    log::get("sayvel").error("X connection lost \u2014 exiting");
    log::flush();
    std::_Exit(1);
  }
  for (;;) pause();
}

std::once_flag g_init;

}  // namespace

void init_threads() {
  std::call_once(g_init, [] {
    XInitThreads();
    // Xlib's default handler ends the process: it is not chained to.
    XSetErrorHandler(record_error);
    XSetIOErrorHandler(connection_lost);
  });
}

void claim_handlers() {
  claim_handler();
  XSetIOErrorHandler(connection_lost);
}

DisplayPtr open() {
  init_threads();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  {
    std::lock_guard lock(g_handler_mutex);
    g_ours.insert(display);
  }
  claim_handlers();
  return DisplayPtr(display);
}

void close(Display* display) {
  {
    std::lock_guard lock(g_handler_mutex);
    g_ours.erase(display);
  }
  XCloseDisplay(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), saved_(t_last_error) {
  t_last_error = 0;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  t_last_error = saved_;
}

bool ErrorTrap::failed() {
  XSync(display_, False);
  return t_last_error != 0;
}

Atom atom(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

std::optional<Property> get_property(Display* display, Window window, Atom property, Atom type) {
  ErrorTrap trap(display);
  Property out;
  long offset = 0;
  for (;;) {
    Atom actual_type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Lengths are in 32-bit units; 64 Ki units per round.
    int status = XGetWindowProperty(display, window, property, offset, 65536, False, type,
                                    &actual_type, &format, &items, &after, &data);
    if (status != Success || trap.failed()) {
      if (data) XFree(data);
      return std::nullopt;
    }
    if (actual_type == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    if (data) {
      out.data.insert(out.data.end(), data, data + items * unit);
      XFree(data);
    }
    out.type = actual_type;
    out.format = format;
    out.items += items;
    if (after == 0) break;
    offset += static_cast<long>(items * (format / 8) / 4);
  }
  return out;
}

}  // namespace sayvel::display
