// A real HTTP (or HTTPS) server on 127.0.0.1 and a free port, for tests of
// the service clients and of whole dictations. It records every request it
// receives (method, path, query, headers, body, the multipart parts as its
// own parser reads them, the client's port) and answers each with a Reply:
// any status, headers and body, after a delay, or never (a silent hang
// that lasts until the server is destroyed or release_hangs() is called).
// The faults on the wire (support/http_replies.h) are the socket server's
// alone: asked for one, this server answers 501.
//
// Point the Groq clients at it with ScopedEnv("GROQ_BASE_URL", base_url()).
// Needs cpp-httplib's compiled library (the native test folder links it).
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_replies.h"

namespace sayvel::testing {

struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<RecordedPart> parts;  // for multipart/form-data bodies
  int client_port = -1;             // tells connections apart

  // The value of a header (names compared without case), if present.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (equal_nocase(key, name)) return value;
    return std::nullopt;
  }
  std::size_t header_count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& [key, value] : headers) n += equal_nocase(key, name) ? 1 : 0;
    return n;
  }
  const RecordedPart* part(const std::string& name) const {
    for (const auto& p : parts)
      if (p.name == name) return &p;
    return nullptr;
  }

 private:
  static bool equal_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Plain HTTP.
  LoopbackServer() : server_(std::make_unique<httplib::Server>()) { start(); }
  // HTTPS with the given PEM certificate and key files.
  LoopbackServer(const std::string& cert_path, const std::string& key_path)
      : server_(std::make_unique<httplib::SSLServer>(cert_path.c_str(), key_path.c_str())),
        https_(true) {
    if (!server_->is_valid())
      throw std::runtime_error("HTTPS server could not load its certificate");
    start();
  }

  ~LoopbackServer() {
    release_hangs();
    shut_down_accepted_sockets();
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string url(const std::string& path) const { return base_url() + path; }

  // The answer to every request from now on (default: 200 "{}").
  void reply(Reply r) {
    std::lock_guard lock(mutex_);
    handler_ = [r](const RecordedRequest&) { return r; };
  }
  // An answer made per request.
  void reply_with(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // Answers for the next requests, in order, before the default one.
  void enqueue(Reply r) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(r));
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  RecordedRequest last_request() const {
    std::lock_guard lock(mutex_);
    if (requests_.empty()) throw std::runtime_error("no request was received");
    return requests_.back();
  }
  // Waits until `n` requests have arrived; false after `timeout`.
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  }

  // Closes the server's side of every connection it accepted, as a server
  // does with kept connections that idled too long (Linux).
  void close_kept_connections() const { shut_down_accepted_sockets(); }

  // Lets every hanging request go (it then answers 503).
  void release_hangs() {
    std::lock_guard lock(mutex_);
    released_ = true;
    release_.notify_all();
  }

 private:
  // cpp-httplib's stop() waits for each idle keep-alive connection to time
  // out; clients in this process keep theirs (the clean-up pool), so each
  // test would wait that long. Shutting down the server's side of them
  // ends the wait at once. Found through /proc (Linux); elsewhere the
  // server waits.
  void shut_down_accepted_sockets() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      int fd = -1;
      try {
        fd = std::stoi(entry.path().filename().string());
      } catch (...) {
        continue;
      }
      sockaddr_in local{};
      socklen_t len = sizeof local;
      int listening = 0;
      socklen_t opt_len = sizeof listening;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
          local.sin_family != AF_INET || ntohs(local.sin_port) != port_)
        continue;
      if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &opt_len) != 0 || listening)
        continue;
      ::shutdown(fd, SHUT_RDWR);
    }
  }

  void start() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    const std::string any = ".*";
    server_->Get(any, handle);
    server_->Post(any, handle);
    server_->Put(any, handle);
    server_->Delete(any, handle);
    server_->Patch(any, handle);
    // Long enough that a client's kept connection is still there for its
    // next request in any test.
    server_->set_keep_alive_timeout(30);
    // Headers and body go out in separate writes; without this, Nagle's
    // algorithm holds the body for the client's delayed ACK (40 ms) on
    // every kept connection.
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(1000);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 1000 && !server_->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    for (const auto& [key, value] : req.headers) rec.headers.emplace_back(key, value);
    rec.body = req.body;
    for (const auto& [name, file] : req.files)
      rec.parts.push_back({file.name, file.filename, file.content_type, file.content});
    rec.client_port = req.remote_port;

    Reply r;
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(rec);
      arrived_.notify_all();
      if (!queued_.empty()) {
        r = std::move(queued_.front());
        queued_.pop_front();
      } else {
        handler = handler_;
      }
    }
    // Outside the lock, so that handlers of concurrent requests overlap.
    if (handler) r = handler(rec);
    if (r.hang) {
      std::unique_lock lock(mutex_);
      release_.wait(lock, [&] { return released_; });
      res.status = 503;
      return;
    }
    if (r.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      release_.wait_for(lock, r.delay, [&] { return released_; });
    }
    if (r.wire_fault()) {
      res.status = 501;
      res.set_content("LoopbackServer cannot send this reply; wire::Server can", "text/plain");
      return;
    }
    res.status = r.status;
    for (const auto& [name, value] : r.headers) res.set_header(name, value);
    if (r.chunks.empty()) {
      res.set_content(r.body, r.content_type.c_str());
      return;
    }
    auto chunks = std::make_shared<std::vector<std::string>>(std::move(r.chunks));
    const auto interval = r.chunk_interval;
    res.set_chunked_content_provider(
        r.content_type.c_str(),
        [chunks, interval, next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          if (next == chunks->size()) {
            sink.done();
            return true;
          }
          if (next > 0) std::this_thread::sleep_for(interval);
          const std::string& piece = (*chunks)[next++];
          return sink.write(piece.data(), piece.size());
        });
  }

  std::unique_ptr<httplib::Server> server_;
  bool https_ = false;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::condition_variable release_;
  bool released_ = false;
  Handler handler_;
  std::deque<Reply> queued_;
  std::vector<RecordedRequest> requests_;
};

// Sets an environment variable for the life of the object and restores the
// earlier value (or its absence) afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A port on 127.0.0.1 that nothing listens on (connections are refused).
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("could not find a free port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Writes a fresh self-signed certificate for 127.0.0.1 and its key into
// `dir` (cert.pem, key.pem) with the openssl tool; returns the two paths.
inline std::pair<std::string, std::string> make_self_signed_cert(const std::string& dir) {
  const std::string cert = dir + "/cert.pem";
  const std::string key = dir + "/key.pem";
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl could not make a certificate");
  return {cert, key};
}

}  // namespace sayvel::testing
