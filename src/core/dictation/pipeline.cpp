#include "core/dictation/pipeline.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "core/audio/level.h"
#include "core/audio/wav.h"
#include "core/base/console.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/base/text.h"
#include "core/dictation/history.h"
#include "core/services/services.h"
#include "core/services/stt_groq.h"
#include "core/settings/py_repr.h"

namespace sayvel::pipeline {

namespace {

const log::Logger& logger() {
  return log::get("sayvel");
}

std::mutex g_transcribing_mutex;
bool g_transcribing = false;

// Lowers the transcribing flag on every way out of the guarded steps.
class TranscribingFlag {
 public:
  TranscribingFlag() { set_transcribing(true); }
  ~TranscribingFlag() { set_transcribing(false); }
  TranscribingFlag(const TranscribingFlag&) = delete;
  TranscribingFlag& operator=(const TranscribingFlag&) = delete;
};

double setting_double(const config::Settings& config, const std::string& name, double fallback) {
  auto v = config.get(name);
  return v && v->is_number() ? v->get<double>() : fallback;
}

std::string setting_string(const config::Settings& config, const std::string& name,
                           const std::string& fallback = "") {
  auto v = config.get(name);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

bool sound_on(const config::Settings& config) {
  return config.is_set("sound_on");
}

std::string cleanup_prompt(const config::Settings& config) {
  if (!config.is_set("custom_prompt_enabled")) return "";
  return setting_string(config, "custom_prompt");
}

// The open "Transcribing (2.1s audio)..." status line, with a decimal
// point whatever the locale the toolkit has set.
void show_transcribing(double duration) {
  console::status("Transcribing (" + number_text::fixed(duration, 1) + "s audio)...", true);
}

// What a run did, for the history: filled step by step, so that a failure
// leaves what was in hand.
struct Outcome {
  bool transcribed = false;
  std::string transcript;
  std::string text;
  std::string route = "none";
  bool delivered = false;
  std::string failure;
};

// The run's outcome from what the paste did, the same on every platform.
// A text that reached the application is a delivery, whether or not the
// earlier clipboard came back; one that did not is left on the clipboard
// and reported as such, never as pasted. `pasted_line`: the local route
// logs the "Pasted" line, the remote route's fallback does not.
void settle_paste(const delivery::PasteResult& result, const std::string& text, bool pasted_line,
                  const config::Settings& config, const wiring::Wiring& wiring, Outcome& outcome) {
  using Kind = delivery::PasteResult::Kind;
  if (result.kind == Kind::not_pasted) {
    logger().warning("Not pasted \u2014 " + result.reason + "; the text is on the clipboard");
    const std::string shown = "(not pasted \u2014 text on clipboard)";
    console::status(shown);
    wiring.play("error", sound_on(config));
    if (wiring.notify_failure) wiring.notify_failure(shown);
    outcome.failure = "not pasted: " + result.reason;
    return;
  }
  if (result.kind == Kind::restore_failed)
    logger().warning("The earlier clipboard could not be put back \u2014 " + result.reason);
  if (pasted_line)
    logger().info("Pasted " + std::to_string(word_count(text)) + " words to focused app");
  outcome.delivered = true;
  console::status(">> " + text);
}

// Steps 6.1 to 6.6 of a run: everything that happens while the flag is up.
// A text that is in hand when the focus test or the delivery fails is left
// in `undelivered`, so that the failure does not take it with it.
void transcribe_and_deliver(const std::string& wav, config::Settings& config,
                            const wiring::Wiring& wiring, delivery::Turn& turn,
                            std::string& undelivered, Outcome& outcome, EarlyTranscript* early,
                            upload_stream::Stream* stream) {
  const std::optional<EarlyTranscript::Ready> ready =
      early ? early->wait() : std::optional<EarlyTranscript::Ready>();
  std::string text;
  if (ready)
    text = ready->transcript;
  else if (stream)
    text = stream->transcribe(
        wav, [&](const std::string& whole) { return _transcribe(whole, config, wiring); });
  else
    text = _transcribe(wav, config, wiring);
  outcome.transcribed = true;
  outcome.transcript = text;
  logger().info("Transcription result: " +
                (text.empty() ? std::string("(empty)") : py_repr::quote(text::cut(text, 200))));

  if (ready && ready->cleaned)
    text = *ready->cleaned;
  else if (!text.empty() && services::cleanup_enabled(config))
    text = wiring.cleanup(text, services::cleanup_endpoint(config), cleanup_prompt(config));

  if (!text.empty()) undelivered = text;
  outcome.text = text;
  // The focus and the route are those of the window in front when the
  // turn comes: an earlier run may hold the turn for as long as its own
  // delivery takes, and the user may have moved on meanwhile.
  turn.wait();
  bool remote_focused = wiring.is_remote_desktop_focused();

  if (text.empty()) {
    logger().info("No speech detected \u2014 nothing to paste");
    console::status("(no speech detected)");
    outcome.failure = "no speech";
    return;
  }

  if (config.is_set("remote_url") && remote_focused) {
    outcome.route = "remote";
    if (wiring.send_remote(text, setting_string(config, "remote_url"),
                           setting_string(config, "receiver_api_key"))) {
      outcome.delivered = true;
      undelivered.clear();
      console::status(">> " + text);
      return;
    }
    outcome.route = "paste";
    auto result = wiring.paste(text, false);
    undelivered.clear();  // pasted, or on the clipboard
    settle_paste(result, text, false, config, wiring, outcome);
    return;
  }
  outcome.route = "paste";
  auto result = wiring.paste(text, !remote_focused);
  undelivered.clear();
  settle_paste(result, text, true, config, wiring, outcome);
}

// The failure's kind as the history keeps it, and whether the recording is
// worth sending again (the service, not the request, was at fault).
std::pair<std::string, bool> failure_kind(std::exception_ptr failure, bool transcribed) {
  if (transcribed) return {"delivery failed", false};
  try {
    std::rethrow_exception(failure);
  } catch (const stt_groq::MissingApiKeyError&) {
    // Nothing was sent: the recording goes once a key is set.
    return {"missing key", true};
  } catch (const stt_groq::ConnectionFailedError&) {
    return {"connection failed", true};
  } catch (const stt_groq::HttpStatusError& e) {
    // A busy service (429, 408), a key fixed later (401) and a limit
    // changed later (413) take the same recording again.
    const int s = e.status();
    return {"HTTP " + std::to_string(s), s >= 500 || s == 401 || s == 408 || s == 413 || s == 429};
  } catch (...) {
    return {"transcription failed", true};
  }
}

void report_failure(std::exception_ptr failure, const config::Settings& config,
                    const wiring::Wiring& wiring) {
  const bool sound = sound_on(config);
  const bool groq = services::stt_endpoint(config).groq;
  // The status lines are also the desktop notification's text.
  std::string shown;
  auto status = [&shown](const std::string& line) {
    console::status(line);
    shown += (shown.empty() ? "" : "\n") + line;
  };
  auto notify = [&] {
    if (wiring.notify_failure) wiring.notify_failure(shown);
  };
  try {
    std::rethrow_exception(failure);
  } catch (const stt_groq::ConnectionFailedError& e) {
    if (groq) {
      logger().error("Can't reach Groq API \u2014 check your internet connection");
      status("ERROR: can't reach Groq API \u2014 check your internet");
    } else {
      logger().error("Can't reach the transcription server \u2014 check that it is running");
      status("ERROR: can't reach the transcription server \u2014 check that it is running");
    }
    // A secure connection that failed is named beside it: "check your
    // internet" alone sends the user looking in the wrong place.
    if (std::string tls = http::tls_problem_text(e.tls()); !tls.empty()) {
      logger().error(tls);
      status(tls);
    }
  } catch (const stt_groq::HttpStatusError& e) {
    if (e.status() == 401 && !groq) {
      logger().error("Transcription server refused the key (401)");
      status("ERROR: transcription server refused the key. Check stt_api_key in config.json.");
    } else if (e.status() == 401) {
      logger().error("Groq API key invalid (401)");
      status("ERROR: Groq API key invalid. Check your key in the tray menu.");
    } else if (e.status() == 429) {
      logger().warning(groq ? "Groq rate limit hit (429)"
                            : "Transcription server rate limit hit (429)");
      status("Rate limit hit \u2014 wait a moment and try again");
    } else {
      logger().error_with_trace(
          "API error (" + std::to_string(e.status()) + "): " + std::string(e.what()), failure);
      status("ERROR: API returned " + std::to_string(e.status()));
    }
  } catch (const stt_groq::MissingApiKeyError& e) {
    logger().error(e.what());
    status(e.what());
    wiring.play("error", sound);
    if (wiring.alert_no_api_key) wiring.spawn(wiring.alert_no_api_key);
    notify();
    return;
  } catch (...) {
    std::string what = log::describe(failure);
    logger().error_with_trace("Transcription pipeline error: " + what, failure);
    status("ERROR: " + what);
  }
  wiring.play("error", sound);
  notify();
}

// Whether the part of `wav` after what the early transcription sent holds
// more than silence: the silence guard's test, on that tail alone.
bool speech_after_release(const std::string& wav, EarlyTranscript& early) {
  const std::optional<std::size_t> sent = early.sent_samples();
  if (!sent) return false;  // nothing early to keep: the run sends it all anyway
  const std::optional<wav::Pcm> pcm = wav::parse(wav);
  if (!pcm || pcm->sample_rate <= 0 || pcm->samples.size() <= *sent) return false;
  const std::span<const std::int16_t> tail = std::span(pcm->samples).subspan(*sent);
  return level::loudest_window_dbfs(tail, pcm->sample_rate) > level::SILENCE_FLOOR_DBFS;
}

}  // namespace

void set_transcribing(bool value) {
  std::lock_guard lock(g_transcribing_mutex);
  g_transcribing = value;
}

bool is_transcribing() {
  std::lock_guard lock(g_transcribing_mutex);
  return g_transcribing;
}

std::size_t word_count(const std::string& s) {
  return text::words(s).size();
}

std::string _transcribe(const std::string& wav_bytes, const config::Settings& config,
                        const wiring::Wiring& wiring) {
  std::string prompt = wiring.build_prompt(config.get("custom_words").value_or(nullptr));
  return wiring.transcribe(wav_bytes, services::stt_endpoint(config),
                           setting_string(config, "language", "en"), prompt);
}

void EarlyTranscript::abandon() {
  std::shared_ptr<upload_stream::Stream> stream;
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    if (stream_used_) stream = stream_;
  }
  // A stream that run() has not ended goes on with the recording (a lock).
  if (stream) stream->abandon();
}

void EarlyTranscript::set_stream(std::shared_ptr<upload_stream::Stream> stream) {
  std::lock_guard lock(mutex_);
  stream_ = std::move(stream);
}

bool EarlyTranscript::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

void EarlyTranscript::run(const config::Settings& config, const wiring::Wiring& wiring) {
  {
    std::lock_guard lock(mutex_);
    if (claimed_) return;  // the run came first and transcribes itself
    claimed_ = true;
  }
  std::optional<Ready> ready;
  std::exception_ptr failure;
  // The run learns what was sent (or that nothing is) before it asks.
  auto publish = [this](std::optional<std::size_t> samples) {
    {
      std::lock_guard lock(mutex_);
      if (copied_) return;
      copied_ = true;
      sent_samples_ = samples;
    }
    done_cv_.notify_all();
  };
  try {
    std::shared_ptr<upload_stream::Stream> stream;
    {
      std::lock_guard lock(mutex_);
      if (!abandoned_ && stream_) {
        stream = stream_;
        stream_used_ = true;
      }
    }
    // The stream's file ends here and holds what was recorded so far.
    std::optional<std::string> wav = stream ? stream->cut() : std::nullopt;
    const bool streamed = wav.has_value();
    if (!wav && !abandoned())
      wav = wiring.snapshot_recording(config::sample_rate(config),
                                      setting_double(config, "min_duration", 0.4));
    const bool silent = wav && config.is_set("silence_guard") && level::is_silent(*wav);
    if (streamed && silent) stream->abandon();
    // Nothing is sent that the run would not send.
    if (wav && !silent) {
      publish(wav->size() > wav::HEADER_SIZE ? (wav->size() - wav::HEADER_SIZE) / 2
                                             : std::size_t(0));
      Ready r;
      auto ordinary = [&](const std::string& whole) { return _transcribe(whole, config, wiring); };
      r.transcript = streamed ? stream->transcribe(*wav, ordinary) : ordinary(*wav);
      if (!r.transcript.empty() && services::cleanup_enabled(config) && !abandoned())
        r.cleaned = wiring.cleanup(r.transcript, services::cleanup_endpoint(config),
                                   cleanup_prompt(config));
      ready = std::move(r);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  publish(std::nullopt);
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    ready_ = std::move(ready);
    failure_ = failure;
  }
  done_cv_.notify_all();
}

std::optional<std::size_t> EarlyTranscript::sent_samples() {
  std::unique_lock lock(mutex_);
  if (!claimed_) {
    // As wait() would: run() never begins, and the run transcribes itself.
    claimed_ = copied_ = done_ = true;
    return std::nullopt;
  }
  done_cv_.wait(lock, [&] { return copied_; });
  return sent_samples_;
}

std::optional<EarlyTranscript::Ready> EarlyTranscript::wait() {
  std::unique_lock lock(mutex_);
  // A thread that has not begun yet (or could not be started) does not
  // hold the run up: the run transcribes the whole recording itself.
  if (!claimed_) {
    claimed_ = true;
    return std::nullopt;
  }
  done_cv_.wait(lock, [&] { return done_; });
  if (failure_) std::rethrow_exception(failure_);
  return ready_;
}

recorder::RecordingId take_recording_now(const wiring::Wiring& wiring) {
  recorder::RecordingId id =
      wiring.current_recording ? wiring.current_recording() : recorder::NO_RECORDING;
  return wiring.take_recording && wiring.take_recording(id) ? id : recorder::NO_RECORDING;
}

void _stop_and_transcribe(config::Settings& config, const wiring::Wiring& wiring,
                          std::shared_ptr<EarlyTranscript> early,
                          std::shared_ptr<delivery::Turn> turn,
                          std::optional<recorder::RecordingId> recording) {
  if (!turn) turn = delivery::take_turn();
  const recorder::RecordingId id = recording ? *recording : take_recording_now(wiring);
  // Taken before the stop: the recording's stream is this run's.
  std::shared_ptr<upload_stream::Stream> stream =
      id != recorder::NO_RECORDING ? upload_stream::take(id) : nullptr;
  // A run that ends before the transcription lets the early one go, and
  // the stream when no transcription took its answer.
  struct Abandon {
    EarlyTranscript* early;
    upload_stream::Stream* stream;
    ~Abandon() {
      if (early) early->abandon();
      if (stream) stream->abandon();
    }
  } abandon_unless_used{early.get(), stream.get()};
  std::optional<std::string> wav;
  double duration = 0.0;
  try {
    auto stopped = wiring.stop_recording(config::sample_rate(config),
                                         setting_double(config, "min_duration", 0.4), id);
    wav = std::move(stopped.first);
    duration = stopped.second;
  } catch (...) {
    std::string what = log::describe(std::current_exception());
    logger().error_with_trace("stop_recording failed: " + what);
    console::status("ERROR: recording failed: " + what);
    wiring.play("error", sound_on(config));
    return;
  }
  if (!wav) {
    console::status("(too short, ignored)");
    return;
  }
  // A speech model makes words up from silence; nothing is sent.
  if (config.is_set("silence_guard") && level::is_silent(*wav)) {
    logger().info("Recording was silent \u2014 not sent");
    console::status("(silent, not sent)");
    wiring.play("error", sound_on(config));
    return;
  }

  if (early && speech_after_release(*wav, *early)) {
    logger().info("Speech after the release \u2014 sending the whole recording");
    early->abandon();
    early = nullptr;
  }

  show_transcribing(duration);
  wiring.play("stop", sound_on(config));

  abandon_unless_used.early = nullptr;
  transcribe_recording(*wav, duration, config, wiring, std::nullopt, std::move(early),
                       std::move(turn), stream);
}

void transcribe_recording(const std::string& wav, double duration, config::Settings& config,
                          const wiring::Wiring& wiring, std::optional<std::string> kept,
                          std::shared_ptr<EarlyTranscript> early,
                          std::shared_ptr<delivery::Turn> turn,
                          std::shared_ptr<upload_stream::Stream> stream) {
  if (!turn) turn = delivery::take_turn();
  const bool keep_history = history::enabled(config);
  // Kept before the upload: a dead service, a time-out or a SIGTERM in
  // flight then still leaves the dictation on disk.
  if (keep_history && !kept && wiring.keep_audio) kept = wiring.keep_audio(wav);

  TranscribingFlag flag;
  std::string undelivered;
  Outcome outcome;
  try {
    transcribe_and_deliver(wav, config, wiring, *turn, undelivered, outcome, early.get(),
                           stream.get());
  } catch (...) {
    auto failure = std::current_exception();
    turn.reset();  // a failed run holds no later one back while it reports
    report_failure(failure, config, wiring);
    // The paste may have failed before the text reached the clipboard, and
    // a failed focus test leaves it nowhere: the log keeps it.
    if (!undelivered.empty()) logger().info("Text not delivered: " + py_repr::quote(undelivered));
    auto [kind, worth_retrying] = failure_kind(failure, outcome.transcribed);
    outcome.failure = kind;
    if (worth_retrying) {
      if (kept) logger().info("Recording kept for a retry: " + *kept);
      kept.reset();  // not dropped below
    }
    if (keep_history && wiring.record_history && !undelivered.empty())
      logger().info("The text is kept in the history");
  }
  if (kept && wiring.drop_audio) wiring.drop_audio(*kept);
  if (keep_history && wiring.record_history && (outcome.transcribed || !outcome.failure.empty())) {
    history::Entry entry;
    entry.time = history::now_text();
    entry.seconds = duration;
    entry.transcript = outcome.transcript;
    entry.text = outcome.text;
    entry.route = outcome.route;
    entry.delivered = outcome.delivered;
    entry.failure = outcome.delivered ? "" : outcome.failure;
    wiring.record_history(entry);
  }
}

bool retry_last(config::Settings& config, const wiring::Wiring& wiring) {
  auto path = history::last_audio();
  if (!path) {
    logger().info("No failed dictation to retry");
    return false;
  }
  std::string wav = history::read_audio(*path);
  // A file cut short (a full disk, a crash) is never sent.
  auto pcm = wav::is_whole(wav) ? wav::parse(wav) : std::nullopt;
  if (!pcm || pcm->samples.empty() || pcm->sample_rate <= 0) {
    logger().warning("Kept recording cannot be read: " + *path);
    if (wiring.drop_audio) wiring.drop_audio(*path);
    return false;
  }
  auto turn = delivery::take_turn();
  logger().info("Retrying the last failed dictation");
  double duration = static_cast<double>(pcm->samples.size()) / pcm->sample_rate;
  show_transcribing(duration);
  transcribe_recording(wav, duration, config, wiring, path, nullptr, std::move(turn));
  return true;
}

}  // namespace sayvel::pipeline
