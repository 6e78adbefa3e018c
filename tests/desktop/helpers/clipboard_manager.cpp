// A clipboard manager for the desktop tests, doing what the ICCCM asks of
// one: it owns CLIPBOARD_MANAGER, and when a client that is about to end
// asks it to SAVE_TARGETS, it fetches the clipboard's text from that
// client with one MULTIPLE conversion (as desktop clipboard managers do),
// answers the client, and from then on owns CLIPBOARD itself, serving the
// text. It prints "READY" once it owns CLIPBOARD_MANAGER and "SAVED <text>"
// for each hand-over; it ends when its standard input closes.
//
//   sayvel_clipboard_manager [--silent | --monitor MS | --poll MS] [--no-manager]
//
// --silent: it owns CLIPBOARD_MANAGER but never answers (a hung manager).
// --monitor MS: as a clipboard history does, it also fetches the text at
// every change of the CLIPBOARD owner, MS milliseconds after it sees the
// change (it looks every 10 ms), from a window of its own other than the
// one that owns CLIPBOARD_MANAGER, and prints "FETCHED <text>".
// --poll MS: as a history that polls does, it fetches the text every MS
// milliseconds whoever owns the clipboard, printing "FETCHED <text>".
// --trickle MS: it takes CLIPBOARD itself and hands its text over only by
// the incremental transfer (INCR), ten bytes every MS milliseconds, a
// hundred times (a slow or stuck owner); it prints "OWNER" once it owns
// CLIPBOARD.
// --no-manager: a history tool alone: it does not own CLIPBOARD_MANAGER
// (and so takes no hand-overs).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Display* d = nullptr;
Window window = None;
Window monitor_window = None;
Atom clipboard, manager, save_targets, targets, multiple, atom_pair, utf8, pairs_property, saved;
std::string text;
bool have_text = false;

void reply(const XSelectionRequestEvent& req, Atom property) {
  XSelectionEvent ev{};
  ev.type = SelectionNotify;
  ev.display = d;
  ev.requestor = req.requestor;
  ev.selection = req.selection;
  ev.target = req.target;
  ev.property = property;
  ev.time = req.time;
  XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
  XFlush(d);
}

// Waits up to two seconds for the answer to our conversion.
bool wait_notify(Window w, XEvent& out) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    if (XCheckTypedWindowEvent(d, w, SelectionNotify, &out)) return true;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, 50);
  }
  return false;
}

// Fetches the clipboard's text from its owner: MULTIPLE with one pair
// (UTF8_STRING into `saved`).
bool fetch(Window w = window) {
  long pairs[] = {static_cast<long>(utf8), static_cast<long>(saved)};
  XChangeProperty(d, w, pairs_property, atom_pair, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(pairs), 2);
  XConvertSelection(d, clipboard, multiple, pairs_property, w, CurrentTime);
  XFlush(d);
  XEvent ev;
  if (!wait_notify(w, ev) || ev.xselection.property == None) return false;
  Atom type;
  int format;
  unsigned long items, left;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, pairs_property, 0, 2, True, AnyPropertyType, &type, &format, &items,
                         &left, &data) != Success)
    return false;
  bool converted = data && items == 2 && reinterpret_cast<long*>(data)[1] != None;
  if (data) XFree(data);
  if (!converted) return false;
  if (XGetWindowProperty(d, w, saved, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items,
                         &left, &data) != Success)
    return false;
  text.assign(reinterpret_cast<char*>(data), items);
  XFree(data);
  return true;
}

// The one incremental transfer of --trickle under way.
struct Trickle {
  Window requestor = None;
  Atom property = None;
  int sent = 0;
  bool due = false;
  std::chrono::steady_clock::time_point at;
};
Trickle trickle;
int trickle_ms = -1;

void on_request(const XSelectionRequestEvent& req, bool silent) {
  Atom property = req.property != None ? req.property : req.target;
  if (trickle_ms >= 0 && req.selection == clipboard) {
    if (req.target == targets) {
      Atom list[] = {targets, utf8};
      XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list), 2);
      reply(req, property);
    } else if (req.target == utf8) {
      long size = 1000;
      XSelectInput(d, req.requestor, PropertyChangeMask);
      XChangeProperty(d, req.requestor, property, XInternAtom(d, "INCR", False), 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
      trickle = Trickle{req.requestor, property, 0, false, {}};
      reply(req, property);
    } else {
      reply(req, None);
    }
    return;
  }
  if (req.selection == manager && req.target == targets) {
    Atom list[] = {targets, save_targets};
    XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list), 2);
    reply(req, property);
  } else if (req.selection == manager && req.target == save_targets) {
    if (silent) return;
    if (!fetch()) {
      reply(req, None);
      return;
    }
    have_text = true;
    reply(req, property);
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    std::printf("SAVED %s\n", text.c_str());
    std::fflush(stdout);
  } else if (req.selection == clipboard && have_text && req.target == targets) {
    Atom list[] = {targets, utf8};
    XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list), 2);
    reply(req, property);
  } else if (req.selection == clipboard && have_text && req.target == utf8) {
    XChangeProperty(d, req.requestor, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    reply(req, property);
  } else {
    reply(req, None);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool silent = false, own_manager = true;
  int monitor_ms = -1, poll_ms = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--silent") == 0) silent = true;
    if (std::strcmp(argv[i], "--no-manager") == 0) own_manager = false;
    if (std::strcmp(argv[i], "--monitor") == 0 && i + 1 < argc) monitor_ms = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--poll") == 0 && i + 1 < argc) poll_ms = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--trickle") == 0 && i + 1 < argc) trickle_ms = std::atoi(argv[++i]);
  }
  d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "sayvel_clipboard_manager: no display\n");
    return 1;
  }
  window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  monitor_window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  clipboard = XInternAtom(d, "CLIPBOARD", False);
  manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  save_targets = XInternAtom(d, "SAVE_TARGETS", False);
  targets = XInternAtom(d, "TARGETS", False);
  multiple = XInternAtom(d, "MULTIPLE", False);
  atom_pair = XInternAtom(d, "ATOM_PAIR", False);
  utf8 = XInternAtom(d, "UTF8_STRING", False);
  pairs_property = XInternAtom(d, "_MANAGER_PAIRS", False);
  saved = XInternAtom(d, "_MANAGER_SAVED", False);
  if (own_manager) XSetSelectionOwner(d, manager, window, CurrentTime);
  if (own_manager && XGetSelectionOwner(d, manager) != window) {
    std::fprintf(stderr, "sayvel_clipboard_manager: CLIPBOARD_MANAGER is taken\n");
    return 1;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  if (trickle_ms >= 0) {
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(d, clipboard) != window) return 1;
    std::printf("OWNER\n");
    std::fflush(stdout);
  }

  using Clock = std::chrono::steady_clock;
  Window last_owner = XGetSelectionOwner(d, clipboard);
  bool fetch_due = false;
  Clock::time_point fetch_at;
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == SelectionRequest) on_request(ev.xselectionrequest, silent);
      if (ev.type == PropertyNotify && ev.xproperty.window == trickle.requestor &&
          ev.xproperty.atom == trickle.property && ev.xproperty.state == PropertyDelete &&
          trickle.sent <= 100) {
        trickle.due = true;
        trickle.at = Clock::now() + std::chrono::milliseconds(trickle_ms);
      }
    }
    if (trickle.due && Clock::now() >= trickle.at) {
      trickle.due = false;
      const char* chunk = trickle.sent < 100 ? "0123456789" : "";
      ++trickle.sent;
      XChangeProperty(d, trickle.requestor, trickle.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(chunk),
                      static_cast<int>(std::strlen(chunk)));
      XFlush(d);
    }
    if (poll_ms >= 0 && !fetch_due) {
      fetch_due = true;
      fetch_at = Clock::now() + std::chrono::milliseconds(poll_ms);
    }
    if (monitor_ms >= 0) {
      Window owner = XGetSelectionOwner(d, clipboard);
      if (owner != last_owner) {
        last_owner = owner;
        if (owner != None && owner != window) {
          fetch_due = true;
          fetch_at = Clock::now() + std::chrono::milliseconds(monitor_ms);
        }
      }
    }
    if (fetch_due && Clock::now() >= fetch_at) {
      fetch_due = false;
      if (fetch(monitor_window)) {
        std::printf("FETCHED %s\n", text.c_str());
        std::fflush(stdout);
      }
    }
    if (poll(fds, 2, monitor_ms >= 0 || poll_ms >= 0 || trickle_ms >= 0 ? 10 : -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[64];
      if (read(0, buffer, sizeof buffer) <= 0) break;
    }
  }
  XCloseDisplay(d);
  return 0;
}
