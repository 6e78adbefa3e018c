// X display connections for the Linux back-end. Every thread that talks to
// the X server (the key thread, the clipboard owner, each paste and focus
// query) opens a connection of its own through `open`, so no connection is
// ever shared between threads; GTK keeps its own on the main thread.
//
// `init_threads` must run before any other Xlib call in the process (the
// session start calls it first). It also installs an X error handler that
// records errors instead of ending the process, as Xlib's default does: a
// window that vanishes between two requests is an ordinary event here.
// GTK installs a handler of its own when it starts; each `open` puts ours
// back in front, passing on to GTK's the errors of connections not ours.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sayvel::display {

// Closes a connection made by `open`.
void close(Display* display);

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) close(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// XInitThreads and the error handlers, once per process. Any thread.
// The I/O error handler, for a connection that breaks (the X server
// ended), logs "X connection lost \u2014 exiting" at ERROR and ends the
// process with status 1.
void init_threads();

// Puts both handlers back in front after GTK has installed its own
// (`open` does it too): GTK's I/O error handler would end the process
// without a log line. Main thread, after GTK starts.
void claim_handlers();

// A new connection to $DISPLAY, or null when there is none.
DisplayPtr open();

// Catches the X errors of the calling thread's requests while it lives.
// `failed()` syncs with the server first, so that every request made so far
// has been answered.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  bool failed();

 private:
  Display* display_;
  int saved_;
};

// An interned atom (created when missing).
Atom atom(Display* display, const char* name);

// A window property as bytes: its type, format and data (8-bit items as
// they are, 32-bit items as longs, the way Xlib hands them over).
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  std::vector<unsigned char> data;
};
std::optional<Property> get_property(Display* display, Window window, Atom property,
                                     Atom type = AnyPropertyType);

}  // namespace sayvel::display
