/*
 * Holds a remote desktop session with the portal, which yields a socket for typing and gives
 * access to the session's clipboard. start opens the session on a thread of its own and publishes
 * the run once the socket is there; that thread then serves the portal's signals until stop. The
 * clipboard functions make blocking bus calls on their caller's thread and share the Clip with the
 * signal handlers under the run's mutex. Each offer has an id: setting the clipboard returns it,
 * count_reads starts counting its readers, and wait_for_read waits until it is read or replaced.
 */
#include "linux/remote_portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/log.h"
#include "linux/glib_ptr.h"
#include "linux/portal_dbus.h"
#include "linux/read_pipe.h"

namespace sayvel::remote_portal {
namespace {

using Clock = std::chrono::steady_clock;

using portal_dbus::CALL_LIMIT_MS;
using portal_dbus::interface_version;
using portal_dbus::owned;
using portal_dbus::PORTAL;
using portal_dbus::PORTAL_PATH;
using portal_dbus::REQUEST;
using portal_dbus::Response;
using portal_dbus::SESSION;
using portal_dbus::VariantPtr;

constexpr const char* REMOTE = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* CLIPBOARD = "org.freedesktop.portal.Clipboard";
constexpr guint32 KEYBOARD = 1;
// For CreateSession and SelectDevices; Start waits for the user and gets the caller's limit
// instead.
constexpr auto STEP_LIMIT = std::chrono::seconds(10);

const log::Logger& logger() {
  return log::get("sayvel.paste");
}

// What the clipboard of the session holds and who reads it.
struct Clip {
  // Starts at 1, so that 0 in `current` can mean that no offer of ours stands.
  std::uint64_t next_id = 1;
  std::uint64_t current = 0;  // our offer while it is the selection, else 0
  std::vector<std::pair<std::string, std::string>> data;  // of `current`: type, bytes
  // Transfers add to `reads` only while this is set. A new offer starts with it off, and
  // count_reads turns it on.
  bool counting = false;
  int reads = 0;
  // The types of another program's selection, as last announced; nothing
  // before the portal said anything.
  std::optional<std::vector<std::string>> theirs;
};

// One session with its connection and thread. It is not deleted after use, because detached writer
// threads hold a plain pointer to it. `portal` and `session` are written by the run's thread while
// it opens the session; other threads read them after start has received the outcome, which is why
// they need no lock.
struct Run {
  GMainContext* context = nullptr;
  std::atomic<bool> stopping{false};
  GDBusConnection* bus = nullptr;
  std::thread thread;
  std::string portal;                // the portal's unique name: the only sender heard
  std::string session;               // the session's object path, once made
  portal_dbus::Responses responses;  // thread's only, by request path

  // Guards `clip`. It is not held across a bus call, so the signal handlers can take it while
  // another thread waits for the portal's answer.
  std::mutex mutex;
  std::condition_variable changed;
  Clip clip;
};

// The current run; never destroyed while a writer thread may use it.
struct State {
  std::mutex mutex;
  Run* run = nullptr;
};
// Allocated once and left in place, so no destructor at process exit takes the mutex away from a
// thread that still uses it.
State& state() {
  static State* s = new State;
  return *s;
}

// Files the answer under the path of its Request object, where wait_response looks for it. It runs
// on the run's thread, inside the iteration that waits, so the map needs no lock.
void on_response(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                 const gchar*, GVariant* parameters, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (!sender || run->portal != sender) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  Response response;
  GVariant* results = nullptr;
  // "@a{sv}" yields a new reference to the dictionary, which `results` takes over on the next
  // line.
  g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
  response.results.reset(results);
  run->responses[path] = std::move(response);
}

// The session's argument of a clipboard signal, when it is ours and the
// portal's.
bool ours(Run* run, const gchar* sender, GVariant* parameters) {
  // Until CreateSession has answered, `session` is empty and no signal can be ours. Callers check
  // the parameters' type first, since the first child is read here as an object path.
  if (!sender || run->portal != sender || run->session.empty()) return false;
  const gchar* session = nullptr;
  g_variant_get_child(parameters, 0, "&o", &session);
  return run->session == session;
}

// Closes the transfer `serial` with its outcome. The portal's answer changes nothing here, so a
// failed call is ignored.
void write_done(Run* run, guint32 serial, bool success) {
  GVariant* reply =
      g_dbus_connection_call_sync(run->bus, PORTAL, PORTAL_PATH, CLIPBOARD, "SelectionWriteDone",
                                  g_variant_new("(oub)", run->session.c_str(), serial, success),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

// A reader asks for our selection: its bytes go into the fd the portal
// gives, on a thread of its own, and the portal is told when done.
void on_transfer(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osu)")) || !ours(run, sender, parameters))
    return;
  const gchar* type = nullptr;
  guint32 serial = 0;
  g_variant_get(parameters, "(&o&su)", nullptr, &type, &serial);
  // A copy taken under the lock: the writer thread goes on with these bytes even if a new offer
  // replaces the data meanwhile.
  std::optional<std::string> bytes;
  {
    std::lock_guard lock(run->mutex);
    auto it = std::find_if(run->clip.data.begin(), run->clip.data.end(),
                           [&](const auto& entry) { return entry.first == type; });
    if (run->clip.current && it != run->clip.data.end()) {
      bytes = it->second;
      // Counted when the request is accepted, before a byte is written, so Wait::read says that a
      // reader asked, not that it has received everything.
      if (run->clip.counting) ++run->clip.reads;
    }
  }
  run->changed.notify_all();
  if (!bytes) {
    write_done(run, serial, false);
    return;
  }
  // Writing to a pipe blocks while its reader is slow. On a separate thread that delays neither
  // other signals nor the answers the run's thread waits for.
  std::thread([run, serial, bytes = std::move(*bytes)] {
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        run->bus, PORTAL, PORTAL_PATH, CLIPBOARD, "SelectionWrite",
        g_variant_new("(ou)", run->session.c_str(), serial), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS, nullptr, &fds, nullptr, nullptr);
    int fd = -1;
    if (reply) {
      gint32 index = -1;
      g_variant_get(reply, "(h)", &index);
      // The "h" value is an index into the list, not a descriptor. g_unix_fd_list_get returns a
      // duplicate, so the list can be released while this thread keeps a descriptor of its own to
      // close.
      if (fds) fd = g_unix_fd_list_get(fds, index, nullptr);
      g_variant_unref(reply);
    }
    if (fds) g_object_unref(fds);
    bool whole = fd >= 0;
    // A pipe may take part of the data: of 100000 bytes, a write that takes 65536 leaves 34464 for
    // the next round. Empty data skips the loop and still counts as whole if the descriptor is
    // valid.
    for (std::size_t done = 0; whole && done < bytes.size();) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        whole = false;
      else
        done += static_cast<std::size_t>(n);
    }
    // Closed before the portal is told, as the reader sees the end of the data only when the
    // writing end is closed.
    if (fd >= 0) close(fd);
    write_done(run, serial, whole);
  }).detach();
}

// A missing key, or a value that is not an array of strings, gives an empty list. The lookup
// allocates the iterator, so it must be freed; the items point into the array and are copied.
std::vector<std::string> string_list(GVariant* options, const char* key) {
  std::vector<std::string> out;
  GVariantIter* list = nullptr;
  if (!options || !g_variant_lookup(options, key, "as", &list)) return out;
  const gchar* item = nullptr;
  while (g_variant_iter_next(list, "&s", &item)) out.emplace_back(item);
  g_variant_iter_free(list);
  return out;
}

void on_owner_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar*, GVariant* parameters, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sv})")) ||
      !ours(run, sender, parameters))
    return;
  VariantPtr options = owned(g_variant_get_child_value(parameters, 1));
  // Stays FALSE when the key is missing, so such a signal is handled as another program's copy.
  gboolean is_owner = FALSE;
  g_variant_lookup(options.get(), "session_is_owner", "b", &is_owner);
  {
    std::lock_guard lock(run->mutex);
    if (is_owner) {
      // With our own selection in place, what another program offered earlier no longer holds.
      run->clip.theirs.reset();
    } else {
      // Another program's copy: ours is gone.
      run->clip.current = 0;
      run->clip.data.clear();
      // An announcement without types leaves an empty list, which read_contents tells apart from
      // no announcement at all.
      run->clip.theirs = string_list(options.get(), "mime_types");
    }
  }
  // Wakes wait_for_read, which sees from `current` that its offer was taken.
  run->changed.notify_all();
}

// The subscription names this session's path, so just the sender is checked. The run stays current
// until stop takes it.
void on_session_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar*, GVariant*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (!sender || run->portal != sender) return;
  logger().error(
      "The desktop ended the remote desktop session \u2014 Sayvel can no longer type into "
      "its windows");
}

// A method that answers with a Request: its Response within `limit`, or
// why not.
std::optional<Response> request(Run* run, const char* interface, const char* method,
                                GVariant* parameters, std::chrono::milliseconds limit,
                                std::string* why) {
  // Must run on the run's thread: waiting iterates the run's context, which is what delivers the
  // Response to on_response.
  auto handle =
      portal_dbus::call_request(run->bus, interface, PORTAL_PATH, method, parameters, why);
  if (!handle) return std::nullopt;
  auto response = portal_dbus::wait_response(run->context, run->responses, *handle, limit);
  if (!response) *why = std::string("the portal did not answer ") + method;
  return response;
}

// Returns a floating reference, which the "@a{sv}" place in the caller's g_variant_new takes over;
// the same goes for empty_options.
GVariant* options_with_token(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&options);
}

GVariant* empty_options() {
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

// The run's thread, up to the EIS socket; its fd, or why not.
std::variant<int, std::string> open_session(Run* run, std::chrono::milliseconds consent_limit) {
  if (!g_dbus_connection_get_unique_name(run->bus))
    return std::string("the session bus gave this connection no name");
  auto owner = portal_dbus::portal_owner(run->bus);
  if (!owner) {
    // The portal may be started by its first call.
    GVariant* start = g_dbus_connection_call_sync(
        run->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "StartServiceByName", g_variant_new("(su)", PORTAL, 0u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS, nullptr, nullptr);
    if (start) g_variant_unref(start);
    owner = portal_dbus::portal_owner(run->bus);
  }
  if (!owner) return std::string("there is no desktop portal on the session bus");
  run->portal = *owner;
  // Every Response of the portal to us, subscribed before any call; each
  // is matched to its call by the path the call returned.
  g_dbus_connection_signal_subscribe(run->bus, run->portal.c_str(), REQUEST, "Response", nullptr,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, run, nullptr);
  // These can arrive before the session has a path; `ours` drops them until then. Handlers run in
  // the context that is the thread's default at the time of subscribing, here the run's.
  g_dbus_connection_signal_subscribe(run->bus, run->portal.c_str(), CLIPBOARD, "SelectionTransfer",
                                     PORTAL_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_transfer,
                                     run, nullptr);
  g_dbus_connection_signal_subscribe(run->bus, run->portal.c_str(), CLIPBOARD,
                                     "SelectionOwnerChanged", PORTAL_PATH, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, run, nullptr);

  std::string why;
  // One token serves the whole opening. The session gets it bare, and the requests add _c, _d and
  // _s, so that no two of them share a handle.
  const std::string token = portal_dbus::random_token();
  GVariantBuilder create;
  g_variant_builder_init(&create, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&create, "{sv}", "handle_token",
                        g_variant_new_string((token + "_c").c_str()));
  g_variant_builder_add(&create, "{sv}", "session_handle_token",
                        g_variant_new_string(token.c_str()));
  auto created =
      request(run, REMOTE, "CreateSession", g_variant_new("(a{sv})", &create), STEP_LIMIT, &why);
  if (!created) return why;
  if (created->code != 0)
    return "the portal refused the session (answer " + std::to_string(created->code) + ")";
  // Looked up without a type, because the handle is accepted both as a string and as an object
  // path.
  VariantPtr session = owned(
      created->results ? g_variant_lookup_value(created->results.get(), "session_handle", nullptr)
                       : nullptr);
  if (!session || !(g_variant_is_of_type(session.get(), G_VARIANT_TYPE_STRING) ||
                    g_variant_is_of_type(session.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    return std::string("the portal made a session without a handle");
  run->session = g_variant_get_string(session.get(), nullptr);
  // Later calls put this path into "o" arguments, and GVariant requires those to be valid object
  // paths.
  if (!g_variant_is_object_path(run->session.c_str()))
    return std::string("the portal made a session with a malformed handle");
  g_dbus_connection_signal_subscribe(run->bus, run->portal.c_str(), SESSION, "Closed",
                                     run->session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_session_closed, run, nullptr);

  GVariantBuilder devices;
  g_variant_builder_init(&devices, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&devices, "{sv}", "handle_token",
                        g_variant_new_string((token + "_d").c_str()));
  g_variant_builder_add(&devices, "{sv}", "types", g_variant_new_uint32(KEYBOARD));
  auto selected =
      request(run, REMOTE, "SelectDevices",
              g_variant_new("(oa{sv})", run->session.c_str(), &devices), STEP_LIMIT, &why);
  if (!selected) return why;
  if (selected->code != 0)
    return "the portal refused the keyboard (answer " + std::to_string(selected->code) + ")";

  glib_ptr::ErrorPtr error;
  // Answers directly instead of through a Request, so there is no Response to wait for. It comes
  // before Start, whose results then tell whether the clipboard was granted.
  GVariant* clip = g_dbus_connection_call_sync(
      run->bus, PORTAL, PORTAL_PATH, CLIPBOARD, "RequestClipboard",
      g_variant_new("(o@a{sv})", run->session.c_str(), empty_options()), nullptr,
      G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS, nullptr, glib_ptr::ErrorOut(error));
  if (!clip) return std::string("RequestClipboard failed: ") + error->message;
  g_variant_unref(clip);

  auto started = request(
      run, REMOTE, "Start",
      g_variant_new("(os@a{sv})", run->session.c_str(), "", options_with_token(token + "_s")),
      consent_limit, &why);
  if (!started) return "the user did not answer the desktop's dialog in time";
  if (started->code != 0)
    return "the user did not allow it (answer " + std::to_string(started->code) + ")";
  // Both begin as refused, and a lookup that finds nothing leaves them so. `granted` is a bit
  // mask: 3 includes the keyboard bit 1, while 2 does not and ends the opening.
  guint32 granted = 0;
  gboolean clipboard = FALSE;
  if (started->results) {
    g_variant_lookup(started->results.get(), "devices", "u", &granted);
    g_variant_lookup(started->results.get(), "clipboard_enabled", "b", &clipboard);
  }
  if (!(granted & KEYBOARD)) return std::string("the keyboard was not allowed");
  if (!clipboard) return std::string("the clipboard was not allowed");

  GUnixFDList* fds = nullptr;
  // GLib expects an empty error slot for each new call.
  error.reset();
  GVariant* eis = g_dbus_connection_call_with_unix_fd_list_sync(
      run->bus, PORTAL, PORTAL_PATH, REMOTE, "ConnectToEIS",
      g_variant_new("(o@a{sv})", run->session.c_str(), empty_options()), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS, nullptr, &fds, nullptr, glib_ptr::ErrorOut(error));
  if (!eis) return std::string("ConnectToEIS failed: ") + error->message;
  gint32 index = -1;
  g_variant_get(eis, "(h)", &index);
  g_variant_unref(eis);
  int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
  if (fds) g_object_unref(fds);
  if (fd < 0) return std::string("ConnectToEIS gave no socket");
  // The descriptor is a duplicate that outlives the list; it passes through start to start's
  // caller.
  return fd;
}

// Also takes a run that failed halfway: without a thread, a bus or a session, the matching step is
// skipped. The thread is joined first, so no handler is running when the session and the
// connection are closed.
void end(Run* run) {
  if (run->thread.joinable()) {
    // Set before the wakeup, so that the loop finds the flag when its blocking iteration returns.
    run->stopping = true;
    g_main_context_wakeup(run->context);
    run->thread.join();
  }
  if (run->bus) {
    if (!run->session.empty()) {
      // Has a limit of its own, one second, so a portal that does not answer holds up stop only
      // briefly.
      GVariant* reply = g_dbus_connection_call_sync(run->bus, PORTAL, run->session.c_str(), SESSION,
                                                    "Close", nullptr, nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(run->bus, nullptr, nullptr);
  }
  // The run itself, its bus and context are kept: a writer thread may
  // still answer a transfer while the process ends.
}

// Runs `fn` on the run's thread after every signal the thread has been
// handed so far, and waits for it.
void on_thread(Run* run, const std::function<void()>& fn) {
  std::promise<void> done;
  auto finished = done.get_future();
  // Points at locals of this frame, which stay alive because the function waits below until the
  // job has run. The caller must not hold the run's mutex if `fn` takes it, or both would wait
  // forever.
  struct Job {
    const std::function<void()>* fn;
    std::promise<void>* done;
  } job{&fn, &done};
  g_main_context_invoke(
      run->context,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        (*j->fn)();
        j->done->set_value();
        return G_SOURCE_REMOVE;
      },
      &job);
  finished.wait();
}

// The pointer stays valid after the lock is released, even if stop runs meanwhile, because runs
// are not deleted.
Run* current_run() {
  std::lock_guard lock(state().mutex);
  return state().run;
}

// The selection's bytes of `type` through SelectionRead, by `deadline`.
std::optional<std::string> read_type(Run* run, const std::string& type, Clock::time_point deadline,
                                     std::size_t limit, bool* too_large) {
  // `deadline` bounds the reading of the pipe; the call that obtains the pipe has its own limit,
  // CALL_LIMIT_MS.
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      run->bus, PORTAL, PORTAL_PATH, CLIPBOARD, "SelectionRead",
      g_variant_new("(os)", run->session.c_str(), type.c_str()), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS, nullptr, &fds, nullptr, nullptr);
  int fd = -1;
  if (reply) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    if (fds) fd = g_unix_fd_list_get(fds, index, nullptr);
    g_variant_unref(reply);
  }
  if (fds) g_object_unref(fds);
  if (fd < 0) return std::nullopt;
  auto bytes = read_pipe::drain(fd, deadline, limit, too_large);
  close(fd);
  return bytes;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::optional<std::uint64_t> set(std::vector<std::pair<std::string, std::string>> data) {
  Run* run = current_run();
  if (!run) return std::nullopt;
  // The list of types is built from `data` before `data` is moved into the run below.
  GVariantBuilder types;
  g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
  for (const auto& entry : data) g_variant_builder_add(&types, "s", entry.first.c_str());
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "mime_types", g_variant_builder_end(&types));
  std::uint64_t id = 0;
  {
    // Requests for the new offer may come at once: it is ours first.
    std::lock_guard lock(run->mutex);
    id = run->clip.next_id++;
    run->clip.current = id;
    run->clip.data = std::move(data);
    run->clip.counting = false;
    run->clip.reads = 0;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(run->bus, PORTAL, PORTAL_PATH, CLIPBOARD, "SetSelection",
                                  g_variant_new("(oa{sv})", run->session.c_str(), &options),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS, nullptr, nullptr);
  if (!reply) {
    std::lock_guard lock(run->mutex);
    // Withdrawn only if it is still this offer: another thread may have set a newer one during the
    // call.
    if (run->clip.current == id) run->clip.current = 0;
    return std::nullopt;
  }
  g_variant_unref(reply);
  // An owner change the portal sent before its answer (another program's
  // copy before ours) is handled on the thread before this mark, so it
  // does not count as ours being taken.
  on_thread(run, [run, id] {
    std::lock_guard lock(run->mutex);
    run->clip.current = id;
  });
  return id;
}

}  // namespace

// Uses a short-lived connection and no session, so it needs no run. Nothing means that there is no
// reachable bus; a portal or interface that is missing shows as version 0.
std::optional<Support> probe() {
  std::string why;
  GDBusConnection* bus = portal_dbus::connect_bus(&why);
  if (!bus) return std::nullopt;
  Support support;
  support.remote_desktop = interface_version(bus, REMOTE);
  support.clipboard = interface_version(bus, CLIPBOARD);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return support;
}

// ConnectToEIS came with version 2 of the remote desktop interface. Versions 2 and 1 pass, 1 and 1
// do not, and a missing interface fails with its 0.
bool usable(const Support& support) {
  return support.remote_desktop >= 2 && support.clipboard >= 1;
}

std::optional<int> start(std::string* why, std::chrono::milliseconds consent_limit) {
  // One run at a time: the earlier session is closed before a new one is opened.
  stop();
  auto* run = new Run;
  run->bus = portal_dbus::connect_bus(why);
  if (!run->bus) {
    end(run);
    return std::nullopt;
  }
  // A reader that goes away mid-write must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // A context of its own keeps the portal's signals on the run's thread, apart from any main loop
  // the program runs.
  run->context = g_main_context_new();
  std::promise<std::variant<int, std::string>> opened;
  auto result = opened.get_future();
  // `opened` is a local of start taken by reference. start waits for its value, and the thread
  // does not touch it after setting that value.
  run->thread = std::thread([run, consent_limit, &opened] {
    // Must come before open_session, since the signal subscriptions bind to the thread's default
    // context.
    g_main_context_push_thread_default(run->context);
    auto outcome = open_session(run, consent_limit);
    // After a failure the loop is skipped and the thread finishes, so that `end` can join it.
    const bool serve = std::holds_alternative<int>(outcome);
    opened.set_value(std::move(outcome));
    while (serve && !run->stopping) g_main_context_iteration(run->context, TRUE);
    g_main_context_pop_thread_default(run->context);
  });
  auto outcome = result.get();
  if (auto* failed = std::get_if<std::string>(&outcome)) {
    *why = *failed;
    end(run);
    return std::nullopt;
  }
  {
    // Published only after the session is open, so the clipboard functions never meet a run
    // without a session path.
    std::lock_guard lock(state().mutex);
    state().run = run;
  }
  logger().info("Typing through the desktop's remote desktop portal (session " + run->session +
                ")");
  return std::get<int>(outcome);
}

// The run is taken out under the lock, so of two concurrent calls just one ends it. Ending happens
// outside the lock because it blocks on the thread and the portal.
void stop() {
  Run* run;
  {
    std::lock_guard lock(state().mutex);
    run = std::exchange(state().run, nullptr);
  }
  if (run) end(run);
}

std::optional<Contents> read_contents(std::chrono::milliseconds time_cap, std::size_t size_cap) {
  Run* run = current_run();
  if (!run) return std::nullopt;
  const auto start = Clock::now();
  std::optional<std::vector<std::string>> types;
  {
    std::lock_guard lock(run->mutex);
    if (run->clip.current) {
      // Ours (a dictation left there): its text, as the earlier clipboard.
      Contents contents;
      // Our offers carry the same text under each text type, so the first type supplies it, the
      // other text types are skipped, and the rest goes to `extra`. No call to the portal is
      // needed.
      for (const auto& [type, bytes] : run->clip.data) {
        if (type == clipboard_wayland::TEXT_TYPES[0])
          contents.text = bytes;
        else if (std::find(std::begin(clipboard_wayland::TEXT_TYPES),
                           std::end(clipboard_wayland::TEXT_TYPES),
                           type) == std::end(clipboard_wayland::TEXT_TYPES))
          contents.extra.emplace_back(type, bytes);
      }
      return contents;
    }
    types = run->clip.theirs;
  }
  // The portal has not said what the selection offers: its text is asked
  // for, and nothing is put back if it does not come.
  const bool known = types.has_value();
  if (!known) types = std::vector<std::string>{clipboard_wayland::TEXT_TYPES[0]};
  std::string text_type;
  // TEXT_TYPES is searched in its own order, which therefore decides when the owner offers several
  // of them.
  for (const char* t : clipboard_wayland::TEXT_TYPES)
    if (std::find(types->begin(), types->end(), t) != types->end()) {
      text_type = t;
      break;
    }
  Contents contents;
  if (!text_type.empty()) {
    // The text has its own time limit and no size limit; the two caps apply to the other kinds
    // below.
    contents.text =
        read_type(run, text_type, start + clipboard_wayland::SAVE_LIMIT, SIZE_MAX, nullptr);
    if (!contents.text) {
      if (known)
        logger().warning(
            "The earlier clipboard could not be saved \u2014 its owner did not hand its text "
            "over in time");
      Contents none;
      // Tells the caller that there was text which could not be saved, unlike the empty result at
      // the end, which means there was nothing to keep.
      none.kept = false;
      return none;
    }
  }
  std::vector<std::string> too_slow, too_large_kinds;
  std::size_t total = 0;
  // A time cap of 0 means that just the text is saved.
  if (time_cap.count() > 0)
    for (const char* kind : clipboard_wayland::KEPT_KINDS) {
      if (std::find(types->begin(), types->end(), kind) == types->end()) continue;
      bool too_large = false;
      // The time is counted from the start of the function, so the text and earlier kinds use it
      // up too. The size cap is shared likewise: with a cap of 1000 and 700 bytes kept, the next
      // kind may have 300.
      auto bytes = read_type(run, kind, start + time_cap, size_cap > total ? size_cap - total : 0,
                             &too_large);
      // A kind that fails is left out without ending the loop; a smaller one after it may still
      // fit.
      if (!bytes) {
        (too_large ? too_large_kinds : too_slow).push_back(kind);
        continue;
      }
      total += bytes->size();
      contents.extra.emplace_back(kind, std::move(*bytes));
    }
  if (!too_slow.empty() || !too_large_kinds.empty()) {
    std::string what;
    if (!too_slow.empty()) what = joined(too_slow) + " came too slowly";
    if (!too_large_kinds.empty())
      what += (what.empty() ? "" : "; ") + joined(too_large_kinds) + " too large to keep";
    logger().warning("The earlier clipboard comes back without some of its kinds \u2014 " + what);
  }
  if (!contents.text && contents.extra.empty()) return std::nullopt;
  return contents;
}

// Offers the same bytes under each text type, so a reader finds the text whichever of them it asks
// for.
std::optional<std::uint64_t> set_text(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> data;
  for (const char* t : clipboard_wayland::TEXT_TYPES) data.emplace_back(t, text);
  return set(std::move(data));
}

std::optional<std::uint64_t> set_contents(const Contents& contents) {
  std::vector<std::pair<std::string, std::string>> data;
  // Contents keep a single copy of the text, so it is spread over the text types again.
  if (contents.text)
    for (const char* t : clipboard_wayland::TEXT_TYPES) data.emplace_back(t, *contents.text);
  for (const auto& kind : contents.extra) data.push_back(kind);
  return set(std::move(data));
}

void count_reads(std::uint64_t id) {
  Run* run = current_run();
  if (!run) return;
  std::lock_guard lock(run->mutex);
  // An id that is no longer current is ignored, so a late call cannot start counting on a newer
  // offer.
  if (run->clip.current == id) run->clip.counting = true;
}

// Expects count_reads to have been called for `id`; otherwise no read is counted and the wait ends
// by deadline or by loss of the offer. Without a run the offer counts as taken.
Wait wait_for_read(std::uint64_t id, Clock::time_point deadline) {
  Run* run = current_run();
  if (!run) return Wait::taken;
  std::unique_lock lock(run->mutex);
  Wait result = Wait::timed_out;
  // The condition is tested before the first sleep, so a read that came before this call is found
  // at once. Ownership is checked first, because `reads` belongs to the current offer: one that
  // was read and then replaced reports taken.
  run->changed.wait_until(lock, deadline, [&] {
    if (run->clip.current != id) {
      result = Wait::taken;
      return true;
    }
    if (run->clip.reads > 0) {
      result = Wait::read;
      return true;
    }
    return false;
  });
  return result;
}

// False as well when no run is current, since its offers ended with it.
bool is_current(std::uint64_t id) {
  Run* run = current_run();
  if (!run) return false;
  std::lock_guard lock(run->mutex);
  return run->clip.current == id;
}

}  // namespace sayvel::remote_portal
