#include "core/audio/live_encoder.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

#include "core/audio/resample.h"
#include "core/audio/wav.h"
#include "core/base/threads.h"

namespace sayvel::live_encoder {

namespace {

using encoder::Format;

// One recording's encoding. The worker thread holds it as long as it runs,
// so nobody waits for the worker to let it go.
struct Session {
  Session(std::uint64_t id_, Format f, int native, int rate)
      : id(id_), format(f), native_rate(native), sample_rate(rate) {}
  const std::uint64_t id;
  const Format format;
  const int native_rate, sample_rate;

  std::mutex mutex;
  std::condition_variable wake;  // the worker: a buffer, the end or a cut came
  std::condition_variable finished;
  // Guarded by `mutex`.
  std::deque<std::vector<float>> queue;
  std::size_t received = 0;  // samples at the native rate
  bool ended = false, delivered = false, done = false;
  bool cut = false;     // the file ends at what has arrived (cut())
  bool closed = false;  // the file is finished: no follower can join
  std::shared_ptr<Follower> follower;

  // The worker's until `done`, read-only afterwards.
  std::vector<std::int16_t> samples;
  std::optional<std::string> bytes;

  // The number of samples the WAV of this recording holds.
  std::size_t expected() const {
    if (native_rate == sample_rate) return received;
    const int g = std::gcd(sample_rate, native_rate);
    return resample::output_length(received, sample_rate / g, native_rate / g);
  }
};

void append_pcm(const std::vector<float>& out, std::vector<std::int16_t>& pcm) {
  pcm.resize(out.size());
  std::transform(out.begin(), out.end(), pcm.begin(), [](float x) { return wav::to_pcm16(x); });
}

// The follower's side of the worker: what it has been given so far.
struct Following {
  std::shared_ptr<Follower> follower;
  std::size_t given = 0;  // bytes of the file
  bool told_end = false;

  void join(Session& s) {  // with s.mutex held
    if (!follower) follower = s.follower;
  }
  void give(Format format, std::string_view made, double seconds) {
    if (!follower || told_end) return;
    follower->made(format, made.substr(std::min(given, made.size())), seconds);
    given = std::max(given, made.size());
  }
  void end(bool whole, std::span<const std::int16_t> samples, int rate) {
    if (!follower || told_end) return;
    told_end = true;
    follower->ended(whole, samples, rate);
  }
};

void work(Session& s) {
  Following following;
  try {
    std::optional<resample::Stream> stream;
    if (s.native_rate != s.sample_rate) {
      const int g = std::gcd(s.sample_rate, s.native_rate);
      stream.emplace(s.sample_rate / g, s.native_rate / g);
    }
    encoder::Encoding encoding(s.format, s.sample_rate);
    std::vector<float> out;
    std::vector<std::int16_t> pcm;
    std::size_t fed = 0;  // samples at the native rate
    auto put = [&] {
      append_pcm(out, pcm);
      s.samples.insert(s.samples.end(), pcm.begin(), pcm.end());
      encoding.push(pcm);
    };
    auto seconds = [&] { return double(fed) / s.native_rate; };
    for (;;) {
      std::deque<std::vector<float>> got;
      bool ended = false, delivered = false, cut = false;
      {
        std::unique_lock lock(s.mutex);
        s.wake.wait(lock, [&] { return !s.queue.empty() || s.ended || s.cut; });
        got.swap(s.queue);
        ended = s.ended;
        delivered = s.delivered;
        cut = s.cut;
        following.join(s);
      }
      if (ended && !delivered) break;  // nobody will ask for it
      for (const std::vector<float>& block : got) {
        out.clear();
        if (stream)
          stream->push(block, out);
        else
          out = block;
        put();
        fed += block.size();
      }
      following.give(s.format, encoding.made(), seconds());
      if (ended || cut) {
        out.clear();
        if (stream) stream->finish(out);
        put();
        {
          std::lock_guard lock(s.mutex);
          following.join(s);
          s.closed = true;
        }
        std::string file = encoding.finish().bytes;
        following.give(s.format, file, seconds());
        following.end(true, s.samples, s.sample_rate);
        // A cut file holds only part of the recording: no upload of the
        // whole recording may take it.
        if (!cut) s.bytes = std::move(file);
        break;
      }
    }
  } catch (...) {
    // A codec that failed (or no memory): the upload encodes the WAV
    // itself and reports what it finds.
    s.bytes.reset();
  }
  {
    std::lock_guard lock(s.mutex);
    s.done = true;
    s.closed = true;
    s.queue.clear();
    following.join(s);
  }
  try {
    following.end(false, {}, s.sample_rate);
  } catch (...) {
  }
  {
    // A kept encoding does not keep its follower (and its request) alive.
    std::lock_guard lock(s.mutex);
    s.follower.reset();
  }
  s.finished.notify_all();
}

struct State {
  std::mutex mutex;  // guards everything below; held only for a moment
  std::function<std::optional<Format>()> source;
  std::shared_ptr<Session> current;
  std::deque<std::shared_ptr<Session>> kept;  // newest last
  int workers = 0;                            // running
  std::condition_variable workers_done;
};

// Never destroyed: a worker may still run while the process ends.
State& state() {
  static State* const s = new State;
  return *s;
}

void end(const std::shared_ptr<Session>& s, bool delivered) {
  {
    std::lock_guard lock(s->mutex);
    s->ended = true;
    s->delivered = delivered;
  }
  s->wake.notify_one();
}

}  // namespace

void set_format_source(std::function<std::optional<encoder::Format>()> source) {
  State& st = state();
  std::lock_guard lock(st.mutex);
  st.source = std::move(source);
  encoder::set_prepared_source(st.source ? take : nullptr);
}

void recording_started(std::uint64_t recording, int native_rate, int sample_rate) {
  State& st = state();
  std::function<std::optional<Format>()> source;
  std::shared_ptr<Session> stale;
  {
    std::lock_guard lock(st.mutex);
    stale = std::exchange(st.current, nullptr);
    source = st.source;
  }
  if (stale) end(stale, false);
  if (!source || native_rate <= 0 || sample_rate <= 0) return;
  std::optional<Format> format;
  try {
    format = source();
  } catch (...) {
    return;
  }
  if (!format || *format == Format::wav || !encoder::available(*format)) return;
  auto session = std::make_shared<Session>(recording, *format, native_rate, sample_rate);
  {
    std::lock_guard lock(st.mutex);
    ++st.workers;
  }
  auto worker_ended = [&st] {
    {
      std::lock_guard lock(st.mutex);
      --st.workers;
    }
    st.workers_done.notify_all();
  };
  try {
    threads::start_detached([session, worker_ended] {
      work(*session);
      worker_ended();
    });
  } catch (...) {
    worker_ended();
    return;  // no thread: the upload encodes at the end, as without this
  }
  std::lock_guard lock(st.mutex);
  st.current = std::move(session);
}

void block(const float* samples, std::size_t count) {
  State& st = state();
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(st.mutex);
    s = st.current;
  }
  if (!s || count == 0) return;
  {
    std::lock_guard lock(s->mutex);
    if (s->ended || s->cut) return;
    s->queue.emplace_back(samples, samples + count);
    s->received += count;
  }
  s->wake.notify_one();
}

void recording_ended(bool delivered) {
  State& st = state();
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(st.mutex);
    s = std::exchange(st.current, nullptr);
    bool cut = false;
    if (s) {
      std::lock_guard session(s->mutex);
      cut = s->cut;
    }
    if (s && delivered && !cut) {
      st.kept.push_back(s);
      while (st.kept.size() > KEPT) st.kept.pop_front();
    }
  }
  if (s) end(s, delivered);
}

namespace {

std::shared_ptr<Session> current_session(std::uint64_t recording) {
  State& st = state();
  std::lock_guard lock(st.mutex);
  if (!st.current || st.current->id != recording) return nullptr;
  return st.current;
}

}  // namespace

bool follow(std::uint64_t recording, std::shared_ptr<Follower> follower) {
  std::shared_ptr<Session> s = current_session(recording);
  if (!s || !follower) return false;
  std::lock_guard lock(s->mutex);
  if (s->follower || s->closed || s->ended) return false;
  s->follower = std::move(follower);
  return true;
}

bool cut(std::uint64_t recording) {
  std::shared_ptr<Session> s = current_session(recording);
  if (!s) return false;
  {
    std::lock_guard lock(s->mutex);
    if (s->ended || s->closed) return false;
    s->cut = true;
  }
  s->wake.notify_one();
  return true;
}

void reset_for_tests() {
  State& st = state();
  std::shared_ptr<Session> current;
  {
    std::lock_guard lock(st.mutex);
    current = std::exchange(st.current, nullptr);
    st.kept.clear();
  }
  if (current) end(current, false);
  std::unique_lock lock(st.mutex);
  st.workers_done.wait(lock, [&] { return st.workers == 0; });
}

std::optional<std::string> take(std::span<const std::int16_t> samples, int sample_rate,
                                encoder::Format format) {
  State& st = state();
  std::vector<std::shared_ptr<Session>> candidates;
  {
    std::lock_guard lock(st.mutex);
    for (auto it = st.kept.rbegin(); it != st.kept.rend(); ++it) {
      Session& s = **it;
      if (s.format != format || s.sample_rate != sample_rate) continue;
      std::lock_guard session(s.mutex);
      if (s.expected() == samples.size()) candidates.push_back(*it);
    }
  }
  for (const auto& s : candidates) {
    {
      std::unique_lock lock(s->mutex);
      s->finished.wait(lock, [&] { return s->done; });
    }
    // The samples stay as the worker left them; the bytes are taken under
    // the state's mutex, by one upload only.
    if (!std::equal(samples.begin(), samples.end(), s->samples.begin(), s->samples.end())) continue;
    std::lock_guard lock(st.mutex);
    auto it = std::find(st.kept.begin(), st.kept.end(), s);
    if (it == st.kept.end() || !s->bytes) continue;  // another upload took it meanwhile
    st.kept.erase(it);
    return std::move(*s->bytes);
  }
  return std::nullopt;
}

}  // namespace sayvel::live_encoder
