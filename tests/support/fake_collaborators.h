// A fake world for the dictation core: a recorder, cues, services and
// platform operations that record what they were asked into one timeline,
// and two ways of running the threads the core starts:
//  - manual: every spawned task waits in a queue until the test runs it on
//    its own thread, so the order of timers, runs and key events is chosen
//    by the test and the console output can join the timeline;
//  - threaded: every task gets a real thread, and the world joins them all
//    (including the threads they start) before it goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/console.h"
#include "core/base/log.h"
#include "core/dictation/pipeline.h"
#include "core/dictation/wiring.h"
#include "core/settings/config.h"

namespace sayvel::testing {

inline config::Json test_settings() {
  return config::Json{{"sample_rate", 16000},
                      {"min_duration", 0.4},
                      {"sound_on", true},
                      {"groq_api_key", "gsk_test"},
                      {"custom_words", config::Json::array()},
                      {"language", "en"},
                      {"custom_prompt_enabled", false},
                      {"custom_prompt", "MY PROMPT"},
                      {"remote_url", ""},
                      {"receiver_api_key", ""}};
}

class FakeWorld {
 public:
  enum class Threads { manual, threaded };

  explicit FakeWorld(Threads mode = Threads::manual) : mode_(mode) {
    console::set_capture(&console_);
    sink_ = log::add_sink([this](log::Level level, const std::string& logger,
                                 const std::string& message, const std::string&) {
      if (logger.rfind("sayvel", 0) != 0) return;
      note(std::string("log:") + log::level_name(level) + " " + message);
    });
  }
  ~FakeWorld() {
    join_all();
    log::remove_sink(sink_);
    console::set_capture(nullptr);
  }
  FakeWorld(const FakeWorld&) = delete;
  FakeWorld& operator=(const FakeWorld&) = delete;

  // ---- what the fakes do (set before the core runs, or under `lock()`) ----
  bool mic_ok = true;
  double duration = 2.0;  // of every stopped recording
  double clock = 1000.0;  // now()
  bool stalled = false;
  bool stream_error = false;
  bool ends_before_reset = false;  // the recording stops just before a reset or a cancel
  bool captured_nothing = false;   // a stalled recording has no audio
  std::function<std::string(const std::string& wav)> transcript = [](const std::string& wav) {
    return "words of " + wav;
  };
  std::function<std::string(const std::string&)> cleaned = [](const std::string& t) { return t; };
  std::exception_ptr stop_failure;
  std::exception_ptr focus_failure;
  std::exception_ptr paste_failure;
  // What the paste reports when it does not throw.
  delivery::PasteResult paste_result;
  bool remote_focused = false;
  bool receiver_accepts = true;
  // The failure notifications join the timeline as "notify:TEXT".
  bool record_notifications = false;
  // Run inside transcribe (with the WAV) and paste (with the text), with no
  // world lock held, to hold a run at that point.
  std::function<void(const std::string& wav)> inside_transcribe;
  std::function<void(const std::string& text)> inside_paste;

  config::Settings settings{test_settings()};

  // ---- the recorder's state ----
  bool recording() {
    std::lock_guard l(mutex_);
    return recording_;
  }
  void set_recording(bool value) {
    std::lock_guard l(mutex_);
    recording_ = value;
    if (value) {
      record_start_ = clock;
      current_id_ = ++last_id_;
      taken_ = false;
    }
  }
  void set_remote_focused(bool value) {
    std::lock_guard l(mutex_);
    remote_focused = value;
  }
  void set_stalled(bool value) {
    std::lock_guard l(mutex_);
    stalled = value;
  }
  void set_clock(double value) {
    std::lock_guard l(mutex_);
    clock = value;
  }
  int recordings_started() {
    std::lock_guard l(mutex_);
    return recordings_;
  }

  wiring::Wiring wiring() {
    wiring::Wiring w;
    w.spawn = [this](std::function<void()> task) { spawn(std::move(task)); };
    w.now = [this] {
      std::lock_guard l(mutex_);
      return clock;
    };
    w.start_recording = [this](int rate) {
      std::lock_guard l(mutex_);
      note_locked("start_recording " + std::to_string(rate));
      if (recording_ || !mic_ok) return recorder::NO_RECORDING;
      recording_ = true;
      record_start_ = clock;
      ++recordings_;
      current_id_ = ++last_id_;
      taken_ = false;
      return current_id_;
    };
    w.stop_recording = [this](int rate, double min, recorder::RecordingId id) {
      std::lock_guard l(mutex_);
      note_locked("stop_recording " + std::to_string(rate) + " " + std::to_string(min));
      if (stop_failure) std::rethrow_exception(stop_failure);
      std::pair<std::optional<std::string>, double> out{std::nullopt, 0.0};
      if (!recording_ || id != current_id_) return out;
      recording_ = false;
      out.second = duration;
      if (duration >= min) out.first = "WAV#" + std::to_string(recordings_);
      return out;
    };
    w.snapshot_recording = [this](int rate, double min) {
      std::lock_guard l(mutex_);
      note_locked("snapshot_recording " + std::to_string(rate) + " " + std::to_string(min));
      std::optional<std::string> out;
      if (recording_ && duration >= min) out = "SNAP#" + std::to_string(recordings_);
      return out;
    };
    w.is_recording = [this] { return recording(); };
    w.current_recording = [this] {
      std::lock_guard l(mutex_);
      return recording_ ? current_id_ : recorder::NO_RECORDING;
    };
    w.take_recording = [this](recorder::RecordingId id) {
      std::lock_guard l(mutex_);
      if (!recording_ || id != current_id_ || taken_) return false;
      taken_ = true;
      return true;
    };
    w.cancel_recording = [this](recorder::RecordingId id) {
      std::lock_guard l(mutex_);
      note_locked("cancel_recording");
      if (ends_before_reset) recording_ = false;
      if (!recording_ || id != current_id_ || taken_) return false;
      recording_ = false;
      return true;
    };
    w.get_record_start = [this] {
      std::lock_guard l(mutex_);
      return record_start_;
    };
    w.is_stalled = [this] {
      std::lock_guard l(mutex_);
      return stalled;
    };
    w.has_stream_error = [this] {
      std::lock_guard l(mutex_);
      return stream_error;
    };
    w.force_reset = [this] {
      std::lock_guard l(mutex_);
      note_locked("force_reset");
      if (ends_before_reset) recording_ = false;
      bool was = recording_;
      recording_ = false;
      return was;
    };
    w.end_stalled = [this](recorder::RecordingId id) {
      std::lock_guard l(mutex_);
      note_locked("end_stalled");
      if (ends_before_reset) recording_ = false;
      if (!recording_ || id != current_id_ || taken_) return recorder::Stalled::gone;
      stalled = false;  // its stream is closed: nothing more to stall
      if (captured_nothing) {
        recording_ = false;
        return recorder::Stalled::empty;
      }
      taken_ = true;
      return recorder::Stalled::captured;
    };
    w.refresh_audio_devices = [this] { note("refresh_audio_devices"); };
    w.play = [this](const std::string& name, bool sound_on) {
      note("cue:" + name + (sound_on ? "" : " (muted)"));
    };
    w.build_prompt = [this](const config::Json& words) {
      std::string out;
      if (words.is_array())
        for (auto& word : words) out += (out.empty() ? "" : ", ") + word.get<std::string>();
      if (!out.empty()) out += ".";
      note("build_prompt " + out);
      return out;
    };
    w.transcribe = [this](const std::string& wav, const services::Endpoint& service,
                          const std::string& language, const std::string& prompt) {
      note("transcribe " + wav + " key=" + service.api_key + " lang=" + language +
           " prompt=" + prompt + (pipeline::is_transcribing() ? " [flag up]" : " [flag down]"));
      if (inside_transcribe) inside_transcribe(wav);
      return transcript(wav);
    };
    w.cleanup = [this](const std::string& text, const services::Endpoint& service,
                       const std::string& prompt) {
      note("cleanup " + text + " key=" + service.api_key + " prompt=" + prompt);
      return cleaned(text);
    };
    w.is_remote_desktop_focused = [this] {
      bool focused;
      {
        std::lock_guard l(mutex_);
        note_locked("focus");
        focused = remote_focused;
      }
      if (focus_failure) std::rethrow_exception(focus_failure);
      return focused;
    };
    w.send_remote = [this](const std::string& text, const std::string& url,
                           const std::string& key) {
      note("send_remote " + text + " url=" + url + " key=" + key);
      return receiver_accepts;
    };
    w.paste = [this](const std::string& text, bool restore) {
      note("paste " + text + (restore ? " restore" : " keep"));
      if (inside_paste) inside_paste(text);
      if (paste_failure) std::rethrow_exception(paste_failure);
      delivery::PasteResult result;
      {
        std::lock_guard l(mutex_);
        result = paste_result;
      }
      if (result.kind != delivery::PasteResult::Kind::not_pasted) note("pasted " + text);
      return result;
    };
    w.alert_no_mic = [this] { note("alert:no_mic"); };
    w.alert_no_api_key = [this] { note("alert:no_api_key"); };
    if (record_notifications)
      w.notify_failure = [this](const std::string& text) { note("notify:" + text); };
    return w;
  }

  // ---- threads ----
  std::size_t pending() {
    std::lock_guard l(mutex_);
    return queue_.size();
  }
  // Runs the oldest (or the `index`-th) queued task on this thread.
  void run_task(std::size_t index = 0) {
    std::function<void()> task;
    {
      std::lock_guard l(mutex_);
      if (index >= queue_.size()) throw std::logic_error("no such task");
      task = std::move(queue_[index]);
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    task();
  }
  // Threaded mode: while held, started tasks wait in the queue; releasing
  // gives each of them its thread.
  void hold_spawns(bool hold) {
    std::lock_guard l(mutex_);
    holding_ = hold;
  }
  // A thread now, held or not (threaded mode).
  void spawn_now(std::function<void()> task) {
    std::lock_guard l(mutex_);
    threads_.emplace_back(std::move(task));
  }
  void release_held() {
    std::lock_guard l(mutex_);
    for (auto& task : queue_) threads_.emplace_back(std::move(task));
    queue_.clear();
  }
  // Runs queued tasks, oldest first, until none is left.
  void run_all() {
    while (pending() > 0) run_task();
  }
  // Waits for every thread started so far and those they start.
  void join_all() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard l(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) break;
      for (auto& t : threads) t.join();
    }
    std::lock_guard l(mutex_);
    queue_.clear();  // held tasks that were never run
  }

  // ---- the timeline ----
  // Every recorded event, in order; in manual mode with the console lines
  // in place, as "open:TEXT" (no line end) and "line:TEXT".
  std::vector<std::string> timeline() {
    std::lock_guard l(mutex_);
    flush_console_locked();
    return timeline_;
  }
  void clear_timeline() {
    std::lock_guard l(mutex_);
    flush_console_locked();
    timeline_.clear();
  }
  // Only the entries that begin with `prefix`.
  std::vector<std::string> entries(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& e : timeline())
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  std::size_t count(const std::string& entry) {
    std::size_t n = 0;
    for (auto& e : timeline()) n += e == entry;
    return n;
  }
  // Blocks until `entry` has been recorded `times` times (threaded mode).
  bool wait_for(const std::string& entry, std::size_t times = 1,
                std::chrono::milliseconds guard = std::chrono::seconds(60)) {
    std::unique_lock l(mutex_);
    return changed_.wait_for(l, guard, [&] {
      std::size_t n = 0;
      for (auto& e : timeline_) n += e == entry;
      return n >= times;
    });
  }
  void note(const std::string& entry) {
    std::lock_guard l(mutex_);
    note_locked(entry);
  }

 private:
  void spawn(std::function<void()> task) {
    std::lock_guard l(mutex_);
    if (mode_ == Threads::manual || holding_)
      queue_.push_back(std::move(task));
    else
      threads_.emplace_back(std::move(task));
  }
  void note_locked(const std::string& entry) {
    flush_console_locked();
    timeline_.push_back(entry);
    changed_.notify_all();
  }
  // Manual mode runs everything on the test's thread, so the capture can
  // be read here without the console's own lock.
  void flush_console_locked() {
    if (mode_ != Threads::manual) return;
    const std::string prefix = "\r\x1b[K  ";
    while (console_seen_ < console_.size()) {
      std::size_t start = console_seen_;
      if (console_.compare(start, prefix.size(), prefix) == 0) start += prefix.size();
      // A bare carriage return that is not the status prefix belongs to
      // the text; the search for the next line starts after it, so that
      // the loop always moves on.
      std::size_t from = console_[start] == '\r' ? start + 1 : start;
      std::size_t next = console_.find('\r', from);
      std::size_t nl = console_.find('\n', from);
      if (nl != std::string::npos && (next == std::string::npos || nl < next)) {
        timeline_.push_back("line:" + console_.substr(start, nl - start));
        console_seen_ = nl + 1;
      } else {
        std::size_t end = next == std::string::npos ? console_.size() : next;
        timeline_.push_back("open:" + console_.substr(start, end - start));
        console_seen_ = end;
      }
    }
  }

  Threads mode_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool recording_ = false;
  recorder::RecordingId current_id_ = recorder::NO_RECORDING;
  recorder::RecordingId last_id_ = recorder::NO_RECORDING;
  bool taken_ = false;  // by a stop that will end it
  double record_start_ = 0.0;
  int recordings_ = 0;
  std::vector<std::string> timeline_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::string console_;
  std::size_t console_seen_ = 0;
  int sink_ = 0;

 public:
  // Console output so far (manual mode; threaded mode only after join_all).
  std::string console_text() {
    std::lock_guard l(mutex_);
    return console_;
  }
};

}  // namespace sayvel::testing
