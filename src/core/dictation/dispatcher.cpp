#include "core/dictation/dispatcher.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/base/console.h"
#include "core/base/log.h"
#include "core/dictation/pipeline.h"
#include "core/dictation/upload_stream.h"
#include "core/services/services.h"

namespace sayvel::dispatcher {

namespace {

using Clock = std::chrono::steady_clock;

const log::Logger& logger() {
  return log::get("sayvel");
}

// The lock state of the process. Not re-entrant: nothing inside a section
// that holds it calls back into this module.
std::mutex _lock_state_lock;
struct {
  bool active = false;
  // The recording that the lock keeps on (NO_RECORDING when the lock was
  // set with nothing recording).
  recorder::RecordingId recording = recorder::NO_RECORDING;
} _lock_state;

// Under _lock_state_lock: ends the lock; the recording it kept on.
recorder::RecordingId end_lock() {
  _lock_state.active = false;
  return std::exchange(_lock_state.recording, recorder::NO_RECORDING);
}

// What a hotkey's last press did to a recording, for its cancel: the
// recording it started, or the one it locked on (whose lock the cancel
// then ends too). A press that ended a lock, or that the recorder refused,
// holds none: its cancel drops nothing.
struct PressOwner {
  recorder::RecordingId recording = recorder::NO_RECORDING;
  bool locked = false;
};

// A one-shot timer. `cancelled` and `fired` are guarded by the timer mutex
// of the dispatcher that made it: the timer's thread waits on `wake` under
// that mutex and decides to fire under it, so a cancel and a firing can
// never both succeed.
struct ReleaseTimer {
  Clock::time_point deadline;
  std::condition_variable wake;
  bool cancelled = false;
  bool fired = false;
};

struct Dispatcher {
  Dispatcher(config::Settings& cfg, std::set<int> hotkeys, std::set<int> locks, wiring::Wiring w,
             double gap_seconds)
      : config(cfg),
        hotkey_codes(std::move(hotkeys)),
        lock_codes(std::move(locks)),
        wiring(std::move(w)),
        gap(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(gap_seconds))) {}

  config::Settings& config;
  const std::set<int> hotkey_codes;
  const std::set<int> lock_codes;
  const wiring::Wiring wiring;
  const Clock::duration gap;

  std::mutex _timer_lock;
  std::shared_ptr<ReleaseTimer> _release_timer;  // the slot; guarded by _timer_lock
  // The transcription started at the last release (`early_upload`), until
  // a run takes it or a press calls it off; guarded by _timer_lock.
  std::shared_ptr<pipeline::EarlyTranscript> _early;
  // Each hotkey's last press; guarded by _timer_lock.
  std::map<int, PressOwner> _pressed;
};

bool sound_on(const config::Settings& config) {
  return config.is_set("sound_on");
}

bool is_lock_capable(const Dispatcher& d, int keycode) {
  return !d.lock_codes.empty() && d.lock_codes.count(keycode) != 0;
}

// The transcription server's connection is made while the user speaks, so
// that none is set up after the release; on a thread of its own, since
// the keyboard thread must not wait for a handshake.
void open_connection_ahead(const std::shared_ptr<Dispatcher>& d) {
  if (!d->wiring.preconnect) return;
  d->wiring.spawn([d] { d->wiring.preconnect(services::stt_endpoint(d->config)); });
}

// With `stream_upload` on, the recording's file goes to the transcription
// as it is made, once it is long enough (upload_stream.h): the request
// gets the server, the language and the vocabulary of the press.
void begin_stream(const std::shared_ptr<Dispatcher>& d, recorder::RecordingId started) {
  if (!d->config.is_set("stream_upload") || !d->wiring.start_stream) return;
  services::Endpoint service = services::stt_endpoint(d->config);
  if (service.upload_format == encoder::Format::wav) return;
  std::string language = "en";
  if (auto v = d->config.get("language"); v && v->is_string()) language = v->get<std::string>();
  std::string prompt = d->wiring.build_prompt
                           ? d->wiring.build_prompt(d->config.get("custom_words").value_or(nullptr))
                           : std::string();
  upload_stream::begin(started, [start = d->wiring.start_stream, service = std::move(service),
                                 language = std::move(language),
                                 prompt = std::move(prompt)](encoder::Format format) {
    return start(service, format, language, prompt);
  });
}

// The run's delivery turn and its recording are taken here, on the key or
// timer thread: texts are delivered in the order of the releases whatever
// the order in which the runs' threads get going, and a cancel or a reset
// that comes before the run's stop finds the recording gone instead of
// dropping it under the run. `recording`: one the caller took, or
// NO_RECORDING when there is none to stop.
void start_run(const std::shared_ptr<Dispatcher>& d, recorder::RecordingId recording,
               std::shared_ptr<pipeline::EarlyTranscript> early = nullptr) {
  d->wiring.spawn([d, recording, early = std::move(early), turn = delivery::take_turn()]() mutable {
    pipeline::_stop_and_transcribe(d->config, d->wiring, early, std::move(turn), recording);
  });
}

// A run on whatever is recording now.
void start_pipeline_run(const std::shared_ptr<Dispatcher>& d,
                        std::shared_ptr<pipeline::EarlyTranscript> early = nullptr) {
  start_run(d, pipeline::take_recording_now(d->wiring), std::move(early));
}

// A run on the recording a lock kept on, taken now. Called with the
// lock-state mutex held: the take never blocks.
void start_locked_run(const std::shared_ptr<Dispatcher>& d, recorder::RecordingId locked) {
  bool taken = d->wiring.take_recording && d->wiring.take_recording(locked);
  start_run(d, taken ? locked : recorder::NO_RECORDING);
}

void set_owner(Dispatcher& d, int keycode, PressOwner owner) {
  std::lock_guard timers(d._timer_lock);
  d._pressed[keycode] = owner;
}

// Calls off what is under way for the recording ahead of its run: the
// transcription started at the release, whose answer is then ignored and
// nothing of it reported. The one way work in flight is dropped. Call with
// the timer mutex held.
void cancel_work_in_flight(Dispatcher& d) {
  if (auto early = std::exchange(d._early, nullptr)) early->abandon();
}

// Call with the timer mutex held. False when the timer's action has begun.
bool cancel(ReleaseTimer& timer) {
  if (timer.fired) return false;
  timer.cancelled = true;
  timer.wake.notify_all();
  return true;
}

// The timer's action, with the timer mutex held by `hold`; releases it
// before the pipeline run is started.
void _handle_delayed_release(const std::shared_ptr<Dispatcher>& d, ReleaseTimer& timer,
                             std::unique_lock<std::mutex>& hold) {
  timer.fired = true;
  logger().info("Delayed release fired \u2014 starting transcription");
  d->_release_timer.reset();  // whatever timer it holds: a replaced one still fires
  std::shared_ptr<pipeline::EarlyTranscript> early = std::exchange(d->_early, nullptr);
  hold.unlock();
  start_pipeline_run(d, std::move(early));
}

void run_timer(const std::shared_ptr<Dispatcher>& d, const std::shared_ptr<ReleaseTimer>& timer) {
  std::unique_lock hold(d->_timer_lock);
  if (timer->wake.wait_until(hold, timer->deadline, [&] { return timer->cancelled; })) return;
  _handle_delayed_release(d, *timer, hold);
}

void on_press(const std::shared_ptr<Dispatcher>& d, int keycode) {
  if (!d->hotkey_codes.count(keycode)) return;
  {
    std::lock_guard state(_lock_state_lock);
    if (_lock_state.active) {
      recorder::RecordingId locked = end_lock();
      logger().info("Lock recording STOPPED (hotkey press)");
      start_locked_run(d, locked);
      set_owner(*d, keycode, {});  // the run's, not this press's
      return;
    }
    bool locked_by_this_press = false;
    {
      std::lock_guard timers(d->_timer_lock);
      std::shared_ptr<ReleaseTimer> pending = std::exchange(d->_release_timer, nullptr);
      // A timer whose action has begun is no longer pending: its run will
      // stop the recording, so this press must not also lock it.
      if (pending && is_lock_capable(*d, keycode)) locked_by_this_press = cancel(*pending);
      // The lock goes on: what was sent at the release is not this
      // recording's any more.
      if (locked_by_this_press) {
        cancel_work_in_flight(*d);
        _lock_state.recording =
            d->wiring.current_recording ? d->wiring.current_recording() : recorder::NO_RECORDING;
        d->_pressed[keycode] = {_lock_state.recording, true};
      }
    }
    if (locked_by_this_press) {
      _lock_state.active = true;
      logger().info("Lock recording STARTED (double-tap)");
      d->wiring.play("lock", sound_on(d->config));
      console::status("Recording (locked)...", true);
      return;
    }
  }

  // No dispatcher lock is held from here on: the recorder takes its own.
  const recorder::RecordingId started = d->wiring.start_recording(config::sample_rate(d->config));
  set_owner(*d, keycode, {started, false});
  if (started != recorder::NO_RECORDING) {
    d->wiring.play("start", sound_on(d->config));
    console::status("Recording...", true);
    begin_stream(d, started);
    open_connection_ahead(d);
  } else if (!d->wiring.is_recording()) {
    d->wiring.play("error", sound_on(d->config));
    console::status("(mic unavailable)");
    if (d->wiring.alert_no_mic) d->wiring.spawn(d->wiring.alert_no_mic);
  }
}

void on_release(const std::shared_ptr<Dispatcher>& d, int keycode) {
  if (!d->hotkey_codes.count(keycode)) return;
  {
    std::lock_guard state(_lock_state_lock);
    if (_lock_state.active) return;
  }
  if (!is_lock_capable(*d, keycode)) {
    start_pipeline_run(d);
    return;
  }
  auto timer = std::make_shared<ReleaseTimer>();
  timer->deadline = Clock::now() + d->gap;
  // With `early_upload`, the transcription starts now on what was
  // recorded so far, while the recording goes on through the wait.
  std::shared_ptr<pipeline::EarlyTranscript> early;
  if (d->config.is_set("early_upload") && d->wiring.snapshot_recording) {
    early = std::make_shared<pipeline::EarlyTranscript>();
    // A stream under way ends here instead: what it sent is the early text.
    if (d->wiring.current_recording)
      early->set_stream(upload_stream::find(d->wiring.current_recording()));
  }
  {
    // Stored before its thread starts, so the slot never holds a timer
    // that has already fired. One that was there is replaced, not
    // cancelled: it still fires.
    std::lock_guard timers(d->_timer_lock);
    d->_release_timer = timer;
    if (early) {
      cancel_work_in_flight(*d);  // an earlier release's, replaced as its timer is
      d->_early = early;
    }
  }
  d->wiring.spawn([d, timer] { run_timer(d, timer); });
  if (early) d->wiring.spawn([d, early] { early->run(d->config, d->wiring); });
}

// The one way a recording ends without a run: the AltGr chord, and any
// other caller that must drop the recording of a press. It drops only the
// recording that the key's last press started or locked on, and only when
// no run has taken it yet: after a press that ended a lock (whose run has
// taken the recording) it drops nothing, and the run delivers.
void cancel_recording(const std::shared_ptr<Dispatcher>& d, int keycode) {
  if (!d->hotkey_codes.count(keycode)) return;
  PressOwner owner;
  {
    std::lock_guard state(_lock_state_lock);
    {
      std::lock_guard timers(d->_timer_lock);
      owner = std::exchange(d->_pressed[keycode], {});
    }
    // The lock this press set goes with its recording: no lock is left
    // standing over nothing.
    if (owner.locked && _lock_state.active && _lock_state.recording == owner.recording) end_lock();
  }
  if (owner.recording == recorder::NO_RECORDING || !d->wiring.cancel_recording ||
      !d->wiring.cancel_recording(owner.recording))
    return;
  {
    std::lock_guard timers(d->_timer_lock);
    if (auto pending = std::exchange(d->_release_timer, nullptr)) cancel(*pending);
    cancel_work_in_flight(*d);
  }
  logger().info("Recording cancelled");
  console::status("(cancelled)");
}

bool break_lock(const std::shared_ptr<Dispatcher>& d) {
  std::lock_guard state(_lock_state_lock);
  if (!_lock_state.active) return false;
  recorder::RecordingId locked = end_lock();
  logger().info("Lock recording STOPPED (any-key break)");
  start_locked_run(d, locked);
  return true;
}

}  // namespace

KeyHandlers _make_dispatch(config::Settings& config, std::set<int> hotkey_codes,
                           std::set<int> lock_codes, wiring::Wiring wiring, double gap) {
  auto d = std::make_shared<Dispatcher>(config, std::move(hotkey_codes), std::move(lock_codes),
                                        std::move(wiring), gap);
  KeyHandlers entries;
  entries.on_press = [d](int keycode) { on_press(d, keycode); };
  entries.on_release = [d](int keycode) { on_release(d, keycode); };
  entries.break_lock = [d] { return break_lock(d); };
  entries.cancel = [d](int keycode) { cancel_recording(d, keycode); };
  return entries;
}

bool is_recording_locked() {
  std::lock_guard state(_lock_state_lock);
  return _lock_state.active;
}

void reset_lock_state() {
  std::lock_guard state(_lock_state_lock);
  end_lock();
}

void _on_timeout(config::Settings& config, const wiring::Wiring& wiring, bool /*is_locked*/,
                 recorder::RecordingId recording) {
  auto turn = delivery::take_turn();
  reset_lock_state();
  pipeline::_stop_and_transcribe(config, wiring, nullptr, std::move(turn), recording);
}

std::function<void(bool, recorder::RecordingId)> timeout_callback(config::Settings& config,
                                                                  wiring::Wiring wiring) {
  return [&config, wiring = std::move(wiring)](bool is_locked, recorder::RecordingId recording) {
    _on_timeout(config, wiring, is_locked, recording);
  };
}

}  // namespace sayvel::dispatcher
