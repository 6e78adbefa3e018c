// What a dictation costs beyond its mandated waits: from the hotkey's
// release (or the release timer firing) to the paste call, for a 10 s
// recording at 48 kHz through the real recorder (fake audio device), the
// real transcription and clean-up clients (libcurl) and a loopback service
// that answers at once. Prints the median and worst times per stage.
//
// The loopback service is a few lines of sockets rather than the test
// servers' library, so that the figure holds no third-party server time;
// its answers are the test servers' (support/http_replies.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/recorder.h"
#include "core/dictation/dispatcher.h"
#include "core/dictation/pipeline.h"
#include "core/dictation/wiring.h"
#include "core/services/http.h"
#include "fake/fake_audio.h"
#include "support/http_replies.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace sayvel;

// ---- an HTTP/1.1 service on 127.0.0.1 that answers every request at once ----

// An answer with its status line and headers.
std::string whole_answer(const std::string& body) {
  // Status line, headers and body are joined into one string here, so that answering a request
  // later takes a single write of ready bytes.
  const testing::Reply reply = testing::answer(200, body);
  return testing::reply_head(reply) + reply.body;
}

// The two answers, made before the run so that it writes no JSON.
const std::string TRANSCRIPTION_ANSWER =
    whole_answer(testing::transcription_body("send the report by friday please"));
// Both answers are built before main starts and are const, so the connection threads read them at
// the same time without a lock.
const std::string COMPLETION_ANSWER =
    whole_answer(testing::completion_body("Send the report by Friday, please."));

// A listener thread accepts connections and gives each its own thread, which answers request after
// request until the peer closes or a socket call fails. The detached accept thread reads listener_
// through this, so the object must outlive the client's traffic; main keeps it until the process
// ends.
class InstantService {
 public:
  InstantService() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The braces zero sin_port, which lets the kernel choose a free port. The real number is known
    // only after bind, which is why getsockname reads it back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0) {
      std::perror("loopback service");
      std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The socket is already listening at this point, so a client that connects before the thread
    // first runs waits in the backlog rather than being refused.
    std::thread([this] { accept_loop(); }).detach();
  }
  int port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      // A thread for each connection lets a kept-alive one sit idle in read without holding up the
      // next accept.
      std::thread([fd] { serve(fd); }).detach();
    }
  }

  static void serve(int fd) {
    std::string in;
    char buf[65536];
    for (;;) {
      std::size_t head_end;
      // The buffer is searched before any read, because bytes left from the previous round may
      // already hold the next request's head. A head split over several reads is gathered until
      // its blank line shows up.
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return close_quietly(fd);
        in.append(buf, static_cast<std::size_t>(n));
      }
      std::string head = in.substr(0, head_end);
      // Stays 0 when neither spelling of the header is found, and then the request ends at its
      // blank line.
      std::size_t length = 0;
      for (const char* name : {"Content-Length: ", "content-length: "})
        if (auto at = head.find(name); at != std::string::npos)
          length = std::strtoul(head.c_str() + at + std::strlen(name), nullptr, 10);
      // Waits for the whole body before answering, so the upload is part of the measured time.
      // With a head of 200 bytes and a length of 320044, the loop reads until the buffer holds 200
      // + 4 + 320044 = 320248 bytes.
      while (in.size() < head_end + 4 + length) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return close_quietly(fd);
        in.append(buf, static_cast<std::size_t>(n));
      }
      // The head alone decides the answer: any request whose head lacks the chat path gets the
      // transcription.
      const bool chat = head.find("/chat/completions") != std::string::npos;
      const std::string& out = chat ? COMPLETION_ANSWER : TRANSCRIPTION_ANSWER;
      if (::write(fd, out.data(), out.size()) < 0) return close_quietly(fd);
      // Removes just the request that was answered; bytes of a following one stay at the front for
      // the next round.
      in.erase(0, head_end + 4 + length);
    }
  }
  static void close_quietly(int fd) { ::close(fd); }

  int listener_ = -1;
  int port_ = 0;
};

// All four are milliseconds. The stages need not add up to release_to_paste, which also holds the
// work between them and the start of the run.
struct Sample {
  double release_to_paste;
  double stop;
  double transcribe;
  double cleanup;
};

// The paste call ends the measured span; the rest of the run is not timed.
struct PasteSignal {
  // Guards pasted and at: the paste call sets them on the run's thread while the measuring thread
  // waits.
  std::mutex mutex;
  std::condition_variable cv;
  bool pasted = false;
  Clock::time_point at;
};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; with an
// even count it gives the upper of the middle two, so for 20 values the eleventh smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double worst(const std::vector<double>& v) {
  return *std::max_element(v.begin(), v.end());
}

// Drives the dispatcher through press, audio, release and paste, one dictation at a time, and
// gathers a Sample from each. The wrapped functions write to locals of this function by reference,
// so each round waits for its tasks to end before going on. Iterations must be at least 2, since
// the first sample is dropped and median needs one.
std::vector<Sample> measure(bool with_gap, int iterations) {
  config::Settings settings(config::Json{{"sample_rate", 16000},
                                         {"min_duration", 0.4},
                                         {"sound_on", true},
                                         {"groq_api_key", "gsk_bench"},
                                         {"custom_words", {"Friday"}},
                                         {"language", "en"},
                                         {"custom_prompt_enabled", false},
                                         {"remote_url", ""}});
  PasteSignal signal;
  Sample current{};
  auto timed = [](double& into, auto&& call) {
    auto start = Clock::now();
    auto result = call();
    into = ms(Clock::now() - start);
    return result;
  };

  wiring::Wiring w = wiring::default_wiring();
  // The real functions are saved before their slots in w are replaced; the wrappers call these
  // copies.
  auto real_stop = w.stop_recording;
  auto real_transcribe = w.transcribe;
  auto real_cleanup = w.cleanup;
  w.stop_recording = [&](int rate, double min, recorder::RecordingId id) {
    return timed(current.stop, [&] { return real_stop(rate, min, id); });
  };
  w.transcribe = [&](const std::string& wav, const services::Endpoint& service,
                     const std::string& lang, const std::string& prompt) {
    return timed(current.transcribe, [&] { return real_transcribe(wav, service, lang, prompt); });
  };
  w.cleanup = [&](const std::string& text, const services::Endpoint& service,
                  const std::string& prompt) {
    return timed(current.cleanup, [&] { return real_cleanup(text, service, prompt); });
  };
  w.play = [](const std::string&, bool) {};
  w.is_remote_desktop_focused = [] { return false; };
  // Takes the time on entry and delivers nothing, so the span ends where a real paste would begin.
  w.paste = [&](const std::string&, bool) {
    std::lock_guard lock(signal.mutex);
    signal.at = Clock::now();
    signal.pasted = true;
    signal.cv.notify_all();
  };
  std::atomic<int> runs_done{0};
  auto spawn = w.spawn;
  // The saved spawn is captured by value because w.spawn itself is being replaced. The count rises
  // only after a task returns, which tells the loop below that the task has finished with the
  // shared locals.
  w.spawn = [spawn, &runs_done](std::function<void()> task) {
    spawn([task, &runs_done] {
      task();
      ++runs_done;
    });
  };

  const int KEY = 0xA5;
  auto entries = dispatcher::_make_dispatch(settings, {KEY},
                                            with_gap ? std::set<int>{KEY} : std::set<int>{}, w);
  const std::vector<float> buffer(1024, 0.1f);
  // 480000 / 1024 rounds down to 468, and the extra buffer makes 469, or 480256 samples: just over
  // 10 s.
  const int buffers = 48000 * 10 / 1024 + 1;

  std::vector<Sample> samples;
  for (int i = 0; i < iterations; ++i) {
    entries.on_press(KEY);
    // The buffers are handed over back to back, so ten seconds of audio do not take ten seconds to
    // record; the fake device's time is then moved on by the same length.
    for (int b = 0; b < buffers; ++b) fake_audio::invoke_callback(buffer.data(), buffer.size());
    fake_audio::advance(10.0);
    {
      // Cleared before the release, or the flag left from the previous round would end the wait at
      // once.
      std::lock_guard lock(signal.mutex);
      signal.pasted = false;
    }
    // Read before the release, so that a task ending very quickly is still counted as new.
    int before = runs_done.load();
    // Taken before on_release, so the handler's own time is inside the figure.
    auto released = Clock::now();
    entries.on_release(KEY);
    {
      std::unique_lock lock(signal.mutex);
      signal.cv.wait(lock, [&] { return signal.pasted; });
    }
    // Wait for the run (and the timer thread) to end before the next press.
    while (runs_done.load() < before + (with_gap ? 2 : 1)) std::this_thread::yield();
    // The stage times were written on other threads; seeing the raised runs_done makes them
    // visible here. With the lock on, the deliberate wait is taken off: with a gap of 0.4 s, a
    // paste 412 ms after the release counts as 12 ms.
    current.release_to_paste =
        ms(signal.at - released) - (with_gap ? dispatcher::DOUBLE_TAP_GAP * 1000.0 : 0.0);
    if (i > 0) samples.push_back(current);  // the first run opens the kept connection
  }
  return samples;
}

void report(const char* title, const std::vector<Sample>& s) {
  // Collects one field of every sample, chosen by member pointer, so the same code serves all four
  // rows.
  auto column = [&](double Sample::*field) {
    std::vector<double> v;
    for (auto& x : s) v.push_back(x.*field);
    return v;
  };
  std::printf("%s (%zu runs)\n", title, s.size());
  std::printf("  %-38s median %7.2f ms   worst %7.2f ms\n", "added time, release to paste call",
              median(column(&Sample::release_to_paste)), worst(column(&Sample::release_to_paste)));
  std::printf("  %-38s median %7.2f ms   worst %7.2f ms\n", "  stop: resample 10 s 48k->16k, WAV",
              median(column(&Sample::stop)), worst(column(&Sample::stop)));
  std::printf("  %-38s median %7.2f ms   worst %7.2f ms\n", "  transcription request (320 KB)",
              median(column(&Sample::transcribe)), worst(column(&Sample::transcribe)));
  std::printf("  %-38s median %7.2f ms   worst %7.2f ms\n", "  clean-up request",
              median(column(&Sample::cleanup)), worst(column(&Sample::cleanup)));
}

}  // namespace

int main() {
  // Comes first because the base URL needs its port, and the variable has to be set before any
  // dictation runs.
  InstantService service;
  std::string base = "http://127.0.0.1:" + std::to_string(service.port());
  ::setenv("GROQ_BASE_URL", base.c_str(), 1);
  http::init();
  fake_audio::install();

  // 21 iterations leave 20 samples; the locked run below, which sits through the gap each time,
  // leaves 10.
  report("push-to-talk, double-tap lock off", measure(false, 21));
  report("push-to-talk, lock on (0.4 s gap subtracted)", measure(true, 11));
  return 0;
}
