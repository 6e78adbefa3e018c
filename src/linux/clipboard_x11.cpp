#include "linux/clipboard_x11.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/dictation/delivery.h"
#include "linux/display_x11.h"
#include "posix/unique_fd.h"

namespace sayvel::clipboard_x11 {
namespace {

using Clock = std::chrono::steady_clock;

const log::Logger& logger() {
  return log::get("sayvel.clipboard_x11");
}

struct Atoms {
  Atom clipboard, targets, utf8, text_plain_utf8, string, incr, timestamp_probe, transfer;
  Atom multiple, atom_pair, manager, save_targets, save_list;
  explicit Atoms(Display* d)
      : clipboard(display::atom(d, "CLIPBOARD")),
        targets(display::atom(d, "TARGETS")),
        utf8(display::atom(d, "UTF8_STRING")),
        text_plain_utf8(display::atom(d, "text/plain;charset=utf-8")),
        string(XA_STRING),
        incr(display::atom(d, "INCR")),
        timestamp_probe(display::atom(d, "_SAYVEL_TIMESTAMP")),
        transfer(display::atom(d, "_SAYVEL_CLIPBOARD")),
        multiple(display::atom(d, "MULTIPLE")),
        atom_pair(display::atom(d, "ATOM_PAIR")),
        manager(display::atom(d, "CLIPBOARD_MANAGER")),
        save_targets(display::atom(d, "SAVE_TARGETS")),
        save_list(display::atom(d, "_SAYVEL_SAVE_TARGETS")) {}
};

// Shared between the owner thread and the callers, behind g_mutex.
std::mutex g_mutex;
std::condition_variable g_done;
// Never destroyed: the thread may outlive static destruction at exit.
std::thread& g_thread = *new std::thread;
// Never destroyed either, for the same reason.
unique_fd::UniqueFd& g_wake_fd = *new unique_fd::UniqueFd;
bool g_stop = false;
bool g_owned = false;
std::string g_text;
bool g_has_text = true;
// The other kinds we serve besides the text (an earlier clipboard put
// back), by target.
std::vector<std::pair<Atom, std::string>> g_extra;
// The owner thread's window, None before it starts.
Window g_window = None;
Time g_owned_since = CurrentTime;
// The one pending request of a caller; callers take turns through
// g_set_mutex. `only_over`: the contents go on the clipboard only while
// it still holds that setting of ours.
struct Request {
  Contents contents;
  std::optional<std::uint64_t> only_over;
};
std::mutex g_set_mutex;
std::optional<Request> g_request;
bool g_request_done = false;
bool g_request_ok = false;
std::uint64_t g_request_generation = 0;
// The hand-over to the clipboard manager: asked for by hand_to_manager,
// sent by the owner thread, answered by the manager's SelectionNotify.
bool g_store_requested = false;
bool g_store_sent = false;
bool g_store_done = false;
bool g_store_ok = false;
// The clients (by resource base) given the text set last, each once, in
// the order of their first reads, the clipboard manager's own left out; and which setting
// of ours the clipboard holds, so that the paste can tell that its text
// was replaced.
std::vector<std::uint64_t> g_readers;
std::uint64_t g_generation = 0;
// The X server's mask of a client's resource ids (the same for every
// client of a server), 0 until the owner thread has started.
std::uint64_t g_client_mask = 0;

void wake(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
}

// A server timestamp for the ownership: the time of a property change of
// our own window (ICCCM asks owners not to use CurrentTime).
Time server_time(Display* d, Window w, const Atoms& atoms) {
  XChangeProperty(d, w, atoms.timestamp_probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent ev;
  auto is_probe = [](Display*, XEvent* e, XPointer arg) -> Bool {
    auto* a = reinterpret_cast<Atoms*>(arg);
    return e->type == PropertyNotify && e->xproperty.atom == a->timestamp_probe;
  };
  XIfEvent(d, &ev, is_probe, reinterpret_cast<XPointer>(const_cast<Atoms*>(&atoms)));
  return ev.xproperty.time;
}

bool is_text_target(Atom target, const Atoms& atoms) {
  return target == atoms.utf8 || target == atoms.text_plain_utf8;
}

// Whether `requestor` is a window of the client that owns
// CLIPBOARD_MANAGER: a clipboard manager fetches at every owner change, and
// its fetch is no reading by the paste's target. The server hands each
// client its own range of resource ids, under the mask Xlib keeps in the
// display (the field its header calls private4, the resource mask).
XID resource_mask(Display* d) {
  return reinterpret_cast<_XPrivDisplay>(d)->private4;
}

bool from_manager(Display* d, Window requestor, const Atoms& atoms) {
  Window manager = XGetSelectionOwner(d, atoms.manager);
  if (manager == None) return false;
  XID mask = resource_mask(d);
  return (manager & ~mask) == (requestor & ~mask);
}

// What the owner thread serves, copied out of the shared state for one
// request.
struct Served {
  std::string text;
  bool has_text = true;
  std::vector<std::pair<Atom, std::string>> extra;
};

// Writes the clipboard as `target` to `property` of `requestor`; false
// for a target we do not offer (or data too large for one request).
// A content too large for one request, handed over incrementally (INCR):
// the next chunk is written each time the requestor deletes the
// property. The owner thread's own.
struct Outgoing {
  Window requestor;
  Atom property;
  Atom type;
  std::string data;
  std::size_t offset = 0;
  Clock::time_point last;
};
// A requestor that stops taking chunks is given up after this long.
constexpr auto OUTGOING_LIMIT = std::chrono::seconds(5);

// Writes the clipboard as `target` to `property` of `requestor`; false
// for a target we do not offer (or, without `outgoing`, data too large for
// one request). With `outgoing`, data too large for one request starts an
// incremental transfer, added to it.
bool convert_to(Display* d, Window requestor, Atom target, Atom property, const Served& served,
                const Atoms& atoms, long max_bytes, std::vector<Outgoing>* outgoing = nullptr) {
  if (target == atoms.targets) {
    std::vector<Atom> list = {atoms.targets, atoms.multiple};
    if (served.has_text) {
      list.push_back(atoms.utf8);
      list.push_back(atoms.text_plain_utf8);
    }
    for (const auto& [kind, bytes] : served.extra) list.push_back(kind);
    XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    return true;
  }
  const std::string* bytes = nullptr;
  if (served.has_text && (target == atoms.utf8 || target == atoms.text_plain_utf8))
    bytes = &served.text;
  for (const auto& [kind, data] : served.extra)
    if (kind == target) bytes = &data;
  if (!bytes) return false;
  if (static_cast<long>(bytes->size()) > max_bytes) {
    if (!outgoing) return false;
    XSelectInput(d, requestor, PropertyChangeMask);
    long size = static_cast<long>(bytes->size());
    XChangeProperty(d, requestor, property, atoms.incr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    outgoing->push_back({requestor, property, target, *bytes, 0, Clock::now()});
    return true;
  }
  XChangeProperty(d, requestor, property, target, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes->data()),
                  static_cast<int>(bytes->size()));
  return true;
}

void serve(Display* d, const XSelectionRequestEvent& req, const Atoms& atoms, long max_bytes,
           std::vector<Outgoing>& outgoing) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = d;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  reply.property = None;
  Atom property = req.property != None ? req.property : req.target;  // obsolete clients
  Served text;
  bool owned;
  {
    std::lock_guard lock(g_mutex);
    owned = g_owned && req.selection == atoms.clipboard;
    text = Served{g_text, g_has_text, g_extra};
  }
  display::ErrorTrap trap(d);
  bool text_given = false;
  if (owned && req.target == atoms.multiple && req.property != None) {
    // Several conversions at once (as clipboard managers ask): the
    // property holds (target, property) pairs; a pair we cannot convert
    // gets None as its property.
    auto pairs = display::get_property(d, req.requestor, req.property);
    if (pairs && pairs->format == 32 && pairs->items % 2 == 0) {
      auto* items = reinterpret_cast<long*>(pairs->data.data());
      for (unsigned long i = 0; i + 1 < pairs->items; i += 2) {
        if (!convert_to(d, req.requestor, static_cast<Atom>(items[i]),
                        static_cast<Atom>(items[i + 1]), text, atoms, max_bytes))
          items[i + 1] = None;
        else if (text.has_text && is_text_target(static_cast<Atom>(items[i]), atoms))
          text_given = true;
      }
      XChangeProperty(d, req.requestor, req.property, pairs->type, 32, PropModeReplace,
                      pairs->data.data(), static_cast<int>(pairs->items));
      reply.property = req.property;
    }
  } else if (owned && convert_to(d, req.requestor, req.target, property, text, atoms, max_bytes,
                                 &outgoing)) {
    reply.property = property;
    text_given = text.has_text && is_text_target(req.target, atoms);
  }
  XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
  if (trap.failed()) {
    logger().warning("A clipboard request could not be answered");
    return;
  }
  if (text_given && !from_manager(d, req.requestor, atoms)) {
    std::lock_guard lock(g_mutex);
    // Each client once, in the order of its first read: its class does
    // not change with a second one, and a poller's reads add nothing.
    const std::uint64_t client = req.requestor & ~resource_mask(d);
    if (std::find(g_readers.begin(), g_readers.end(), client) == g_readers.end())
      g_readers.push_back(client);
    g_done.notify_all();
  }
}

// Asks the clipboard manager to save our clipboard (ICCCM: a conversion
// of CLIPBOARD_MANAGER to SAVE_TARGETS, the targets to save listed in the
// property); it then converts CLIPBOARD as it pleases, which the loop
// serves, and answers with a SelectionNotify. False when there is nothing
// to hand over or no manager.
bool send_store(Display* d, Window window, const Atoms& atoms) {
  {
    std::lock_guard lock(g_mutex);
    if (!g_owned) return false;
  }
  if (XGetSelectionOwner(d, atoms.manager) == None) return false;
  std::vector<Atom> list;
  {
    std::lock_guard lock(g_mutex);
    if (g_has_text) list = {atoms.utf8, atoms.text_plain_utf8};
    for (const auto& [kind, bytes] : g_extra) list.push_back(kind);
  }
  XChangeProperty(d, window, atoms.save_list, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
  XConvertSelection(d, atoms.manager, atoms.save_targets, atoms.save_list, window,
                    server_time(d, window, atoms));
  XFlush(d);
  return true;
}

// Stops watching `requestor` once no transfer to it is left.
void forget_requestor(Display* d, Window requestor, const std::vector<Outgoing>& outgoing) {
  for (const Outgoing& o : outgoing)
    if (o.requestor == requestor) return;
  display::ErrorTrap trap(d);
  XSelectInput(d, requestor, NoEventMask);
  trap.failed();
}

// The requestor deleted `property`: the next chunk of its transfer, or the
// empty chunk that ends it.
void send_chunk(Display* d, Window requestor, Atom property, std::vector<Outgoing>& outgoing,
                std::size_t chunk) {
  auto it = std::find_if(outgoing.begin(), outgoing.end(), [&](const Outgoing& o) {
    return o.requestor == requestor && o.property == property;
  });
  if (it == outgoing.end()) return;
  const std::size_t n = std::min(chunk, it->data.size() - it->offset);
  display::ErrorTrap trap(d);
  XChangeProperty(d, requestor, property, it->type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(it->data.data() + it->offset),
                  static_cast<int>(n));
  XFlush(d);
  it->offset += n;
  it->last = Clock::now();
  // The empty chunk went out (or the requestor is gone): the transfer is over.
  if (n == 0 || trap.failed()) {
    outgoing.erase(it);
    forget_requestor(d, requestor, outgoing);
  }
}

void drop_stale(Display* d, std::vector<Outgoing>& outgoing) {
  const auto now = Clock::now();
  for (auto it = outgoing.begin(); it != outgoing.end();) {
    if (now - it->last < OUTGOING_LIMIT) {
      ++it;
      continue;
    }
    Window requestor = it->requestor;
    it = outgoing.erase(it);
    forget_requestor(d, requestor, outgoing);
  }
}

void owner_thread(display::DisplayPtr display, Window window, int wake_fd) {
  Display* d = display.get();
  Atoms atoms(d);
  long max_request = XExtendedMaxRequestSize(d);
  if (max_request == 0) max_request = XMaxRequestSize(d);
  long max_bytes = max_request * 4 - 1024;
  const std::size_t chunk = static_cast<std::size_t>(std::min<long>(max_bytes, 4 << 20));
  std::vector<Outgoing> outgoing;
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    // A few events at a time, then the callers' requests: a client that
    // floods us with conversions must not hold off a restore.
    for (int handled = 0; handled < 16 && XPending(d) > 0; ++handled) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == SelectionRequest) {
        serve(d, ev.xselectionrequest, atoms, max_bytes, outgoing);
      } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
        send_chunk(d, ev.xproperty.window, ev.xproperty.atom, outgoing, chunk);
      } else if (ev.type == SelectionNotify && ev.xselection.selection == atoms.manager) {
        std::lock_guard lock(g_mutex);
        if (g_store_sent) {
          g_store_sent = false;
          g_store_done = true;
          g_store_ok = ev.xselection.property != None;
          g_done.notify_all();
        }
      } else if (ev.type == SelectionClear && ev.xselectionclear.selection == atoms.clipboard) {
        std::lock_guard lock(g_mutex);
        if (ev.xselectionclear.time == CurrentTime || ev.xselectionclear.time >= g_owned_since) {
          g_owned = false;
          g_text.clear();
          g_extra.clear();
          g_done.notify_all();
        }
      }
    }
    drop_stale(d, outgoing);
    if (poll(fds, 2, XPending(d) > 0 ? 0 : outgoing.empty() ? -1 : 1000) < 0) continue;
    if (fds[1].revents & POLLIN) {
      uint64_t n;
      [[maybe_unused]] ssize_t got = read(wake_fd, &n, sizeof n);
      std::optional<Request> request;
      bool store = false;
      {
        std::lock_guard lock(g_mutex);
        if (g_stop) break;
        request = std::move(g_request);
        g_request.reset();
        store = std::exchange(g_store_requested, false);
      }
      if (store) {
        bool sent = send_store(d, window, atoms);
        std::lock_guard lock(g_mutex);
        g_store_sent = sent;
        if (!sent) {
          g_store_done = true;
          g_store_ok = false;
          g_done.notify_all();
        }
      }
      if (request) {
        bool ok = false;
        // A restore goes ahead only while the text it replaces is still
        // ours: the server's word, since its SelectionClear may still be
        // in the queue.
        if (!request->only_over || XGetSelectionOwner(d, atoms.clipboard) == window) {
          std::lock_guard lock(g_mutex);
          ok = !request->only_over || (g_owned && g_generation == *request->only_over);
        }
        Time t = CurrentTime;
        if (ok) {
          t = server_time(d, window, atoms);
          XSetSelectionOwner(d, atoms.clipboard, window, t);
          ok = XGetSelectionOwner(d, atoms.clipboard) == window;
        }
        std::lock_guard lock(g_mutex);
        if (ok) {
          g_owned = true;
          ++g_generation;
          g_readers.clear();
          g_owned_since = t;
          g_text = std::move(request->contents.text);
          g_has_text = request->contents.has_text;
          g_extra.clear();
          for (auto& [kind, bytes] : request->contents.extra)
            g_extra.emplace_back(display::atom(d, kind.c_str()), std::move(bytes));
        }
        g_request_ok = ok;
        g_request_generation = g_generation;
        g_request_done = true;
        g_done.notify_all();
      }
    }
  }
  XDestroyWindow(d, window);
  XSync(d, False);
}

// Starts the owner thread once; g_mutex held.
bool ensure_started() {
  if (g_thread.joinable()) return true;
  display::DisplayPtr display = display::open();
  if (!display) return false;
  Display* d = display.get();
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  XSync(d, False);
  g_wake_fd.reset(eventfd(0, EFD_CLOEXEC));
  if (!g_wake_fd) return false;
  g_stop = false;
  g_window = w;
  g_client_mask = resource_mask(d);
  g_thread = std::thread(owner_thread, std::move(display), w, g_wake_fd.get());
  return true;
}

bool wait_for(Display* d, Window w, int type, Atom property, XEvent& out, Clock::time_point end) {
  for (;;) {
    while (XCheckTypedWindowEvent(d, w, type, &out)) {
      if (type != PropertyNotify ||
          (out.xproperty.atom == property && out.xproperty.state == PropertyNewValue))
        return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 50)));
  }
}

std::string latin1_to_utf8(const std::vector<unsigned char>& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// How a conversion ended.
enum class Got { data, refused, late, too_large };

// One conversion of the selection to `target` into `out`, with the
// incremental transfer (INCR) that owners use for large contents: the
// whole by `end` (`late` past it), at most `size_cap` bytes (`too_large`
// as soon as the chunks that came pass it).
Got convert(Display* d, Window w, const Atoms& atoms, Atom target, Clock::time_point end,
            std::size_t size_cap, std::vector<unsigned char>& out) {
  XConvertSelection(d, atoms.clipboard, target, atoms.transfer, w, CurrentTime);
  XEvent ev;
  if (!wait_for(d, w, SelectionNotify, None, ev, end)) return Got::late;
  if (ev.xselection.property == None) return Got::refused;
  auto prop = display::get_property(d, w, atoms.transfer);
  if (prop && prop->type == atoms.incr) {
    // The owner's write of the INCR property left a PropertyNotify in the
    // queue; taken for the first chunk it would end the transfer on a
    // deleted property. The owner writes nothing more until the delete
    // below, so every notification queued now is stale.
    XSync(d, False);
    XEvent stale;
    while (XCheckTypedWindowEvent(d, w, PropertyNotify, &stale)) {
    }
  }
  XDeleteProperty(d, w, atoms.transfer);
  XFlush(d);
  if (!prop) return Got::refused;
  if (prop->type != atoms.incr) {
    if (prop->data.size() > size_cap) return Got::too_large;
    out = std::move(prop->data);
    return Got::data;
  }
  std::vector<unsigned char> data;
  for (;;) {
    if (!wait_for(d, w, PropertyNotify, atoms.transfer, ev, end)) return Got::late;
    auto chunk = display::get_property(d, w, atoms.transfer);
    XDeleteProperty(d, w, atoms.transfer);
    XFlush(d);
    if (!chunk) return Got::refused;
    if (chunk->data.empty()) {
      out = std::move(data);
      return Got::data;
    }
    if (data.size() + chunk->data.size() > size_cap) return Got::too_large;
    data.insert(data.end(), chunk->data.begin(), chunk->data.end());
  }
}

}  // namespace

std::optional<std::string> read_text() {
  auto contents = read_contents(std::chrono::milliseconds(0), 0);
  if (!contents || !contents->has_text) return {};
  return contents->text;
}

std::optional<Contents> read_contents(std::chrono::milliseconds time_cap, std::size_t size_cap) {
  display::DisplayPtr display = display::open();
  if (!display) return {};
  return read_contents(display.get(), time_cap, size_cap);
}

std::optional<Contents> read_contents(Display* d, std::chrono::milliseconds time_cap,
                                      std::size_t size_cap) {
  if (!d) return {};
  Atoms atoms(d);
  // The server's word, not g_owned: the owner thread may not have seen the
  // SelectionClear of a copy made a moment ago in another program.
  Window owner = XGetSelectionOwner(d, atoms.clipboard);
  if (owner == None) return {};
  {
    std::lock_guard lock(g_mutex);
    if (owner == g_window) {
      if (!g_owned) return {};
      Contents ours{g_text, g_has_text, {}};
      for (const auto& [kind, bytes] : g_extra) {
        char* name = XGetAtomName(d, kind);
        if (!name) continue;
        ours.extra.emplace_back(name, bytes);
        XFree(name);
      }
      return ours;
    }
  }
  // One deadline for the whole save, the text included, and the kept
  // kinds within its first part: an owner that trickles or never answers
  // must not hold the paste up.
  const auto start = Clock::now();
  const auto end = start + SAVE_LIMIT;
  const auto kinds_end = start + time_cap;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  Contents contents;
  contents.has_text = false;
  // The kinds the owner offers, when the kept kinds are wanted: the text
  // is then asked for only when it is offered (an image's owner may hand
  // its bytes over for any target asked).
  std::set<Atom> offered;
  std::vector<unsigned char> bytes;
  Got got = Got::refused;
  if (time_cap.count() > 0) {
    got = convert(d, w, atoms, atoms.targets, end, SIZE_MAX, bytes);
    if (got == Got::data) {
      const auto* items = reinterpret_cast<const long*>(bytes.data());
      for (std::size_t i = 0; i < bytes.size() / sizeof(long); ++i)
        offered.insert(static_cast<Atom>(items[i]));
    }
  }
  auto may_ask = [&](Atom target) { return offered.empty() || offered.count(target) > 0; };
  if (got != Got::late && may_ask(atoms.utf8))
    got = convert(d, w, atoms, atoms.utf8, end, SIZE_MAX, bytes);
  if (got == Got::data && may_ask(atoms.utf8)) {
    contents.text = std::string(bytes.begin(), bytes.end());
    contents.has_text = true;
  } else if (got != Got::late && may_ask(atoms.string) &&
             (got = convert(d, w, atoms, atoms.string, end, SIZE_MAX, bytes)) == Got::data) {
    contents.text = latin1_to_utf8(bytes);
    contents.has_text = true;
  }
  bool text_late = got == Got::late;
  // One conversion for each kept kind, all within the kinds' share of the
  // time and together within the size cap.
  std::vector<std::string> too_large, too_slow;
  std::size_t total = contents.text.size();
  for (const char* name : KEPT_KINDS) {
    if (time_cap.count() <= 0 || text_late) break;
    Atom kind = display::atom(d, name);
    if (!offered.count(kind)) continue;
    if (Clock::now() >= kinds_end) {
      too_slow.push_back(name);
      continue;
    }
    const std::size_t room = size_cap > total ? size_cap - total : 0;
    switch (convert(d, w, atoms, kind, kinds_end, room, bytes)) {
      case Got::data:
        total += bytes.size();
        contents.extra.emplace_back(name, std::string(bytes.begin(), bytes.end()));
        break;
      case Got::too_large:
        too_large.push_back(name);
        break;
      case Got::late:
        too_slow.push_back(name);
        break;
      case Got::refused:
        break;
    }
  }
  XDestroyWindow(d, w);
  XSync(d, False);
  // What a slow owner sent after we gave up would stay in the queue of a
  // connection that lives on.
  XEvent stale;
  while (XCheckTypedWindowEvent(d, w, SelectionNotify, &stale) ||
         XCheckTypedWindowEvent(d, w, PropertyNotify, &stale)) {
  }
  auto joined = [](const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  };
  if (text_late) {
    logger().warning(
        "The earlier clipboard could not be kept \u2014 its owner did not hand it over within "
        "1 s");
    Contents none;
    none.kept = false;
    return none;
  }
  if (!too_slow.empty() || !too_large.empty()) {
    std::string what;
    if (!too_slow.empty()) what = joined(too_slow) + " came too slowly";
    if (!too_large.empty())
      what += (what.empty() ? "" : "; ") + joined(too_large) + " too large to keep";
    logger().warning("The earlier clipboard comes back without some of its kinds \u2014 " + what);
  }
  if (!contents.has_text && contents.extra.empty()) return {};
  return contents;
}

bool set_text(const std::string& text) {
  return set_contents(Contents{text, true, {}});
}

namespace {

// Hands `request` to the owner thread; the setting it made, or nothing.
std::optional<std::uint64_t> submit(Request request) {
  std::lock_guard turn(g_set_mutex);
  std::unique_lock lock(g_mutex);
  if (!ensure_started()) return std::nullopt;
  g_request = std::move(request);
  g_request_done = false;
  wake(g_wake_fd.get());
  if (!g_done.wait_for(lock, std::chrono::seconds(5), [] { return g_request_done; })) {
    g_request.reset();
    return std::nullopt;
  }
  if (!g_request_ok) return std::nullopt;
  return g_request_generation;
}

}  // namespace

bool set_contents(const Contents& contents) {
  return submit({contents, std::nullopt}).has_value();
}

std::optional<std::uint64_t> set_text_marked(const std::string& text) {
  return submit({Contents{text, true, {}}, std::nullopt});
}

Restore restore_over(std::uint64_t setting, const Contents& contents) {
  {
    std::lock_guard lock(g_mutex);
    if (!g_owned || g_generation != setting) return Restore::taken;
  }
  if (submit({contents, setting})) return Restore::done;
  std::lock_guard lock(g_mutex);
  return !g_owned || g_generation != setting ? Restore::taken : Restore::failed;
}

bool hand_to_manager(std::chrono::milliseconds limit) {
  std::lock_guard turn(g_set_mutex);
  std::unique_lock lock(g_mutex);
  if (!g_thread.joinable() || !g_owned) return false;
  g_store_requested = true;
  g_store_done = false;
  wake(g_wake_fd.get());
  if (!g_done.wait_for(lock, limit, [] { return g_store_done; })) {
    g_store_requested = false;
    g_store_sent = false;
    logger().warning("The clipboard manager did not take the clipboard in time");
    return false;
  }
  return g_store_ok;
}

std::uint64_t client_of(unsigned long window) {
  std::lock_guard lock(g_mutex);
  return window & ~g_client_mask;
}

std::set<std::uint64_t> readers(std::uint64_t setting) {
  std::lock_guard lock(g_mutex);
  if (g_generation != setting) return {};
  return {g_readers.begin(), g_readers.end()};
}

Wait wait_for_target(std::uint64_t setting, const std::set<std::uint64_t>& before_chord,
                     std::optional<std::uint64_t> target, Clock::time_point until) {
  std::set<std::uint64_t> targets;
  if (target) targets.insert(*target);
  std::unique_lock lock(g_mutex);
  std::size_t seen = 0;
  Wait result = Wait::timed_out;
  g_done.wait_until(lock, until, [&] {
    if (!g_owned || g_generation != setting) {
      result = Wait::taken;
      return true;
    }
    for (; seen < g_readers.size(); ++seen)
      if (delivery::ends_wait(delivery::classify_reader(g_readers[seen], targets, before_chord))) {
        result = Wait::read;
        return true;
      }
    return false;
  });
  return result;
}

bool owns_clipboard() {
  std::lock_guard lock(g_mutex);
  return g_owned;
}

void stop() {
  std::unique_lock lock(g_mutex);
  if (!g_thread.joinable()) return;
  g_stop = true;
  wake(g_wake_fd.get());
  lock.unlock();
  g_thread.join();
  lock.lock();
  g_wake_fd.reset();
  g_window = None;
  g_owned = false;
  g_text.clear();
  g_extra.clear();
}

}  // namespace sayvel::clipboard_x11
