/*
 * Runs scripted capture streams for tests, with a cue player that only records and a clock moved
 * by hand. install() puts all three in place and resets the state; after that FakeBackend opens
 * streams, start() gives each one a thread in deliver_loop, and deliver() queues a buffer there
 * and waits for the callback to return. The shared state sits behind g_mutex, with one condition
 * variable for all waiters, while the clock is an atomic of its own. Hooks and sample callbacks
 * run without the lock, so they can block or take it themselves. Misuse is recorded as a violation
 * and does not by itself stop the call.
 */
#include "fake/fake_audio.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/audio/audio_cues.h"
#include "core/audio/audio_io.h"
#include "core/audio/recorder.h"

namespace sayvel::fake_audio {

namespace {

using audio_io::AudioError;

constexpr auto GUARD = std::chrono::seconds(20);  // against hangs only

// One buffer on its way to a callback, shared by deliver() and the audio thread so that it
// outlives a deliver() that gives up waiting. done ends the wait; done without delivered means the
// stream stopped first.
struct Item {
  std::vector<float> samples;
  unsigned status = 0;
  bool done = false;
  bool delivered = false;
};

struct StreamState {
  audio_io::InputCallback callback;
  bool started = false, running = false, closed = false, stopping = false;
  std::deque<std::shared_ptr<Item>> queue;
  std::thread thread;
};

std::mutex g_mutex;
std::condition_variable g_cv;
Counts g_counts;
std::optional<double> g_rate = 48000.0;
std::string g_rate_error;
struct Failure {
  int times = 0;
  std::string text;
};
Failure g_fail_init, g_fail_term, g_fail_open, g_fail_start;
std::string g_fail_stop, g_fail_close;
std::function<void()> g_open_hook, g_terminate_hook;
std::vector<std::shared_ptr<StreamState>> g_streams;  // every stream not yet closed
std::shared_ptr<StreamState> g_latest;                // the last one opened

std::vector<std::vector<std::string>> g_cues;
bool g_player_result = true;

std::atomic<double> g_time{1000.0};

void violation(const std::string& what) {
  g_counts.violations.push_back(what);
}

// Under g_mutex: consumes one scripted failure of a step.
bool take(Failure& f, std::string& text) {
  // With times at 2, two calls fail and the third goes through. Zero or less means no failure is
  // pending.
  if (f.times <= 0) return false;
  --f.times;
  text = f.text;
  return true;
}

void deliver_loop(std::shared_ptr<StreamState> s) {
  std::unique_lock lock(g_mutex);
  for (;;) {
    g_cv.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
    // Checked before the queue is read, so a stop wins over buffers still waiting.
    if (s->stopping) break;
    auto item = s->queue.front();
    s->queue.pop_front();
    // The callback may be slow or call functions here that lock g_mutex, and halt() must be able
    // to set stopping meanwhile.
    lock.unlock();
    s->callback(item->samples.data(), item->samples.size(), item->status);
    lock.lock();
    item->done = item->delivered = true;
    g_cv.notify_all();
  }
  // Buffers left behind become done but not delivered, which releases their deliver() calls with
  // false at once instead of after GUARD.
  for (auto& item : s->queue) item->done = true;
  s->queue.clear();
  g_cv.notify_all();
}

// Ends a stream's audio thread, as stopping a real stream does: waits for
// a running callback. Called without g_mutex.
void halt(const std::shared_ptr<StreamState>& s) {
  std::thread thread;
  {
    std::lock_guard lock(g_mutex);
    s->stopping = true;
    g_cv.notify_all();
    // Moved out under the lock, so of two halts at once only one has a thread to join.
    thread = std::move(s->thread);
  }
  // Joined without the lock, because deliver_loop needs it to finish. This must not run on the
  // stream's own audio thread, which cannot join itself.
  if (thread.joinable()) thread.join();
  std::lock_guard lock(g_mutex);
  // A stream that never started or has already stopped must not be counted down again.
  if (s->running) --g_counts.running_streams;
  s->running = false;
  // Cleared so that a later start() gets a thread that does not exit at once.
  s->stopping = false;
}

class FakeStream : public audio_io::BackendStream {
 public:
  explicit FakeStream(std::shared_ptr<StreamState> state) : s_(std::move(state)) {}
  ~FakeStream() override {
    bool leaked;
    {
      std::lock_guard lock(g_mutex);
      leaked = !s_->closed;
      if (leaked) violation("stream destroyed without a close");
    }
    // Outside the lock, which halt() takes itself. The stream stays in g_streams and open_streams,
    // so a later terminate() reports it too.
    if (leaked) halt(s_);
  }

  void start() override {
    std::lock_guard lock(g_mutex);
    ++g_counts.start;
    check_usable("start");
    std::string text;
    // Thrown before any stream state changes, so a scripted failure leaves the stream as it was.
    if (take(g_fail_start, text)) throw AudioError(text);
    if (s_->running) throw AudioError("Stream is not stopped");
    s_->started = s_->running = true;
    ++g_counts.running_streams;
    // The new thread first waits for g_mutex, so it sees the stream only after start() has
    // returned. Its own shared_ptr keeps the state alive.
    s_->thread = std::thread(deliver_loop, s_);
  }

  void stop() override {
    {
      std::lock_guard lock(g_mutex);
      ++g_counts.stop;
      check_usable("stop");
      if (!s_->running) throw AudioError("Stream is stopped");
    }
    halt(s_);
    std::lock_guard lock(g_mutex);
    // Thrown after halt(), so the stream has stopped even when stop() reports an error.
    if (!g_fail_stop.empty()) throw AudioError(g_fail_stop);
  }

  void close() override {
    halt(s_);
    std::lock_guard lock(g_mutex);
    ++g_counts.close;
    check_usable("close");
    // A second close was recorded just above, but it must not lower open_streams twice.
    if (s_->closed) return;
    s_->closed = true;
    --g_counts.open_streams;
    std::erase(g_streams, s_);
    // Comes last, so a failing close has already released the stream.
    if (!g_fail_close.empty()) throw AudioError(g_fail_close);
  }

 private:
  // Under g_mutex.
  void check_usable(const char* step) {
    if (s_->closed) violation(std::string(step) + " of a closed stream");
    if (!g_counts.initialised) violation(std::string(step) + " while the back-end is terminated");
  }
  std::shared_ptr<StreamState> s_;
};

class FakeBackend : public audio_io::Backend {
 public:
  void initialize() override {
    std::lock_guard lock(g_mutex);
    ++g_counts.initialize;
    std::string text;
    if (take(g_fail_init, text)) throw AudioError(text);
    if (g_counts.initialised) violation("initialise while initialised");
    g_counts.initialised = true;
  }

  void terminate() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(g_mutex);
      // Copied so that the hook runs without the lock and can be replaced while it runs.
      hook = g_terminate_hook;
    }
    if (hook) hook();
    std::lock_guard lock(g_mutex);
    ++g_counts.terminate;
    if (!g_counts.initialised) violation("terminate while terminated");
    if (g_counts.open_streams > 0) violation("terminate with an open stream");
    // Cleared before the scripted failure can throw, so a failing terminate still leaves the
    // back-end terminated.
    g_counts.initialised = false;
    std::string text;
    if (take(g_fail_term, text)) throw AudioError(text);
  }

  std::optional<double> default_input_rate() override {
    std::lock_guard lock(g_mutex);
    ++g_counts.rate_queries;
    if (!g_counts.initialised) violation("rate query while the back-end is terminated");
    if (!g_rate_error.empty()) throw AudioError(g_rate_error);
    return g_rate;
  }

  std::unique_ptr<audio_io::BackendStream> open_input(double sample_rate,
                                                      audio_io::InputCallback callback) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(g_mutex);
      hook = g_open_hook;
    }
    if (hook) hook();
    std::lock_guard lock(g_mutex);
    ++g_counts.open;
    // Noted before the scripted failure, so the rates of refused opens are kept as well.
    g_counts.open_rates.push_back(sample_rate);
    if (!g_counts.initialised) violation("open while the back-end is terminated");
    std::string text;
    if (take(g_fail_open, text)) throw AudioError(text);
    if (!g_rate) throw AudioError("No default input device");
    auto state = std::make_shared<StreamState>();
    state->callback = std::move(callback);
    g_streams.push_back(state);
    g_latest = state;
    ++g_counts.open_streams;
    return std::make_unique<FakeStream>(state);
  }
};

FakeBackend g_backend;

bool record_cue(const std::string& /*name*/, const std::vector<std::string>& wavs) {
  std::lock_guard lock(g_mutex);
  g_cues.push_back(wavs);
  g_cv.notify_all();
  return g_player_result;
}

double clock_now() {
  return g_time.load();
}

}  // namespace

void install() {
  std::vector<std::shared_ptr<StreamState>> left;
  {
    std::lock_guard lock(g_mutex);
    left = g_streams;
  }
  // Halted before the counts are reset: each halt lowers running_streams, which would otherwise go
  // from 0 to -1. The list is copied because halt() locks g_mutex itself.
  for (auto& s : left) halt(s);
  {
    std::lock_guard lock(g_mutex);
    g_counts = Counts{};
    g_rate = 48000.0;
    g_rate_error.clear();
    g_fail_init = g_fail_term = g_fail_open = g_fail_start = Failure{};
    g_fail_stop.clear();
    g_fail_close.clear();
    g_open_hook = nullptr;
    g_terminate_hook = nullptr;
    g_streams.clear();
    g_latest = nullptr;
    g_cues.clear();
    g_player_result = true;
  }
  g_time = 1000.0;
  audio_io::set_backend(&g_backend);
  audio_cues::set_player(record_cue);
  recorder::set_clock_for_tests(clock_now);
}

void set_default_rate(std::optional<double> rate) {
  std::lock_guard lock(g_mutex);
  g_rate = rate;
}
void fail_rate_query(const std::string& text) {
  std::lock_guard lock(g_mutex);
  g_rate_error = text;
}
void fail_initialize(int times, const std::string& text) {
  std::lock_guard lock(g_mutex);
  // Replaces whatever was scripted before rather than adding to it, and 0 times cancels it.
  g_fail_init = {times, text};
}
void fail_terminate(int times, const std::string& text) {
  std::lock_guard lock(g_mutex);
  g_fail_term = {times, text};
}
void fail_open(int times, const std::string& text) {
  std::lock_guard lock(g_mutex);
  g_fail_open = {times, text};
}
void fail_start(int times, const std::string& text) {
  std::lock_guard lock(g_mutex);
  g_fail_start = {times, text};
}
void fail_stop(const std::string& text) {
  std::lock_guard lock(g_mutex);
  g_fail_stop = text;
}
void fail_close(const std::string& text) {
  std::lock_guard lock(g_mutex);
  g_fail_close = text;
}
void set_open_hook(std::function<void()> hook) {
  std::lock_guard lock(g_mutex);
  g_open_hook = std::move(hook);
}
void set_terminate_hook(std::function<void()> hook) {
  std::lock_guard lock(g_mutex);
  g_terminate_hook = std::move(hook);
}

bool deliver(const std::vector<float>& samples, unsigned status) {
  std::unique_lock lock(g_mutex);
  std::shared_ptr<StreamState> target;
  for (auto& s : g_streams)
    if (s->running && !s->stopping) target = s;
  if (!target) return false;
  auto item = std::make_shared<Item>();
  item->samples = samples;
  item->status = status;
  target->queue.push_back(item);
  g_cv.notify_all();
  // Calling this from a sample callback of the same stream would use up the whole guard time,
  // since its thread cannot take the next buffer. After a timeout the item stays queued and may
  // still reach the callback later.
  g_cv.wait_for(lock, GUARD, [&] { return item->done; });
  return item->delivered;
}

bool deliver_buffers(int count, std::size_t frames, float value, unsigned status) {
  std::vector<float> samples(frames, value);
  // Stops at the first buffer that fails. A count of 0 gives true even with no stream running.
  for (int i = 0; i < count; ++i)
    if (!deliver(samples, status)) return false;
  return true;
}

bool invoke_callback(const float* samples, std::size_t frames, unsigned status) {
  std::shared_ptr<StreamState> target;
  {
    std::lock_guard lock(g_mutex);
    target = g_latest;
  }
  if (!target) return false;
  // Runs without the lock and outside the queue, so it can overlap a buffer on the audio thread.
  target->callback(samples, frames, status);
  return true;
}

Counts counts() {
  std::lock_guard lock(g_mutex);
  return g_counts;
}

std::vector<std::vector<std::string>> cues_played() {
  std::lock_guard lock(g_mutex);
  return g_cues;
}

bool wait_for_cues(std::size_t n) {
  std::unique_lock lock(g_mutex);
  // The condition variable also wakes for buffers and stops, hence the predicate. An n of 0
  // returns at once; a timeout gives false.
  return g_cv.wait_for(lock, GUARD, [&] { return g_cues.size() >= n; });
}

void set_player_result(bool result) {
  std::lock_guard lock(g_mutex);
  g_player_result = result;
}

double now() {
  return g_time.load();
}
void set_time(double seconds) {
  g_time = seconds;
}
void advance(double seconds) {
  double t = g_time.load();
  // A failed exchange reloads t, so no step is lost: two threads each advancing by 5 from 1000 end
  // at 1010.
  while (!g_time.compare_exchange_weak(t, t + seconds)) {
  }
}

}  // namespace sayvel::fake_audio
