// libcurl implementation of the HTTP seam (Linux and macOS).
//
// libcurl has no answer time-out of its own: CURLOPT_TIMEOUT bounds the
// whole exchange, upload included, and the low-speed check averages the
// speed over several seconds, so a finished upload keeps it quiet for
// seconds after the last byte went out. The answer time-out is therefore
// kept here, in the progress callback: once the request is on its way
// (libcurl's pre-transfer point, after connecting and the TLS handshake,
// also on a reused connection) the transfer is aborted when no byte has
// moved in either direction, answer headers included, for the answer
// time-out. The connect time-out is libcurl's own and covers the TLS
// handshake; CURLOPT_TIMEOUT carries the exchange limit, and the body cap
// is checked as the body arrives.
//
// Nothing of the URL is rewritten: the scheme is checked before libcurl
// sees it (libcurl would guess one), and the path goes out as written.
//
// A kept connection that the server had closed is told apart
// (StaleConnectionError), so that a pool can send the request again.
//
// Certificate verification is always on. The certificate authorities are
// libcurl's own unless the environment names others, read at each request
// as curl's own tool reads them: CURL_CA_BUNDLE (a file) alone when it is
// set, otherwise SSL_CERT_DIR (a hashed folder, beside the default bundle)
// and SSL_CERT_FILE (a file, in place of the default bundle). That is how a
// user behind a TLS-inspecting proxy trusts the proxy's certificate. An
// empty value counts as not set. Each Connection owns one easy
// handle; the handle's own connection cache keeps the connection alive
// between its requests, and a connection the server dropped is reopened by
// libcurl on the next request.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/sys.h"
#include "core/services/http.h"

namespace sayvel::http {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

using Clock = std::chrono::steady_clock;

struct Received {
  std::string body;
  std::size_t header_bytes = 0;
  bool too_large = false;
};

// The answer time-out's bookkeeping, read and written by the progress
// callback on the thread that runs the transfer.
struct Watch {
  CURL* handle = nullptr;
  Clock::time_point started;
  std::chrono::milliseconds answer{0};
  bool sending = false;  // past the pre-transfer point
  Clock::time_point last_activity;
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  std::size_t last_header_bytes = 0;
  const Received* received = nullptr;
  bool timed_out = false;
};

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& w = *static_cast<Watch*>(user);
  const auto now = Clock::now();
  if (!w.sending) {
    curl_off_t pretransfer_us = 0;
    curl_easy_getinfo(w.handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
    if (pretransfer_us == 0) return 0;
    w.sending = true;
    w.last_activity = w.started + std::chrono::microseconds(pretransfer_us);
  }
  const std::size_t header_bytes = w.received->header_bytes;
  if (down != w.last_down || up != w.last_up || header_bytes != w.last_header_bytes) {
    w.last_down = down;
    w.last_up = up;
    w.last_header_bytes = header_bytes;
    w.last_activity = now;
    return 0;
  }
  if (now - w.last_activity >= w.answer) {
    w.timed_out = true;
    return 1;
  }
  return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& r = *static_cast<Received*>(user);
  if (r.body.size() + size * count > MAX_ANSWER_BYTES) {
    r.too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  r.body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Received*>(user)->header_bytes += size * count;
  return size * count;
}

// libcurl's detailed message when it left one (it names the host and the
// cause), its generic text for the code otherwise.
std::string describe(CURLcode code, const char* detail) {
  if (detail && *detail) return detail;
  return curl_easy_strerror(code);
}

// The TLS cause of a failed connection, when TLS was the cause. A
// certificate that did not verify left OpenSSL's verdict; one whose chain
// verified but whose names do not include the host leaves X509_V_OK, since
// libcurl checks the name itself (or X509_V_ERR_HOSTNAME_MISMATCH, 62).
TlsProblem tls_problem(CURL* handle, CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: {
      long verdict = 0;
      curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verdict);
      constexpr long HOSTNAME_MISMATCH = 62;
      if (code == CURLE_PEER_FAILED_VERIFICATION && (verdict == 0 || verdict == HOSTNAME_MISMATCH))
        return TlsProblem::host_mismatch;
      return TlsProblem::untrusted;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return TlsProblem::handshake;
    default:
      return TlsProblem::none;
  }
}

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> env_value(const char* name) {
  std::optional<std::string> value = sys::get_env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

void trust_what_the_environment_names(CURL* h) {
  if (const auto bundle = env_value("CURL_CA_BUNDLE")) {
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle->c_str());
    return;
  }
  if (const auto dir = env_value("SSL_CERT_DIR")) curl_easy_setopt(h, CURLOPT_CAPATH, dir->c_str());
  if (const auto file = env_value("SSL_CERT_FILE"))
    curl_easy_setopt(h, CURLOPT_CAINFO, file->c_str());
}

class CurlConnection : public Connection {
 public:
  CurlConnection() : handle_(curl_easy_init()) {
    if (!handle_) throw TransferError("could not create a libcurl handle");
  }

  Response perform(const Request& request) override {
    check_request(request);
    CURL* h = handle_.get();
    // Reset keeps the handle's live connections; only the options go.
    curl_easy_reset(h);
    char error[CURL_ERROR_SIZE] = {0};
    Received received;

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_ANSWER_BYTES));
    const auto limit = exchange_limit(request.timeouts);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    trust_what_the_environment_names(h);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.timeouts.connect.count()));
    Watch watch;
    watch.handle = h;
    watch.answer = request.timeouts.answer;
    watch.received = &received;
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &received);

    Slist headers;
    auto add_header = [&](const std::string& line) {
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (!grown) throw TransferError("out of memory building request headers");
      (void)headers.release();
      headers.reset(grown);
    };
    for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
    // No waiting for "100 Continue" before a large upload.
    add_header("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    Mime mime;
    if (!request.parts.empty()) {
      mime.reset(curl_mime_init(h));
      for (const auto& part : request.parts) {
        curl_mimepart* p = curl_mime_addpart(mime.get());
        curl_mime_name(p, part.name.c_str());
        curl_mime_data(p, part.content.data(), part.content.size());
        if (!part.filename.empty()) curl_mime_filename(p, part.filename.c_str());
        if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
      if (request.method != "POST")
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      if (request.method != "POST")
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    watch.started = Clock::now();
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
      if (watch.timed_out)
        throw TransferError("no answer within " + std::to_string(watch.answer.count()) +
                            " ms after sending the request");
      if (received.too_large || code == CURLE_FILESIZE_EXCEEDED)
        throw TransferError("the answer is larger than " + std::to_string(MAX_ANSWER_BYTES) +
                            " bytes");
      const std::string what = describe(code, error);
      if (is_connect_failure(code)) throw ConnectError(what, tls_problem(h, code));
      // libcurl's time-outs: before the request went out it was the
      // connect time-out, after it the exchange limit.
      if (code == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t pretransfer_us = 0;
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
        if (pretransfer_us == 0) throw ConnectError(what);
        throw TransferError("no complete answer within the exchange limit of " +
                            std::to_string(limit.count()) + " ms");
      }
      // The server closed or reset the connection before a byte of the
      // answer arrived: the service was not reached. On a kept connection
      // (no new one was made for this request) the server had closed it
      // while it idled; libcurl itself sends once more on a new connection
      // in most such cases, and the pool in the rest.
      if ((code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR) &&
          received.header_bytes == 0) {
        long new_connections = 1;
        curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &new_connections);
        if (new_connections == 0) throw StaleConnectionError(what);
        throw ConnectError(what);
      }
      throw TransferError(what);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return Response{static_cast<int>(status), std::move(received.body)};
  }

 private:
  Easy handle_;
};

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    sys::ignore_sigpipe();
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
      throw std::runtime_error(std::string("libcurl set-up failed: ") + curl_easy_strerror(code));
    set_connection_factory([] { return std::make_unique<CurlConnection>(); });
  });
}

}  // namespace sayvel::http
