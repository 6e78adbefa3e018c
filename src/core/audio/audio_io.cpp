/*
 * Shares one audio back-end among streams and queries by counting leases. A Lease initialises the
 * library on demand and raises the count; refresh() waits for the count to reach zero, then
 * restarts the library while new leases are held back. InputStream carries its Lease from open to
 * close. The back-end pointer, flags and counts are all guarded by g_mutex, and changed() wakes
 * waiters on both sides.
 */
#include "core/audio/audio_io.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace sayvel::audio_io {

namespace {

std::mutex g_mutex;
// Never destroyed: a cue on a detached thread may end its lease while
// the program exits, after the destructors of static objects have run.
std::condition_variable& changed() {
  static auto* const the_changed = new std::condition_variable;
  return *the_changed;
}
Backend* g_backend = nullptr;
bool g_initialised = false;
int g_leases = 0;
// Refreshes that wait for the leases to go: new leases wait behind them,
// so a stream of cues cannot starve a refresh.
int g_refreshes_waiting = 0;
bool g_refreshing = false;

const char* const NO_BACKEND = "No audio back-end";

}  // namespace

std::string status_text(unsigned flags) {
  static const struct {
    unsigned bit;
    const char* name;
  } NAMES[] = {{INPUT_UNDERFLOW, "input underflow"},
               {INPUT_OVERFLOW, "input overflow"},
               {OUTPUT_UNDERFLOW, "output underflow"},
               {OUTPUT_OVERFLOW, "output overflow"},
               {PRIMING_OUTPUT, "priming output"}};
  std::string out;
  // Known bits are cleared from `rest` as they are named, so what remains is unknown. For example,
  // 0x22 gives "input overflow, 0x20", and 0 gives an empty string.
  unsigned rest = flags;
  for (auto& n : NAMES) {
    if (!(flags & n.bit)) continue;
    if (!out.empty()) out += ", ";
    out += n.name;
    rest &= ~n.bit;
  }
  if (rest) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%X", rest);
    if (!out.empty()) out += ", ";
    out += hex;
  }
  return out;
}

void set_backend(Backend* backend) {
  std::lock_guard lock(g_mutex);
  g_backend = backend;
  // Makes the next Lease initialise the new back-end; the old one is not terminated here.
  g_initialised = false;
}

Lease::Lease() {
  std::unique_lock lock(g_mutex);
  // A waiting refresh also blocks here, so a thread that already holds a Lease must not take
  // another: this would wait for the refresh, and the refresh for the first Lease.
  changed().wait(lock, [] { return !g_refreshing && g_refreshes_waiting == 0; });
  if (!g_backend) throw AudioError(NO_BACKEND);
  if (!g_initialised) {
    // Runs under the mutex, so two first leases cannot both initialise. If it throws, the count
    // and flag are unchanged and the next Lease tries again.
    g_backend->initialize();
    g_initialised = true;
  }
  ++g_leases;
  held_ = true;
}

Lease::~Lease() {
  if (!held_) return;
  std::lock_guard lock(g_mutex);
  --g_leases;
  changed().notify_all();
}

// Moving passes on the duty to release, so the count does not change and the source's destructor
// does nothing.
Lease::Lease(Lease&& other) noexcept : held_(other.held_) {
  other.held_ = false;
}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // Takes over the lease held so far and releases it at the end of this block.
    Lease gone(std::move(*this));
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

void refresh() {
  std::unique_lock lock(g_mutex);
  ++g_refreshes_waiting;
  changed().wait(lock, [] { return !g_refreshing && g_leases == 0; });
  --g_refreshes_waiting;
  g_refreshing = true;
  Backend* backend = g_backend;
  bool was_initialised = g_initialised;
  // Whatever happens below, the next lease initialises afresh.
  g_initialised = false;
  // The library calls below run without the mutex; g_refreshing keeps new leases and other
  // refreshes out until finish() clears it.
  lock.unlock();

  auto finish = [](bool initialised) {
    std::lock_guard relock(g_mutex);
    g_initialised = initialised;
    g_refreshing = false;
    changed().notify_all();
  };
  try {
    if (!backend) throw AudioError(NO_BACKEND);
    if (was_initialised) backend->terminate();
    backend->initialize();
  } catch (...) {
    // Waiters must be woken on failure too, or they would block forever on g_refreshing.
    finish(false);
    throw;
  }
  finish(true);
}

namespace {
Backend* current_backend() {
  std::lock_guard lock(g_mutex);
  if (!g_backend) throw AudioError(NO_BACKEND);
  return g_backend;
}
}  // namespace

std::optional<double> default_input_rate() {
  // Declared first so that it outlasts the back-end call in the return statement.
  Lease lease;
  return current_backend()->default_input_rate();
}

InputStream::InputStream(std::unique_ptr<BackendStream> stream, Lease lease)
    : stream_(std::move(stream)), lease_(std::move(lease)) {}

InputStream::~InputStream() {
  try {
    close();
  } catch (...) {
  }
}

void InputStream::start() {
  if (!stream_) throw AudioError("Stream is closed");
  stream_->start();
}

void InputStream::stop() {
  if (!stream_) throw AudioError("Stream is closed");
  stream_->stop();
}

void InputStream::close() {
  if (!stream_) return;
  // Emptying stream_ first means a second close(), including the destructor's, does nothing even
  // after a failure. On both paths the stream is destroyed before the lease goes, so a refresh
  // cannot terminate the library under it.
  auto stream = std::move(stream_);
  try {
    stream->close();
  } catch (...) {
    stream.reset();
    lease_.reset();
    throw;
  }
  stream.reset();
  lease_.reset();
}

std::unique_ptr<InputStream> open_input_stream(double sample_rate, InputCallback callback) {
  // If opening throws, this local releases the count; on success it moves into the stream.
  Lease lease;
  auto stream = current_backend()->open_input(sample_rate, std::move(callback));
  return std::make_unique<InputStream>(std::move(stream), std::move(lease));
}

bool probe_default_input() {
  try {
    return default_input_rate().has_value();
  } catch (...) {
    // A missing back-end or a library failure gives the same answer as having no input device.
    return false;
  }
}

}  // namespace sayvel::audio_io
