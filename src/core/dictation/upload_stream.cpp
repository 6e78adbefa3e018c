#include "core/dictation/upload_stream.h"

#include <map>
#include <utility>

#include "core/audio/wav.h"
#include "core/base/log.h"

namespace sayvel::upload_stream {

namespace {

const log::Logger& logger() {
  return log::get("sayvel");
}

std::mutex g_streams_mutex;
// The streams of recordings whose run has not taken them yet; guarded by
// g_streams_mutex.
std::map<std::uint64_t, std::shared_ptr<Stream>> g_streams;

}  // namespace

Stream::Stream(std::uint64_t recording, Start start)
    : recording_(recording), start_(std::move(start)) {}

void Stream::made(encoder::Format format, std::string_view bytes, double seconds) {
  std::shared_ptr<Transcription> request;
  std::string send;
  {
    std::lock_guard lock(mutex_);
    if (abandoned_ || never_start_) return;
    if (request_) {
      request = request_;
      send.assign(bytes);
    } else {
      pending_.append(bytes);
      if (seconds < STREAM_AFTER) return;
      try {
        request_ = start_(format);
      } catch (...) {
        logger().warning("Could not start the streamed upload \u2014 sending at the end instead: " +
                         log::describe(std::current_exception()));
      }
      if (!request_) {
        never_start_ = true;
        pending_.clear();
        return;
      }
      logger().info("Streaming the recording as it is made (stream_upload)");
      request = request_;
      send = std::move(pending_);
      pending_.clear();
    }
  }
  // Outside the lock: an abandon() from another thread never waits for a
  // write, and the request takes audio() and abandon() at once.
  if (!send.empty()) request->audio(send);
}

void Stream::ended(bool whole, std::span<const std::int16_t> samples, int sample_rate) {
  std::shared_ptr<Transcription> give_up;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    whole_ = whole;
    pending_.clear();
    if (!request_) never_start_ = true;
    if (whole && cut_)
      cut_wav_ = wav::build(std::vector<std::int16_t>(samples.begin(), samples.end()), sample_rate);
    if (!whole && request_ && !abandoned_) {
      // The recording went nowhere (or could not be encoded): the request
      // is of no use. A run that comes later sends the WAV itself.
      abandoned_ = true;
      give_up = request_;
    }
  }
  ended_cv_.notify_all();
  if (give_up) give_up->abandon();
}

std::string Stream::transcribe(const std::string& wav,
                               const std::function<std::string(const std::string&)>& ordinary) {
  std::shared_ptr<Transcription> request;
  {
    std::unique_lock lock(mutex_);
    // Even a stream that has not started waits for the file's end: the
    // encoder may still be catching up with the audio that starts it, and
    // the ordinary upload takes the same file then.
    ended_cv_.wait(lock, [&] { return ended_ || abandoned_; });
    if (request_ && whole_ && !abandoned_ && answer_ == Answer::none) {
      answer_ = Answer::waiting;
      request = request_;
    }
  }
  if (!request) {
    abandon();
    return ordinary(wav);
  }
  struct Came {
    Stream& s;
    ~Came() {
      std::lock_guard lock(s.mutex_);
      s.answer_ = Answer::came;
    }
  } came{*this};
  return request->finish(wav);
}

std::optional<std::string> Stream::cut() {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_ || !request_) {
      never_start_ = true;
      pending_.clear();
      return std::nullopt;
    }
    cut_ = true;
  }
  // A recording that has ended meanwhile has its whole file coming anyway.
  live_encoder::cut(recording_);
  std::unique_lock lock(mutex_);
  ended_cv_.wait(lock, [&] { return ended_ || abandoned_; });
  if (abandoned_ || !whole_ || !cut_wav_) return std::nullopt;
  return cut_wav_;
}

void Stream::abandon() {
  std::shared_ptr<Transcription> request;
  {
    std::lock_guard lock(mutex_);
    never_start_ = true;
    pending_.clear();
    if (abandoned_ || answer_ == Answer::came) return;
    abandoned_ = true;
    request = request_;
  }
  ended_cv_.notify_all();
  if (request) request->abandon();
}

bool Stream::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

bool Stream::started() const {
  std::lock_guard lock(mutex_);
  return request_ != nullptr;
}

void begin(std::uint64_t recording, Start start) {
  auto stream = std::make_shared<Stream>(recording, std::move(start));
  std::vector<std::shared_ptr<Stream>> dropped;
  {
    std::lock_guard lock(g_streams_mutex);
    // A recording is stopped only by a run that took its stream first, so
    // one still here went nowhere: nothing will ask for it.
    for (auto& [id, s] : g_streams) dropped.push_back(std::move(s));
    g_streams.clear();
  }
  for (const auto& s : dropped) s->abandon();
  if (!live_encoder::follow(recording, stream)) return;
  std::lock_guard lock(g_streams_mutex);
  g_streams[recording] = std::move(stream);
}

std::shared_ptr<Stream> take(std::uint64_t recording) {
  std::lock_guard lock(g_streams_mutex);
  auto it = g_streams.find(recording);
  if (it == g_streams.end()) return nullptr;
  std::shared_ptr<Stream> s = std::move(it->second);
  g_streams.erase(it);
  return s;
}

std::shared_ptr<Stream> find(std::uint64_t recording) {
  std::lock_guard lock(g_streams_mutex);
  auto it = g_streams.find(recording);
  return it == g_streams.end() ? nullptr : it->second;
}

}  // namespace sayvel::upload_stream
