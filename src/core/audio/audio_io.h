// The seam over the audio library. The recorder and the cue player talk to
// the library only through this header: the default input device and its
// rate, a callback capture stream, the buffer status flags and the
// library's error texts. One implementation is registered per process: the
// product registers the PortAudio one (src/io/audio_io_portaudio.h,
// `use_portaudio()`), tests register the fake (src/fake/fake_audio.h).
// Until one is registered every operation fails with "No audio back-end".
//
// The module also owns the library's lifecycle for the whole process. The
// library is initialised lazily, by the first Lease, and stays initialised
// until a refresh terminates and re-initialises it. Every open stream
// (capture or playback) holds a Lease; `refresh()` waits until no Lease is
// held, so it never pulls the library out from under a stream that is
// still running (a cue that is still playing delays a refresh, it is never
// cut off). A Lease may be released on another thread than the one that
// took it (a capture stream opened by the keyboard thread is closed by a
// pipeline thread).
//
// Threads: every function may be called from any thread. Lease() blocks
// while a refresh is running; refresh() blocks until every Lease is gone.
// A thread that holds a Lease must therefore never wait for a refresh.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace sayvel::audio_io {

// A failure reported by the audio library, carrying the library's text.
class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Buffer status flags (the values PortAudio uses).
constexpr unsigned INPUT_UNDERFLOW = 0x01;
constexpr unsigned INPUT_OVERFLOW = 0x02;
constexpr unsigned OUTPUT_UNDERFLOW = 0x04;
constexpr unsigned OUTPUT_OVERFLOW = 0x08;
constexpr unsigned PRIMING_OUTPUT = 0x10;

// The names of the set flags, joined by ", " ("input overflow"); unknown
// bits are named by their hexadecimal value.
std::string status_text(unsigned flags);

// The capture stream's fixed shape.
constexpr int CHANNELS = 1;
constexpr std::size_t FRAMES_PER_BUFFER = 1024;

// Called on the library's audio thread once per buffer with `frames` mono
// float samples and the buffer's status flags. It must not block on
// anything that a thread stopping the stream might hold: stopping waits
// for a running callback to return.
using InputCallback =
    std::function<void(const float* samples, std::size_t frames, unsigned status)>;

// An open stream of a back-end. Every call may throw AudioError.
class BackendStream {
 public:
  virtual ~BackendStream() = default;
  virtual void start() = 0;
  // Waits for a running callback to return; no callback runs afterwards.
  virtual void stop() = 0;
  // Releases the stream; called once, last. The destructor does nothing
  // more once close() was called (even when it threw).
  virtual void close() = 0;
};

// What an implementation provides. Every call may throw AudioError; the
// lifecycle functions below serialise initialize()/terminate() against the
// others, so an implementation needs no locking of its own for them.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void initialize() = 0;
  virtual void terminate() = 0;
  // The default input device's default sample rate, or nothing when there
  // is no default input device.
  virtual std::optional<double> default_input_rate() = 0;
  // Opens (does not start) a capture stream on the default input device:
  // CHANNELS channels, 32-bit float samples, FRAMES_PER_BUFFER frames per
  // buffer, at `sample_rate`.
  virtual std::unique_ptr<BackendStream> open_input(double sample_rate, InputCallback callback) = 0;
};

// Registers the implementation (not owned; it must outlive its use).
// nullptr goes back to "no back-end". Meant for start-up and tests, not
// while streams are open.
void set_backend(Backend* backend);

// Holds the library initialised (initialising it first when needed).
// Throws AudioError when initialisation fails or no back-end is set.
class Lease {
 public:
  Lease();
  ~Lease();
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

 private:
  bool held_ = false;
};

// Terminates and re-initialises the library so that the device list is
// enumerated afresh. Waits until no Lease is held. When the termination
// fails, initialisation is not attempted; after any failure the next Lease
// initialises again. Throws AudioError with the library's text on failure.
void refresh();

// The default input device's default sample rate; nothing when there is
// none. Throws AudioError.
std::optional<double> default_input_rate();

// A capture stream together with the Lease that keeps the library alive
// under it. Closes the stream (ignoring failures) if it was not closed.
class InputStream {
 public:
  InputStream(std::unique_ptr<BackendStream> stream, Lease lease);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  void start();
  void stop();
  // Closes the stream and lets go of the Lease, even when it throws.
  void close();

 private:
  std::unique_ptr<BackendStream> stream_;
  std::optional<Lease> lease_;
};

// Opens a capture stream on the default input device (see
// Backend::open_input). Throws AudioError.
std::unique_ptr<InputStream> open_input_stream(double sample_rate, InputCallback callback);

// True when the audio back-end can be loaded and reports a default input
// device. Never throws; used by the start-up banner.
bool probe_default_input();

}  // namespace sayvel::audio_io
