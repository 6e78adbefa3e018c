// Release to paste call over a slow link: whole dictations through the real
// dispatcher, recorder (fake audio device, speech from espeak-ng), clients
// and libcurl, against an HTTPS service on loopback (TLS 1.3; 150 ms to
// transcribe, 200 ms to clean up) behind a link proxy of our own (40 ms each
// way, a 5 or 1 Mbit/s uplink, a round trip before a new connection's first
// byte as TCP's handshake costs). The double-tap lock is on, so each figure
// holds the 0.4 s wait. Printed per upload format, with early_upload off and
// on, and "before": a new connection for every transcription and none
// opened ahead, as the client used to do:
//   - release to paste call, the median of REPS dictations, the first of a
//     cold process included;
//   - the limit for that upload: 0.4 s, two round trips (the clean-up waits
//     for the transcript), the servers' 350 ms and the upload's bytes at the
//     link's rate; and the figure over it;
//   - connections and TLS handshakes the service saw between the release and
//     the transcription request, and per dictation.
//
// BENCH_NETWORK_HOLDS (default "3 15 59") and BENCH_NETWORK_REPS (3) cut it
// short. Only 127.0.0.1 is ever connected to.
//
// `bench_network --serve` runs only the service and two links to it, for
// the whole program's benchmark (bench_program.py): it prints "CERT
// <file>" (the certificate to trust), "LINK <Mbit/s> <port>" for a 5 and
// a 1 Mbit/s uplink, then "READY", and a line "REQUEST <path> <bytes>"
// for every request the service answers, until its standard input closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/resample.h"
#include "core/audio/wav.h"
#include "core/dictation/dispatcher.h"
#include "core/dictation/pipeline.h"
#include "core/dictation/wiring.h"
#include "core/services/http.h"
#include "core/services/stt_groq.h"
#include "fake/fake_audio.h"
#include "io/encoders.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace sayvel;
using namespace std::chrono_literals;

// Used in three places: the delay of each chunk in either direction, the extra round trip before a
// new connection's first byte, and the limit printed by main. A change here moves the measured and
// the expected times together.
constexpr auto ONE_WAY = 40ms;
// main's limit holds the sum of this and CLEANUP_TIME as the plain number 350, so a change to
// either needs the same change there.
constexpr auto TRANSCRIBE_TIME = 150ms;
constexpr auto CLEANUP_TIME = 200ms;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Binds to port 0, which makes the system choose a free port, and reads the choice back with
// getsockname. Several listeners can so exist at once: the service and a new proxy for every call
// of dictate.
int listen_loopback(int& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  port = ntohs(addr.sin_port);
  return s;
}

// Without this, Nagle's algorithm may hold a small write back until earlier data is acknowledged,
// a delay that belongs to neither the modelled link nor the service's fixed times.
void no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// ---- what the service saw ----
struct Event {
  // A connection leaves `accepted` first, then one of the two handshake kinds if TLS succeeds,
  // then one `request` for each request read in full. Only `request` fills path and bytes.
  enum Kind { accepted, full_handshake, resumed_handshake, request } kind;
  Clock::time_point at;
  std::string path;
  std::size_t bytes = 0;
};

class Events {
 public:
  void add(Event e) {
    std::lock_guard lock(mutex_);
    if (on_add) on_add(e);
    events_.push_back(std::move(e));
    changed_.notify_all();
  }
  // Called for each event as it comes, under the events' lock (--serve).
  std::function<void(const Event&)> on_add;
  std::vector<Event> since(Clock::time_point t) {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.at >= t) out.push_back(e);
    return out;
  }
  // Waits until a request for `path` has come since `t`; false after `guard`.
  bool wait_request(const std::string& path, Clock::time_point t, Clock::duration guard) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, guard, [&] {
      for (const auto& e : events_)
        if (e.kind == Event::request && e.at >= t && e.path.find(path) != std::string::npos)
          return true;
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// ---- the HTTPS service ----
class TlsService {
 public:
  // The port is bound and listening before the accept thread starts, so port() is valid and
  // clients can connect as soon as the constructor returns. The threads are detached and use this
  // object and `events`, so both have to outlive the connections.
  TlsService(const std::string& cert, const std::string& key, Events& events) : events_(events) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    if (SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      std::fprintf(stderr, "service: certificate not loaded\n");
      std::exit(1);
    }
    listener_ = listen_loopback(port_);
    std::thread([this] { accept_loop(); }).detach();
  }
  int port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      // Logged before any TLS work, so the time is that of the connection itself and a handshake
      // that later fails still counts as a connection.
      events_.add({Event::accepted, Clock::now(), "", 0});
      std::thread([this, fd] { serve(fd); }).detach();
    }
  }

  // Runs on a thread of its own for each connection, so a request that sleeps here does not hold
  // up another connection. SSL_free does not close the descriptor set with SSL_set_fd, which is
  // why close follows it.
  void serve(int fd) {
    no_delay(fd);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      events_.add({SSL_session_reused(ssl) ? Event::resumed_handshake : Event::full_handshake,
                   Clock::now(), "", 0});
      exchange(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  void exchange(SSL* ssl) {
    std::string in;
    char buffer[65536];
    auto fill = [&](std::size_t n) {
      while (in.size() < n) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) return false;
        in.append(buffer, std::size_t(got));
      }
      return true;
    };
    for (;;) {
      std::size_t head_end;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos)
        if (!fill(in.size() + 1)) return;
      const std::string head = in.substr(0, head_end);
      std::string lower = head;
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      const std::string path =
          head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
      if (lower.find("\r\nexpect: 100-continue") != std::string::npos) {
        const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        if (SSL_write(ssl, go_on.data(), int(go_on.size())) <= 0) return;
      }
      std::size_t length = 0;
      if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
        // A body sent as it is made (a streamed upload): chunk by chunk,
        // up to the empty one and the blank line after it.
        std::size_t at = head_end + 4;
        for (;;) {
          std::size_t line_end;
          while ((line_end = in.find("\r\n", at)) == std::string::npos)
            if (!fill(in.size() + 1)) return;
          const std::size_t size = std::strtoul(in.c_str() + at, nullptr, 16);
          if (size == 0) {
            std::size_t end;
            while ((end = in.find("\r\n\r\n", line_end)) == std::string::npos)
              if (!fill(in.size() + 1)) return;
            in.erase(0, end + 4);
            break;
          }
          if (!fill(line_end + 2 + size + 2)) return;
          length += size;
          at = line_end + 2 + size + 2;
        }
      } else {
        if (auto at = lower.find("\r\ncontent-length: "); at != std::string::npos)
          length = std::strtoul(lower.c_str() + at + 18, nullptr, 10);
        if (!fill(head_end + 4 + length)) return;
        in.erase(0, head_end + 4 + length);
      }
      events_.add({Event::request, Clock::now(), path, length});
      std::string body = R"({"object":"list","data":[]})";
      if (path.find("/audio/transcriptions") != std::string::npos) {
        std::this_thread::sleep_for(TRANSCRIBE_TIME);
        body = R"({"text":"send the report by friday please"})";
      } else if (path.find("/chat/completions") != std::string::npos) {
        std::this_thread::sleep_for(CLEANUP_TIME);
        body =
            R"({"choices":[{"message":{"role":"assistant","content":"Send the report by Friday, please."}}]})";
      }
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      if (SSL_write(ssl, reply.data(), int(reply.size())) <= 0) return;
    }
  }

  Events& events_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
};

// ---- the link: delay both ways, a rate limit up, a round trip to connect ----
class LinkProxy {
 public:
  // The rate is given in bits and kept in bytes: 5 Mbit/s becomes 625 000 bytes per second.
  LinkProxy(int target_port, double uplink_bits_per_second)
      : target_(target_port), up_rate_(uplink_bits_per_second / 8.0) {
    listener_ = listen_loopback(port_);
    std::thread([this] { accept_loop(); }).detach();
  }
  int port() const { return port_; }

 private:
  struct Chunk {
    std::string bytes;  // empty: the end
    Clock::time_point due;
  };
  // One direction: a reader queues what arrives with the time it reaches
  // the far end, a writer hands it on then.
  struct Direction {
    std::mutex mutex;
    std::condition_variable ready;
    // The queue has no limit, so the reader takes bytes as fast as the sender gives them, and the
    // link's slowness shows only in the due times.
    std::deque<Chunk> chunks;
  };

  void accept_loop() {
    for (;;) {
      // Each client connection gets exactly one connection to the service, opened at once. The
      // service's `accepted` events therefore count the client's own connections, and their times
      // are close to the moment the client connected.
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<unsigned short>(target_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      no_delay(client);
      no_delay(server);
      // The four threads of the two pumps share this array, and its deleter closes both sockets
      // when the last of them ends. Closing sooner could free a descriptor number for a new
      // connection while another thread still used the old one.
      auto fds = std::shared_ptr<int[]>(new int[2]{client, server}, [](int* f) {
        ::close(f[0]);
        ::close(f[1]);
        delete[] f;
      });
      // The handshake's round trip comes before the first byte goes up.
      pump(fds, client, server, up_rate_, 2 * ONE_WAY);
      // The way down has the delay only: a rate of 0 skips the sending time, and the round trip
      // for connecting is already charged on the way up.
      pump(fds, server, client, 0.0, 0ms);
    }
  }

  // Models one direction with two threads. At 625 000 bytes per second a chunk of 4096 takes 6.6
  // ms, so two chunks read together at time 0 on an idle link are due at 46.6 and 53.1 ms. With 80
  // ms of first_extra the first is due at 126.6 ms, and the second follows right behind it, since
  // the writer keeps the queue's order.
  static void pump(std::shared_ptr<int[]> fds, int from, int to, double bytes_per_second,
                   Clock::duration first_extra) {
    auto d = std::make_shared<Direction>();
    std::thread([d, fds, from, bytes_per_second, first_extra] {
      char buffer[4096];
      Clock::time_point busy_until = Clock::now();
      bool first = true;
      for (;;) {
        const auto got = ::read(from, buffer, sizeof buffer);
        const auto now = Clock::now();
        Chunk c;
        if (got > 0) c.bytes.assign(buffer, std::size_t(got));
        // A chunk starts when it arrives if the link is idle, or after the chunk before it if the
        // link is still busy.
        Clock::time_point start = std::max(now, busy_until);
        if (bytes_per_second > 0 && got > 0)
          start += std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(double(got) / bytes_per_second));
        // The one-way delay is left out here: the link can carry the next chunk while this one is
        // still travelling. Adding it would cut the rate far below the one asked for.
        busy_until = start;
        c.due = start + ONE_WAY + (first ? first_extra : 0ms);
        first = false;
        {
          std::lock_guard lock(d->mutex);
          d->chunks.push_back(std::move(c));
        }
        d->ready.notify_all();
        // The end, or an error, was queued above as an empty chunk, so the far side sees the close
        // after all data before it and after the same delay.
        if (got <= 0) return;
      }
    }).detach();
    std::thread([d, fds, to] {
      for (;;) {
        Chunk c;
        {
          std::unique_lock lock(d->mutex);
          d->ready.wait(lock, [&] { return !d->chunks.empty(); });
          c = std::move(d->chunks.front());
          d->chunks.pop_front();
        }
        // Sleeps with the lock released. Otherwise the reader would be stuck behind the writer,
        // and the arrival times it stamps would be too late.
        std::this_thread::sleep_until(c.due);
        // Only the sending half is shut, so an answer still on its way in the other direction can
        // finish.
        if (c.bytes.empty()) {
          ::shutdown(to, SHUT_WR);
          return;
        }
        std::size_t sent = 0;
        while (sent < c.bytes.size()) {
          // send may take only part of the chunk, hence the loop. MSG_NOSIGNAL turns a write to a
          // closed peer into an error that ends this thread, where SIGPIPE would end the whole
          // program.
          const auto n = ::send(to, c.bytes.data() + sent, c.bytes.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += std::size_t(n);
        }
      }
    }).detach();
  }

  int target_;
  double up_rate_;  // bytes per second; 0: no limit
  int listener_ = -1;
  int port_ = 0;
};

// ---- speech for the fake microphone, at 48 kHz ----
std::vector<float> speech_at_48k() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/sayvel_bench_XXXXXX";
  std::vector<float> out;
  if (::mkdtemp(dir)) {
    const std::string file = std::string(dir) + "/speech.wav";
    const std::string command =
        "espeak-ng -s 150 -w '" + file +
        "' 'Send the report by Friday please, and copy the whole team on it. "
        "The numbers for the third quarter are in the shared folder.' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      if (auto pcm = wav::parse(bytes)) {
        std::vector<float> x(pcm->samples.size());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = pcm->samples[i] / 32768.0f;
        // Dividing by the common divisor gives the smallest up and down factors: a file at 22 050
        // Hz has a divisor of 150 and is resampled by 320 / 147.
        const int g = std::gcd(48000, pcm->sample_rate);
        out = resample::resample_poly(x, 48000 / g, pcm->sample_rate / g);
      }
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  }
  if (out.empty()) {
    // No espeak-ng: a voiced sound under a syllable-rate envelope.
    out.resize(48000 * 4);
    // Six harmonics of 130 Hz with falling strength, swelling four times a second. The harmonics
    // sum to 2.45 at most, so with the factor 0.2 a sample stays below 0.5 and cannot clip.
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double t = double(i) / 48000;
      double x = 0;
      for (int h = 1; h <= 6; ++h) x += std::sin(2 * 3.14159265 * 130 * h * t) / h;
      out[i] = float(0.2 * x * (0.5 + 0.5 * std::sin(2 * 3.14159265 * 4 * t)));
    }
  }
  return out;
}

// ---- the dictations ----
struct Config {
  const char* name;
  bool before;  // a new connection for each transcription, none opened ahead
  const char* format;
  bool early;
};

// One dictation's figures; main combines those of all repetitions into one row. The time is in
// milliseconds, and upload_bytes is the body of the first transcription request after the release.
struct Result {
  double release_to_paste;
  std::size_t upload_bytes;
  int set_ups_after_release;  // connections made between the release and the request
  int connections;            // per dictation
  int full_handshakes;
  int resumed_handshakes;
};

// Passes the time of the paste call from the thread that makes it to dictate, which waits on cv.
// `pasted` and `at` are set together under the mutex.
struct PasteSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool pasted = false;
  Clock::time_point at;
};

// The transcription as the client made it before: the same request on a
// new connection every time.
std::string transcribe_on_a_new_connection(const std::string& wav,
                                           const services::Endpoint& service,
                                           const std::string& language, const std::string& prompt) {
  http::Request request;
  request.url = service.url;
  request.headers = {{"Authorization", "Bearer " + service.api_key}};
  request.parts = {{"model", service.model, "", ""},
                   {"language", language, "", ""},
                   {"response_format", "json", "", ""}};
  if (!prompt.empty()) request.parts.push_back({"prompt", prompt, "", ""});
  request.parts.push_back({"file", wav, "audio.wav", "audio/wav"});
  request.timeouts = stt_groq::STT_TIMEOUTS;
  const http::Response response = http::send(request);
  if (response.status >= 400) throw stt_groq::HttpStatusError(response.status);
  // The answer's body is not parsed. This is the text the service sends, so the clean-up request
  // gets the same input as in the other builds.
  return "send the report by friday please";
}

std::vector<Result> dictate(const Config& c, double hold, int reps, int service_port,
                            double uplink_bits, Events& events, const std::vector<float>& speech) {
  // A proxy of its own: a new address, so the process's kept connections
  // start cold, as at the program's start.
  LinkProxy proxy(service_port, uplink_bits);
  const std::string base = "https://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("GROQ_BASE_URL", base.c_str(), 1);
  config::Settings settings(config::Json{{"sample_rate", 16000},
                                         {"min_duration", 0.4},
                                         {"sound_on", false},
                                         {"groq_api_key", "gsk_bench"},
                                         {"custom_words", config::Json::array()},
                                         {"language", "en"},
                                         {"custom_prompt_enabled", false},
                                         {"remote_url", ""},
                                         {"upload_format", c.format},
                                         {"early_upload", c.early}});
  PasteSignal signal;
  wiring::Wiring w = wiring::default_wiring();
  w.play = [](const std::string&, bool) {};
  w.is_remote_desktop_focused = [] { return false; };
  w.record_history = nullptr;
  w.keep_audio = nullptr;
  w.drop_audio = nullptr;
  if (c.before) {
    w.preconnect = nullptr;
    w.transcribe = transcribe_on_a_new_connection;
  }
  w.paste = [&](const std::string&, bool) {
    std::lock_guard lock(signal.mutex);
    signal.at = Clock::now();
    signal.pasted = true;
    signal.cv.notify_all();
    return delivery::PasteResult{};
  };
  std::atomic<int> running{0};
  auto spawn = w.spawn;
  w.spawn = [spawn, &running](std::function<void()> task) {
    ++running;
    spawn([task, &running] {
      task();
      --running;
    });
  };
  const int KEY = 0xA5;
  auto entries = dispatcher::_make_dispatch(settings, {KEY}, {KEY}, w);

  std::vector<Result> results;
  const std::size_t frames = 1024;
  const std::size_t total = std::size_t(hold * 48000);
  for (int i = 0; i < reps; ++i) {
    const auto pressed = Clock::now();
    entries.on_press(KEY);
    for (std::size_t at = 0; at < total; at += frames) {
      const std::size_t from = at % (speech.size() - frames);
      fake_audio::invoke_callback(speech.data() + from, frames);
    }
    fake_audio::advance(hold);
    // The hold itself is not spent: the press's connection, when one is
    // opened, is given the time it has in a real hold.
    if (!c.before) events.wait_request("/models", pressed, 2s);
    std::this_thread::sleep_for(300ms);
    {
      std::lock_guard lock(signal.mutex);
      signal.pasted = false;
    }
    const auto released = Clock::now();
    entries.on_release(KEY);
    {
      std::unique_lock lock(signal.mutex);
      signal.cv.wait_for(lock, 120s, [&] { return signal.pasted; });
    }
    while (running.load() > 0) std::this_thread::sleep_for(5ms);

    Result r{ms(signal.at - released), 0, 0, 0, 0, 0};
    Clock::time_point stt_at{};
    for (const auto& e : events.since(released))
      if (e.kind == Event::request && e.path.find("/audio/transcriptions") != std::string::npos &&
          stt_at == Clock::time_point{}) {
        stt_at = e.at;
        r.upload_bytes = e.bytes;
      }
    for (const auto& e : events.since(pressed)) {
      if (e.kind == Event::accepted) {
        ++r.connections;
        if (e.at >= released && e.at <= stt_at) ++r.set_ups_after_release;
      }
      r.full_handshakes += e.kind == Event::full_handshake;
      r.resumed_handshakes += e.kind == Event::resumed_handshake;
    }
    results.push_back(r);
  }
  return results;
}

// Sorts its own copy and needs at least one value. With three values it takes the middle one, with
// an even number the upper of the two in the middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A certificate for 127.0.0.1 in a new folder `dir`, trusted through
// SSL_CERT_FILE alone.
bool make_certificate(const std::string& dir, std::string& cert, std::string& key) {
  cert = dir + "/cert.pem";
  key = dir + "/key.pem";
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "bench_network: the openssl tool could not make a certificate\n");
    return false;
  }
  return true;
}

int serve() {
  char dir[] = "/tmp/sayvel_bench_tls_XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  std::string cert, key;
  if (!make_certificate(dir, cert, key)) return 1;
  std::mutex out;
  Events events;
  events.on_add = [&](const Event& e) {
    if (e.kind != Event::request) return;
    std::lock_guard lock(out);
    std::printf("REQUEST %s %zu\n", e.path.c_str(), e.bytes);
    std::fflush(stdout);
  };
  TlsService service(cert, key, events);
  LinkProxy fast(service.port(), 5e6), slow(service.port(), 1e6);
  {
    std::lock_guard lock(out);
    std::printf("CERT %s\nLINK 5 %d\nLINK 1 %d\nREADY\n", cert.c_str(), fast.port(), slow.port());
    std::fflush(stdout);
  }
  for (std::string line; std::getline(std::cin, line);) {
  }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  std::_Exit(0);  // the service's and the links' threads are still at work
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve") return serve();

  std::vector<double> holds;
  {
    const char* text = std::getenv("BENCH_NETWORK_HOLDS");
    std::istringstream in(text ? text : "3 15 59");
    for (double h; in >> h;) holds.push_back(h);
  }
  const char* reps_text = std::getenv("BENCH_NETWORK_REPS");
  const int reps = reps_text ? std::max(1, std::atoi(reps_text)) : 3;

  // A certificate for 127.0.0.1, trusted through SSL_CERT_FILE alone.
  char dir[] = "/tmp/sayvel_bench_tls_XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  std::string cert, key;
  if (!make_certificate(dir, cert, key)) return 1;
  ::unsetenv("CURL_CA_BUNDLE");
  ::unsetenv("SSL_CERT_DIR");
  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);

  // Only the table is printed: the program's status lines go nowhere.
  FILE* table = ::fdopen(::dup(STDOUT_FILENO), "w");
  if (!table || !std::freopen("/dev/null", "w", stdout)) return 1;
  http::init();
  encoder::use_codec_libraries();
  fake_audio::install();
  const std::vector<float> speech = speech_at_48k();
  Events events;
  TlsService service(cert, key, events);

  const Config configs[] = {
      {"before", true, "wav", false},  {"after", false, "wav", false},
      {"after", false, "flac", false}, {"after", false, "opus", false},
      {"after", false, "wav", true},   {"after", false, "flac", true},
      {"after", false, "opus", true},
  };
  std::fprintf(
      table,
      "release -> paste call, median of %d dictations (the first of a cold process included);\n"
      "link: %d ms each way, uplink as given; service: %d ms transcription, %d ms clean-up;\n"
      "limit = 400 ms + 2 round trips + 350 ms + the upload at the uplink's rate\n\n",
      reps, int(ONE_WAY.count()), int(TRANSCRIBE_TIME.count()), int(CLEANUP_TIME.count()));
  std::fprintf(table,
               "| link | hold | build | upload_format | early_upload | upload | release -> paste | "
               "limit | x limit | set-ups after release | connections / dictation | TLS handshakes "
               "full / resumed |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const double mbit : {5.0, 1.0}) {
    for (const double hold : holds) {
      for (const Config& c : configs) {
        const auto results = dictate(c, hold, reps, service.port(), mbit * 1e6, events, speech);
        std::vector<double> times;
        int set_ups = 0, connections = 0, full = 0, resumed = 0;
        std::size_t bytes = 0;
        for (const auto& r : results) {
          times.push_back(r.release_to_paste);
          set_ups = std::max(set_ups, r.set_ups_after_release);
          connections += r.connections;
          full += r.full_handshakes;
          resumed += r.resumed_handshakes;
          bytes = std::max(bytes, r.upload_bytes);
        }
        const double upload_ms = double(bytes) * 8 / (mbit * 1e6) * 1000;
        const double limit = 400 + 4 * ONE_WAY.count() + 350 + upload_ms;
        const double t = median(times);
        std::fprintf(table,
                     "| %.0f Mbit/s | %.0f s | %s | %s | %s | %.0f KB | %.0f ms | %.0f ms | %.2f | "
                     "%d | %.1f | %.1f / %.1f |\n",
                     mbit, hold, c.name, c.format, c.early ? "on" : "off", bytes / 1000.0, t, limit,
                     t / limit, set_ups, double(connections) / reps, double(full) / reps,
                     double(resumed) / reps);
        std::fflush(table);
      }
    }
  }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  std::fclose(table);
  return 0;
}
