/*
 * Reads, replaces and watches the clipboard over the wlr data-control protocol. Wayland events
 * arrive in the listener callbacks, which keep one mutex-guarded State of announced offers and of
 * our own sources. start() has to obtain the device first; until then there is no selection to
 * read and setting fails. Setting the clipboard yields a source id, which the counting, waiting
 * and ownership calls look up afresh, since a source is freed once it is cancelled.
 */
#include "linux/clipboard_wayland.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/log.h"
#include "linux/connection_wayland.h"
#include "linux/read_pipe.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace sayvel::clipboard_wayland {
namespace {

using Clock = std::chrono::steady_clock;

const log::Logger& logger() {
  return log::get("sayvel.clipboard");
}

struct Offer {
  zwlr_data_control_offer_v1* proxy = nullptr;
  std::set<std::string> types;
};

struct Source {
  std::uint64_t id = 0;
  zwlr_data_control_source_v1* proxy = nullptr;
  std::vector<std::pair<std::string, std::string>> data;  // type, bytes
  // Reads are counted only once count_reads() has set this; earlier ones are served but leave no
  // trace.
  bool counting = false;
  int reads = 0;
};

// The process's clipboard state, never destroyed: detached threads (the
// event thread, the writers) may still run while the process ends.
struct State {
  std::mutex mutex;
  // Signalled when a counted read arrives or a source is removed, the two events wait_for_read()
  // looks for.
  std::condition_variable changed;
  zwlr_data_control_device_v1* device = nullptr;
  // Offers announced but not yet named as the selection, and the selection.
  std::map<zwlr_data_control_offer_v1*, std::unique_ptr<Offer>> offers;
  // Points into `offers`, so it must be reset under the same lock whenever its entry is erased.
  Offer* selection = nullptr;
  // Our sources while they are the selection; a cancelled one is gone.
  std::map<std::uint64_t, std::unique_ptr<Source>> sources;
  std::uint64_t next_id = 1;
};

State& state() {
  static State* s = new State;
  return *s;
}

// The caller holds the mutex. This frees the Offer too, so a `selection` pointing at it dangles
// until the caller replaces it.
void drop_offer(zwlr_data_control_offer_v1* proxy) {
  if (!proxy) return;
  zwlr_data_control_offer_v1_destroy(proxy);
  state().offers.erase(proxy);
}

void on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* type) {
  std::lock_guard lock(state().mutex);
  static_cast<Offer*>(data)->types.insert(type);
}

const zwlr_data_control_offer_v1_listener OFFER = {on_offer_type};

void on_data_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
  auto offer = std::make_unique<Offer>();
  offer->proxy = proxy;
  // Attached inside this event because the offer's types are announced right after it, and events
  // without a listener are lost. The pointer stays valid when the unique_ptr moves into the map.
  zwlr_data_control_offer_v1_add_listener(proxy, &OFFER, offer.get());
  std::lock_guard lock(state().mutex);
  state().offers[proxy] = std::move(offer);
}

// The previous selection's offer is destroyed unless the same one is named again. A null proxy
// means an empty clipboard and leaves `selection` null.
void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
  std::lock_guard lock(state().mutex);
  if (state().selection && state().selection->proxy != proxy) drop_offer(state().selection->proxy);
  auto it = proxy ? state().offers.find(proxy) : state().offers.end();
  state().selection = it == state().offers.end() ? nullptr : it->second.get();
}

// Offers for the primary selection are announced like the others and land in `offers`; they are
// not used here, so they are dropped at once.
void on_primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
  std::lock_guard lock(state().mutex);
  if (proxy && (!state().selection || state().selection->proxy != proxy)) drop_offer(proxy);
}

void on_finished(void*, zwlr_data_control_device_v1* device) {
  zwlr_data_control_device_v1_destroy(device);
  std::lock_guard lock(state().mutex);
  state().device = nullptr;
}

const zwlr_data_control_device_v1_listener DEVICE = {on_data_offer, on_selection, on_finished,
                                                     on_primary};

// Writes `bytes` into a reader's pipe on a thread of its own.
void serve(int fd, std::string bytes) {
  // A pipe holds only so much, so a large write blocks until the reader drains it; on the event
  // thread that would stall every other event. The thread owns its copy of the bytes and the
  // descriptor.
  std::thread([fd, bytes = std::move(bytes)] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Closing is what tells the reader that the data is complete.
    close(fd);
  }).detach();
}

void on_send(void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
  std::unique_lock lock(state().mutex);
  auto* source = static_cast<Source*>(data);
  auto it = std::find_if(source->data.begin(), source->data.end(),
                         [&](const auto& entry) { return entry.first == type; });
  if (it == source->data.end()) {
    close(fd);
    return;
  }
  // Copied under the lock, because a cancellation may free the source while the writer thread is
  // still busy.
  std::string bytes = it->second;
  if (source->counting) {
    ++source->reads;
    state().changed.notify_all();
  }
  lock.unlock();
  serve(fd, std::move(bytes));
}

// Frees the Source, so `data` is dead afterwards. Waiters are woken to find the id missing, which
// they report as taken.
void on_cancelled(void* data, zwlr_data_control_source_v1* proxy) {
  zwlr_data_control_source_v1_destroy(proxy);
  std::lock_guard lock(state().mutex);
  state().sources.erase(static_cast<Source*>(data)->id);
  state().changed.notify_all();
}

const zwlr_data_control_source_v1_listener SOURCE = {on_send, on_cancelled};

// Makes `data` the selection and returns the new source's id, or nothing without a device or when
// the sync fails. The lock is held until the source is in the map, so a callback for it cannot
// look before it is there.
std::optional<std::uint64_t> set(std::vector<std::pair<std::string, std::string>> data) {
  const auto& g = wayland::globals();
  std::unique_lock lock(state().mutex);
  if (!state().device || !g.data_control) return std::nullopt;
  auto source = std::make_unique<Source>();
  source->id = state().next_id++;
  source->data = std::move(data);
  source->proxy = zwlr_data_control_manager_v1_create_data_source(g.data_control);
  zwlr_data_control_source_v1_add_listener(source->proxy, &SOURCE, source.get());
  for (const auto& [type, bytes] : source->data)
    zwlr_data_control_source_v1_offer(source->proxy, type.c_str());
  zwlr_data_control_device_v1_set_selection(state().device, source->proxy);
  const std::uint64_t id = source->id;
  state().sources[id] = std::move(source);
  // Released before the sync, since the callbacks need this mutex to run.
  lock.unlock();
  if (!wayland::sync()) return std::nullopt;
  return id;
}

// Owns the read end. A copy would close the descriptor twice, hence the unique_ptr around each one
// in read_contents().
struct Pipe {
  int read_end = -1;
  ~Pipe() {
    if (read_end >= 0) close(read_end);
  }
};

// Asks the selection for `type`: the read end of the pipe it writes into.
bool receive(Offer* offer, const std::string& type, Pipe& pipe_out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  zwlr_data_control_offer_v1_receive(offer->proxy, type.c_str(), fds[1]);
  // Our copy of the write end has to go, or the reader would never see the end of the data;
  // libwayland has duplicated the descriptor for the request.
  close(fds[1]);
  pipe_out.read_end = fds[0];
  return true;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

void start() {
  const auto& g = wayland::globals();
  if (!g.data_control || !g.seat) return;
  // A reader that goes away mid-write must not end the process.
  signal(SIGPIPE, SIG_IGN);
  state().device = zwlr_data_control_manager_v1_get_data_device(g.data_control, g.seat);
  zwlr_data_control_device_v1_add_listener(state().device, &DEVICE, nullptr);
}

// Works in two steps: under the lock it requests every wanted type, then it reads the pipes
// without it. All time limits count from the one `start`, so they overlap instead of adding up.
std::optional<Contents> read_contents(std::chrono::milliseconds time_cap, std::size_t size_cap) {
  const auto start = Clock::now();
  std::string text_type;
  std::vector<std::string> kinds;
  Pipe text_pipe;
  std::vector<std::unique_ptr<Pipe>> kind_pipes;
  {
    std::lock_guard lock(state().mutex);
    if (!state().selection) return std::nullopt;
    // The order of TEXT_TYPES is the order of preference: the first type on offer wins.
    for (const char* t : TEXT_TYPES)
      if (state().selection->types.count(t)) {
        text_type = t;
        break;
      }
    if (!text_type.empty() && !receive(state().selection, text_type, text_pipe))
      return std::nullopt;
    // A zero time cap asks for the text alone.
    if (time_cap.count() > 0)
      for (const char* k : KEPT_KINDS)
        if (state().selection->types.count(k)) {
          auto p = std::make_unique<Pipe>();
          if (!receive(state().selection, k, *p)) continue;
          kinds.push_back(k);
          kind_pipes.push_back(std::move(p));
        }
  }
  // Requests are only queued until flushed, and no owner would write before that. The mutex is
  // free by now, which on_send() needs if the selection is our own.
  wayland::flush();
  Contents contents;
  if (!text_type.empty()) {
    contents.text = read_pipe::drain(text_pipe.read_end, start + SAVE_LIMIT, SIZE_MAX, nullptr);
    if (!contents.text) {
      logger().warning(
          "The earlier clipboard could not be saved \u2014 its owner did not hand "
          "its text over in time");
      Contents none;
      // Sets a failed save apart from the empty result, which means there was nothing to save.
      none.kept = false;
      return none;
    }
  }
  std::vector<std::string> too_slow, too_large_kinds;
  std::size_t total = 0;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    bool too_large = false;
    // The size cap is shared by all kinds: with a cap of 10 and 6 already kept, the next may take
    // 4. A kind that fails adds nothing to the total, so the one after it is again given 4.
    auto bytes = read_pipe::drain(kind_pipes[i]->read_end, start + time_cap,
                                  size_cap > total ? size_cap - total : 0, &too_large);
    if (!bytes) {
      (too_large ? too_large_kinds : too_slow).push_back(kinds[i]);
      continue;
    }
    total += bytes->size();
    contents.extra.emplace_back(kinds[i], std::move(*bytes));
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

std::optional<std::uint64_t> set_text(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> data;
  for (const char* t : TEXT_TYPES) data.emplace_back(t, text);
  return set(std::move(data));
}

std::optional<std::uint64_t> set_contents(const Contents& contents) {
  std::vector<std::pair<std::string, std::string>> data;
  if (contents.text)
    for (const char* t : TEXT_TYPES) data.emplace_back(t, *contents.text);
  for (const auto& kind : contents.extra) data.push_back(kind);
  return set(std::move(data));
}

// Call before wait_for_read(), which otherwise ends only on cancellation or at the deadline. An id
// already cancelled is ignored.
void count_reads(std::uint64_t id) {
  std::lock_guard lock(state().mutex);
  auto it = state().sources.find(id);
  if (it != state().sources.end()) it->second->counting = true;
}

// A source that is gone counts as taken even if it was read first, because its read count went
// with it. The count is never reset, so a later wait on a source already read returns at once.
Wait wait_for_read(std::uint64_t id, Clock::time_point deadline) {
  std::unique_lock lock(state().mutex);
  Wait result = Wait::timed_out;
  state().changed.wait_until(lock, deadline, [&] {
    auto it = state().sources.find(id);
    if (it == state().sources.end()) {
      result = Wait::taken;
      return true;
    }
    if (it->second->reads > 0) {
      result = Wait::read;
      return true;
    }
    return false;
  });
  return result;
}

// True from the moment the source is stored until its cancellation has been handled.
bool is_current(std::uint64_t id) {
  std::lock_guard lock(state().mutex);
  return state().sources.count(id) > 0;
}

}  // namespace sayvel::clipboard_wayland
