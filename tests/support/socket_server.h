// A small HTTP/1.1 server on 127.0.0.1 written on plain sockets, for tests
// that must run on every platform (also cross-built and run under wine,
// where cpp-httplib's compiled library is not available), and for answers
// that an ordinary server library does not give: headers now and the body
// later, a byte at a time, a peer that takes the request and hangs up, a
// listener whose accept queue is full, or one that accepts and stays
// silent.
//
// It records every request (method, target as sent, headers, body, the
// multipart parts, the client's port) and answers it with a Reply. A body
// in chunked transfer coding is decoded, and what has arrived of it can
// be waited for before it ends. Each
// connection is served on a thread of its own and kept open between
// requests. Everything stops when the server is destroyed.
//
// TlsServer runs the openssl tool's test server with a fresh self-signed
// certificate (also from wine, which starts Unix programs).
#pragma once

#ifdef _WIN32
#include "windows/win32.h"
// after windows.h
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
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

namespace sayvel::testing::wire {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket NO_SOCKET = INVALID_SOCKET;
inline void close_socket(Socket s) {
  ::closesocket(s);
}
inline void start_sockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}
inline constexpr int SEND_FLAGS = 0;
inline constexpr int SHUT_SENDING = SD_SEND;
#else
using Socket = int;
inline constexpr Socket NO_SOCKET = -1;
inline void close_socket(Socket s) {
  ::close(s);
}
inline void start_sockets() {}
inline constexpr int SEND_FLAGS = MSG_NOSIGNAL;
inline constexpr int SHUT_SENDING = SHUT_WR;
#endif

inline bool equal_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

struct Part {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct Request {
  std::string method;
  std::string target;  // path and query, exactly as they arrived
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<Part> parts;  // for multipart/form-data bodies
  int client_port = -1;     // tells connections apart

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
  const Part* part(const std::string& name) const {
    for (const auto& p : parts)
      if (p.name == name) return &p;
    return nullptr;
  }
};

// The replies (support/http_replies.h), shared with the loopback server;
// this one gives every field, the faults on the wire too.
using testing::answer;
using testing::chunked;
using testing::delayed;
using testing::drop;
using testing::hang;
using testing::Reply;

// The multipart/form-data parts of a body, as a server reads them.
inline std::vector<Part> parse_multipart(const std::string& content_type, const std::string& body) {
  std::vector<Part> parts;
  const auto b = content_type.find("boundary=");
  if (content_type.rfind("multipart/form-data", 0) != 0 || b == std::string::npos) return parts;
  std::string boundary = content_type.substr(b + 9);
  if (!boundary.empty() && boundary.front() == '"')
    boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  const std::string delimiter = "--" + boundary;
  auto quoted = [](const std::string& line, const std::string& key) -> std::string {
    const auto at = line.find(key + "=\"");
    if (at == std::string::npos) return "";
    const auto start = at + key.size() + 2;
    return line.substr(start, line.find('"', start) - start);
  };
  std::size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF after the delimiter
    const auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    const auto next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string::npos) break;
    Part part;
    std::size_t line_start = pos;
    while (line_start < head_end) {
      auto line_end = body.find("\r\n", line_start);
      if (line_end == std::string::npos || line_end > head_end) line_end = head_end;
      const std::string line = body.substr(line_start, line_end - line_start);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (equal_nocase(key, "Content-Disposition")) {
          // ` name="` so that `filename="` is not taken for it
          part.name = quoted(" " + value.substr(value.find(';') + 1), " name");
          part.filename = quoted(value, "filename");
        } else if (equal_nocase(key, "Content-Type")) {
          part.content_type = value;
        }
      }
      line_start = line_end + 2;
    }
    part.content = body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
  return parts;
}

// Waits until `s` can be read (or accepted from); false after `timeout`.
inline bool wait_readable(Socket s, std::chrono::milliseconds timeout) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{};
  tv.tv_sec = static_cast<decltype(tv.tv_sec)>(timeout.count() / 1000);
  tv.tv_usec = static_cast<decltype(tv.tv_usec)>((timeout.count() % 1000) * 1000);
  return ::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

inline Socket listen_on_loopback(int backlog, int& port) {
  start_sockets();
  const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (s == NO_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, backlog) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("loopback listener set-up failed");
  port = ntohs(addr.sin_port);
  return s;
}

// A port on 127.0.0.1 that nothing listens on (connections are refused).
inline int closed_port() {
  int port = 0;
  close_socket(listen_on_loopback(1, port));
  return port;
}

class Server {
 public:
  enum class Mode {
    serve,                   // HTTP, as the replies say
    never_accept,            // the accept queue is full: no handshake is answered
    accept_and_stay_silent,  // connects, then never a byte (nor reads one)
  };

  using Handler = std::function<Reply(const Request&)>;

  explicit Server(Mode mode = Mode::serve) : mode_(mode) {
    listener_ = listen_on_loopback(mode == Mode::never_accept ? 0 : 16, port_);
    if (mode_ == Mode::never_accept) {
      // Fill the accept queue so that further handshakes are not answered.
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<unsigned short>(port_));
      for (int i = 0; i < 4; ++i) {
        const Socket c = ::socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
        u_long non_blocking = 1;
        ::ioctlsocket(c, FIONBIO, &non_blocking);
#else
        ::fcntl(c, F_SETFL, O_NONBLOCK);
#endif
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers_.push_back(c);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
      acceptor_ = std::thread([this] { accept_loop(); });
    }
  }

  ~Server() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(connection_threads_);
    }
    for (auto& t : threads) t.join();
    for (Socket c : fillers_) close_socket(c);
    close_socket(listener_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const {
    return port_;
  }
  std::string base_url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return base_url(scheme) + path;
  }

  // The answer to every request from now on (default: 200 "{}").
  void reply(Reply r) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(r);
  }
  // An answer made per request, called outside the server's lock (so the
  // handlers of concurrent requests overlap).
  void reply_with(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // Called with a request's line and headers before its body is read:
  // when it answers true, the request is recorded without its body and the
  // connection is reset at once, as by a server that stops reading an
  // upload midway.
  void cut_upload_when(std::function<bool(const Request&)> cut) {
    std::lock_guard lock(mutex_);
    cut_ = std::move(cut);
  }

  // Called with a request's line and headers before its body is read:
  // when it answers true, the request is recorded without its body and
  // answered at once (with "Connection: close"), and the rest of what the
  // client sends is read and dropped until it closes, as a server refuses
  // an upload it will not take (411 for a body of unknown length).
  void answer_before_body_when(std::function<bool(const Request&)> early) {
    std::lock_guard lock(mutex_);
    early_ = std::move(early);
  }

  // Waits until the bodies received so far (the one still arriving
  // included, chunked or not) hold `text`; false after `timeout`. Tells a
  // test that a body is arriving as it is written.
  bool wait_for_body_containing(
      const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout,
                             [&] { return received_.find(text) != std::string::npos; });
  }

  // Answers for the next requests, in order, before the default one.
  void enqueue(Reply r) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(r));
  }

  // Connections accepted so far.
  std::size_t connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  Request last_request() const {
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

 private:
  static constexpr std::chrono::milliseconds POLL{50};

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }
  // Sleeps for `d` unless the server stops first; false when it stops.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, d, [&] { return stopping_; });
  }

  void accept_loop() {
    while (!stopping()) {
      if (!wait_readable(listener_, POLL)) continue;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const Socket c = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &len);
      if (c == NO_SOCKET) continue;
      const int client_port = ntohs(peer.sin_port);
      std::lock_guard lock(mutex_);
      ++connections_;
      connection_threads_.emplace_back([this, c, client_port] {
        if (mode_ == Mode::accept_and_stay_silent) {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [&] { return stopping_; });
        } else {
          serve(c, client_port);
        }
        close_socket(c);
      });
    }
  }

  // Reads until `buffer` holds at least `n` bytes; false when the peer
  // went away or the server stops.
  bool read_at_least(Socket c, std::string& buffer, std::size_t n) {
    char chunk[16384];
    while (buffer.size() < n) {
      if (stopping()) return false;
      if (!wait_readable(c, POLL)) continue;
      const auto got = ::recv(c, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }
  bool read_head(Socket c, std::string& buffer, std::size_t& head_end) {
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!read_at_least(c, buffer, buffer.size() + 1)) return false;
    return true;
  }
  // Reads `n` body bytes into `body`, each piece also into received_ as it
  // arrives.
  bool read_body(Socket c, std::string& buffer, std::size_t n, std::string& body) {
    while (n > 0) {
      if (buffer.empty() && !read_at_least(c, buffer, 1)) return false;
      const std::size_t take = std::min(n, buffer.size());
      body.append(buffer, 0, take);
      {
        std::lock_guard lock(mutex_);
        received_.append(buffer, 0, take);
        arrived_.notify_all();
      }
      buffer.erase(0, take);
      n -= take;
    }
    return true;
  }
  bool read_line(Socket c, std::string& buffer, std::string& line) {
    std::size_t end;
    while ((end = buffer.find("\r\n")) == std::string::npos)
      if (!read_at_least(c, buffer, buffer.size() + 1)) return false;
    line = buffer.substr(0, end);
    buffer.erase(0, end + 2);
    return true;
  }
  // A body in chunked transfer coding, decoded; trailers are dropped.
  bool read_chunked(Socket c, std::string& buffer, std::string& body) {
    for (std::string line;;) {
      if (!read_line(c, buffer, line)) return false;
      const std::size_t size = std::stoul(line.substr(0, line.find(';')), nullptr, 16);
      if (size == 0) break;
      if (!read_body(c, buffer, size, body) || !read_line(c, buffer, line)) return false;
    }
    for (std::string line;;) {
      if (!read_line(c, buffer, line)) return false;
      if (line.empty()) return true;
    }
  }

  // Writes all of `data`; false when the peer went away or the server
  // stops (a client that stopped reading does not hold the server).
  bool send_all(Socket c, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      if (stopping()) return false;
      fd_set set;
      FD_ZERO(&set);
      FD_SET(c, &set);
      timeval tv{};
      tv.tv_usec = static_cast<decltype(tv.tv_usec)>(POLL.count() * 1000);
      if (::select(static_cast<int>(c) + 1, nullptr, &set, nullptr, &tv) <= 0) continue;
      const std::size_t piece = std::min<std::size_t>(data.size() - sent, 65536);
      const auto n = ::send(c, data.data() + sent, static_cast<int>(piece), SEND_FLAGS);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Records `request` and gives the answer it is due.
  Reply next_reply(const Request& request) {
    Reply r;
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      arrived_.notify_all();
      if (!queued_.empty()) {
        r = std::move(queued_.front());
        queued_.pop_front();
      } else if (handler_) {
        handler = handler_;
      } else {
        r = reply_;
      }
    }
    if (handler) r = handler(request);
    return r;
  }

  void serve(Socket c, int client_port) {
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    std::string buffer;
    for (;;) {
      std::size_t head_end = 0;
      if (!read_head(c, buffer, head_end)) return;
      Request request;
      request.client_port = client_port;
      const std::string head = buffer.substr(0, head_end);
      std::size_t line_end = head.find("\r\n");
      const std::string line = head.substr(0, line_end);
      const auto sp1 = line.find(' ');
      const auto sp2 = line.rfind(' ');
      request.method = line.substr(0, sp1);
      request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t content_length = 0;
      bool chunked = false;
      while (line_end != std::string::npos && line_end < head.size()) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string h = head.substr(
            start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers.emplace_back(h.substr(0, colon), value);
        if (equal_nocase(h.substr(0, colon), "Content-Length")) content_length = std::stoul(value);
        if (equal_nocase(h.substr(0, colon), "Transfer-Encoding") &&
            value.find("chunked") != std::string::npos)
          chunked = true;
      }
      buffer.erase(0, head_end + 4);
      std::function<bool(const Request&)> cut;
      std::function<bool(const Request&)> early;
      {
        std::lock_guard lock(mutex_);
        cut = cut_;
        early = early_;
      }
      if (cut && cut(request)) {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
          arrived_.notify_all();
        }
        // Closed with the upload unread and no lingering: a reset.
        linger off{};
        off.l_onoff = 1;
        off.l_linger = 0;
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off);
        return;
      }
      if (early && early(request)) {
        Reply r = next_reply(request);
        r.headers.emplace_back("Connection", "close");
        if (!pause(r.delay) || !send_all(c, reply_head(r) + r.body)) return;
        ::shutdown(c, SHUT_SENDING);
        // What the client still sends is dropped, until it closes.
        while (read_at_least(c, buffer, buffer.size() + 1)) buffer.clear();
        return;
      }
      if (chunked ? !read_chunked(c, buffer, request.body)
                  : !read_body(c, buffer, content_length, request.body))
        return;
      request.parts = parse_multipart(request.header("Content-Type").value_or(""), request.body);

      Reply r = next_reply(request);
      if (r.drop) return;
      if (r.hang) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_; });
        return;
      }
      if (!pause(r.delay)) return;
      if (!r.raw.empty()) {
        send_all(c, r.raw);
        return;
      }
      std::string out = reply_head(r);
      if (r.chunks.empty()) {
        if (r.body_delay.count() > 0) {
          if (!send_all(c, out) || !pause(r.body_delay)) return;
          out.clear();
        }
        if (r.cut_short) {
          send_all(c, out + r.body.substr(0, r.body.size() / 2));
          return;
        }
        if (!send_all(c, out + r.body)) return;
      } else {
        if (!send_all(c, out)) return;
        for (std::size_t i = 0; i < r.chunks.size(); ++i) {
          if (i > 0 && !pause(r.chunk_interval)) return;
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", r.chunks[i].size());
          if (!send_all(c, size + r.chunks[i] + "\r\n")) return;
        }
        if (!send_all(c, "0\r\n\r\n")) return;
      }
      if (r.close_after) return;
    }
  }

  Mode mode_;
  Socket listener_ = NO_SOCKET;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<Socket> fillers_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::thread> connection_threads_;
  std::size_t connections_ = 0;
  Reply reply_;
  Handler handler_;
  std::function<bool(const Request&)> cut_;
  std::function<bool(const Request&)> early_;
  std::string received_;  // every body byte received, in order
  std::deque<Reply> queued_;
  std::vector<Request> requests_;
};

// Whether something accepts connections on 127.0.0.1:`port` now.
inline bool accepts_connections(int port) {
  const Socket c = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<unsigned short>(port));
  const bool ok = ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close_socket(c);
  return ok;
}

// `openssl s_server` with a self-signed certificate for 127.0.0.1 made for
// it, answering HTTPS on port(). It serves the one connection a test makes
// (after the probe that finds it ready) and then ends, and ends anyway after
// 30 s: under wine a started Unix program cannot be stopped from here.
class TlsServer {
 public:
  TlsServer() : port_(closed_port()) {
    const std::string script =
        "exec >/dev/null 2>&1 </dev/null; d=$(mktemp -d) && cd \"$d\" &&"
        " openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem &&"
        " timeout 30 openssl s_server -quiet -www -naccept 2 -cert cert.pem -key key.pem"
        " -accept 127.0.0.1:" +
        std::to_string(port_) + "; cd / && rm -rf \"$d\"";
#ifdef _WIN32
    std::wstring command = L"sh -c \"";
    for (const char ch : script) command += ch == '"' ? std::wstring(L"\\\"") : std::wstring(1, ch);
    command += L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info))
      throw std::runtime_error("could not start the TLS test server");
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
#else
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    const int rc =
        posix_spawn(&pid_, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("could not start the TLS test server");
#endif
    for (int i = 0; i < 200 && !accepts_connections(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~TlsServer() {
#ifndef _WIN32
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
#endif
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int port_;
#ifndef _WIN32
  pid_t pid_ = -1;
#endif
};

}  // namespace sayvel::testing::wire
