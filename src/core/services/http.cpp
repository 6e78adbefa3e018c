#include "core/services/http.h"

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

Response Pool::send(const Request& request) {
  std::unique_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!connection) connection = open_connection();
  // A connection that failed may be in any state; the back-end reopens a
  // dropped one on its next request, so it goes back to the pool either way.
  auto give_back = [&] {
    std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_) idle_.push_back(std::move(connection));
  };
  try {
    Response response = connection->perform(request);
    give_back();
    return response;
  } catch (...) {
    give_back();
    throw;
  }
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace sayvel::http
