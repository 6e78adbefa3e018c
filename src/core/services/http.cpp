#include "core/services/http.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

namespace sayvel::http {

namespace {

// Never destroyed, so that a background thread still sending while the
// process exits does not find it gone.
struct Registry {
  std::mutex mutex;
  ConnectionFactory factory;
};
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

bool starts_with_nocase(const std::string& s, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i == s.size()) return false;
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool has_line_break(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

std::string tls_problem_text(TlsProblem problem) {
  switch (problem) {
    case TlsProblem::untrusted:
      return "TLS: the server's certificate is not trusted";
    case TlsProblem::host_mismatch:
      return "TLS: the server's certificate does not match the host name";
    case TlsProblem::handshake:
      return "TLS: handshake failed";
    case TlsProblem::none:
      break;
  }
  return "";
}

void check_request(const Request& request) {
  if (!starts_with_nocase(request.url, "http://") && !starts_with_nocase(request.url, "https://"))
    throw TransferError("unusable address: it does not begin with http:// or https://");
  for (const auto& [name, value] : request.headers) {
    // The value may be a key: only the header's name is told.
    if (has_line_break(name)) throw TransferError("a request header name holds a line break");
    if (has_line_break(value))
      throw TransferError("the " + name + " header holds a line break; nothing was sent");
  }
}

namespace {

// A part's name or file name inside its quoted Content-Disposition value.
std::string quoted_field(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string multipart_body(const std::vector<Part>& parts, const std::string& boundary) {
  std::string body;
  for (const auto& part : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
            quoted_field(part.name) + "\"";
    if (!part.filename.empty()) body += "; filename=\"" + quoted_field(part.filename) + "\"";
    body += "\r\n";
    if (!part.content_type.empty()) body += "Content-Type: " + part.content_type + "\r\n";
    body += "\r\n" + part.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

std::pair<std::string, std::string> multipart_around(const std::vector<Part>& parts,
                                                     std::size_t streamed,
                                                     const std::string& boundary) {
  std::vector<Part> before(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(streamed));
  std::vector<Part> after(parts.begin() + static_cast<std::ptrdiff_t>(streamed) + 1, parts.end());
  Part head = parts[streamed];
  head.content.clear();
  before.push_back(head);
  std::string first = multipart_body(before, boundary);
  // multipart_body ends the empty part with "\r\n--BOUNDARY--\r\n": keep
  // everything up to its content.
  first.resize(first.size() - (2 + 2 + boundary.size() + 2 + 2));
  std::string second = "\r\n" + multipart_body(after, boundary);
  return {std::move(first), std::move(second)};
}

void BodyStream::write(std::string_view bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (finished_ || abandoned_) return;
    bytes_.append(bytes);
    changed();
  }
}

void BodyStream::finish() {
  {
    std::lock_guard lock(mutex_);
    if (finished_ || abandoned_) return;
    finished_ = true;
    finished_at_ = std::chrono::steady_clock::now();
    changed();
  }
}

void BodyStream::abandon() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    abandoned_ = true;
    changed();
  }
}

// Under the lock, so that set_waker() never returns while a wake is under way.
void BodyStream::changed() {
  changed_.notify_all();
  if (wake_) wake_();
}

void BodyStream::set_waker(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

BodyStream::Chunk BodyStream::read(std::size_t offset, char* out, std::size_t max,
                                   std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return abandoned_ || finished_ || bytes_.size() > offset; });
  if (abandoned_) return {State::abandoned, 0};
  if (bytes_.size() > offset && max > 0) {
    const std::size_t n = std::min(max, bytes_.size() - offset);
    bytes_.copy(out, n, offset);
    return {State::data, n};
  }
  if (finished_ && offset >= bytes_.size()) return {State::finished, 0};
  return {State::waiting, 0};
}

std::size_t BodyStream::written() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

bool BodyStream::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool BodyStream::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

std::chrono::steady_clock::time_point BodyStream::finished_at() const {
  std::lock_guard lock(mutex_);
  return finished_at_;
}

std::string new_boundary(const std::vector<Part>& parts) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (;;) {
    char text[48];
    std::snprintf(text, sizeof text, "------------------------%016llx",
                  static_cast<unsigned long long>(random()));
    const std::string boundary = text;
    bool held = false;
    for (const auto& part : parts)
      held = held || part.content.find(boundary) != std::string::npos ||
             part.name.find(boundary) != std::string::npos ||
             part.filename.find(boundary) != std::string::npos;
    if (!held) return boundary;
  }
}

void set_connection_factory(ConnectionFactory factory) {
  std::lock_guard lock(registry().mutex);
  registry().factory = std::move(factory);
}

std::unique_ptr<Connection> open_connection() {
  ConnectionFactory factory;
  {
    std::lock_guard lock(registry().mutex);
    factory = registry().factory;
  }
  if (!factory) throw TransferError("no HTTP back-end is installed");
  return factory();
}

Response send(const Request& request) {
  return open_connection()->perform(request);
}

std::unique_ptr<Connection> Pool::take() {
  std::lock_guard lock(mutex_);
  used_ = true;
  last_used_ = Clock::now();
  if (idle_.empty()) return nullptr;
  std::unique_ptr<Connection> connection = std::move(idle_.back());
  idle_.pop_back();
  return connection;
}

// A connection that failed may be in any state; the back-end reopens a
// dropped one on its next request, so it goes back to the pool either way.
void Pool::give_back(std::unique_ptr<Connection> connection, bool warmed) {
  std::lock_guard lock(mutex_);
  if (warmed) warming_ = false;
  used_ = true;
  last_used_ = Clock::now();
  if (connection && idle_.size() < max_idle_) idle_.push_back(std::move(connection));
}

Response Pool::exchange(std::unique_ptr<Connection>& connection, const Request& request) {
  if (!connection) connection = open_connection();
  try {
    return connection->perform(request);
  } catch (const StaleConnectionError&) {
    // The server had closed the kept connection before the whole request
    // was written, so it cannot have acted on it: once more, on a fresh
    // connection, and only once.
    connection = open_connection();
    try {
      return connection->perform(request);
    } catch (const StaleConnectionError& e) {
      // A fresh connection is never stale; a back-end that says so anyway
      // reports the failure of a connection.
      throw ConnectError(e.what(), e.tls());
    }
  }
}

Response Pool::send(const Request& request) {
  std::unique_ptr<Connection> connection = take();
  try {
    Response response = exchange(connection, request);
    give_back(std::move(connection));
    return response;
  } catch (...) {
    give_back(std::move(connection));
    throw;
  }
}

bool Pool::warm(const Request& probe, std::chrono::milliseconds idle_spell) {
  std::unique_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    if (warming_) return false;
    if (!idle_.empty() && used_ && Clock::now() - last_used_ < idle_spell) return false;
    warming_ = true;
    if (!idle_.empty()) {
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  try {
    exchange(connection, probe);
  } catch (...) {
    // The request this opens the way for reports its own failure.
  }
  give_back(std::move(connection), true);
  return true;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

bool Pool::warming() const {
  std::lock_guard lock(mutex_);
  return warming_;
}

Pool& pool_for(const std::string& url) {
  // scheme://authority, lower-cased; the path, query and fragment go.
  std::string server;
  const auto scheme_end = url.find("://");
  const auto authority_end =
      scheme_end == std::string::npos ? url.size() : url.find_first_of("/?#", scheme_end + 3);
  server = url.substr(0, authority_end);
  for (char& c : server)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Never destroyed, as the registry: a pipeline thread may still be in a
  // request while the process runs its exit handlers.
  static std::mutex* const mutex = new std::mutex;
  static auto* const pools = new std::map<std::string, std::unique_ptr<Pool>>;
  std::lock_guard lock(*mutex);
  auto& pool = (*pools)[server];
  if (!pool) pool = std::make_unique<Pool>();
  return *pool;
}

}  // namespace sayvel::http
