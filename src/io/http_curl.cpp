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
// Never sent twice. libcurl sends a request once more by itself when a
// reused connection dies before any answer byte, rewinding the upload (a
// POSTFIELDS body, or an empty one, it resends without asking). So every
// body goes out through a read callback whose seek callback lets libcurl
// rewind it once, and only while part of it is still unread; and the
// pre-request callback, which libcurl calls on each connection just
// before it sends, refuses a second start once the first had the whole
// body. A request that went out whole is answered or reported
// (NoAnswerError), never repeated. A kept connection that died before the
// whole request was written is told apart (StaleConnectionError), so that
// a pool can send it on a new one.
//
// Certificate verification is always on. The certificate authorities are
// libcurl's own unless the environment names others, read at each request
// as curl's own tool reads them: CURL_CA_BUNDLE (a file) alone when it is
// set, otherwise SSL_CERT_DIR (a hashed folder, beside the default bundle)
// and SSL_CERT_FILE (a file, in place of the default bundle). That is how a
// user behind a TLS-inspecting proxy trusts the proxy's certificate. An
// empty value counts as not set. Each Connection owns one easy
// handle and the multi handle that runs it; the multi handle's connection
// cache keeps the connection alive between its requests, and a connection
// the server dropped is reopened by libcurl on the next request.
//
// A streamed body (Request::stream) goes out as it is written, with
// chunked transfer coding, through the same read callback. With nothing
// new to send the upload is paused rather than waited for inside the
// callback, so that libcurl keeps reading: a server that answers before
// the body ends (411, 400) is answered at once, and the body ends there.
// The answer time-out and the exchange limit count from the stream's end.
// An abandoned stream ends the transfer at once (AbandonedError) and its
// connection is closed. A kept connection that proves dead before the
// stream's end is left to libcurl's own resend, from the stream's start,
// as for any body not yet whole; once its end went out a hang-up is
// NoAnswerError.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

using Clock = std::chrono::steady_clock;

// The request body, handed to libcurl as it asks for it: a string, or a
// BodyStream read as it is written.
struct Body {
  std::string data;
  std::size_t offset = 0;
  int rewinds = 0;
  int starts = 0;
  bool refused = false;  // a second start refused
  BodyStream* stream = nullptr;
  bool paused = false;     // the read callback paused the upload: nothing new yet
  bool ended = false;      // the body's end was handed to libcurl
  bool complete = false;   // ... and it was the stream's own end
  bool abandoned = false;  // the producer gave the stream up
  const bool* answered = nullptr;

  // Whether everything there is was handed to libcurl.
  bool whole() const { return stream ? ended : offset >= data.size(); }
  // Whether a paused stream has something for the read callback.
  bool ready() const {
    return *answered || stream->written() > offset || stream->finished() || stream->abandoned();
  }
};

// A stream never blocks here: with nothing new the upload pauses, so that
// libcurl goes on reading (an answer may come before the body ends) and the
// checks of the progress callback go on running; the loop in perform()
// resumes it when the producer wakes it. Once an answer has begun, the body
// ends where it is: the server has said what it thinks of the request.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& b = *static_cast<Body*>(user);
  if (b.stream) {
    if (*b.answered) {
      b.ended = true;
      return 0;
    }
    const BodyStream::Chunk chunk =
        b.stream->read(b.offset, buffer, size * count, std::chrono::milliseconds(0));
    switch (chunk.state) {
      case BodyStream::State::data:
        b.offset += chunk.size;
        return chunk.size;
      case BodyStream::State::finished:
        b.ended = true;
        b.complete = true;
        return 0;
      case BodyStream::State::abandoned:
        b.abandoned = true;
        return CURL_READFUNC_ABORT;
      case BodyStream::State::waiting:
        break;
    }
    b.paused = true;
    return CURL_READFUNC_PAUSE;
  }
  const std::size_t n = std::min(size * count, b.data.size() - b.offset);
  std::memcpy(buffer, b.data.data() + b.offset, n);
  b.offset += n;
  return n;
}

// libcurl rewinds the body to send the request again on a new connection.
// Once all of it was read the server may have the whole request: refused,
// and the transfer ends with CURLE_SEND_FAIL_REWIND. A stream is read
// again from its start (BodyStream keeps every byte), as long as its end
// has not gone out.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto& b = *static_cast<Body*>(user);
  if (origin != SEEK_SET || offset != 0 || b.rewinds > 0 || b.whole()) return CURL_SEEKFUNC_FAIL;
  ++b.rewinds;
  b.offset = 0;
  b.paused = false;
  return CURL_SEEKFUNC_OK;
}

// Called by libcurl on a connection just before the request goes out on
// it: a second time only when libcurl sends it again.
int on_prerequest(void* user, char*, char*, int, int) {
  auto& b = *static_cast<Body*>(user);
  ++b.starts;
  if (b.starts == 1) return CURL_PREREQFUNC_OK;
  // The earlier start had the whole body (or there is none): the server
  // may have it all.
  if (b.starts > 2 || b.whole()) {
    b.refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

struct Received {
  std::string body;
  std::size_t header_bytes = 0;
  bool too_large = false;
  bool answered = false;  // a final (not 1xx) status line has arrived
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
  // A streamed body: the answer time-out and the exchange limit run from
  // its end.
  BodyStream* stream = nullptr;
  std::chrono::milliseconds limit{0};
  bool abandoned = false;
  bool over_limit = false;
};

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& w = *static_cast<Watch*>(user);
  const auto now = Clock::now();
  if (w.stream) {
    if (w.stream->abandoned()) {
      w.abandoned = true;
      return 1;
    }
    const auto finished = w.stream->finished_at();
    if (finished == Clock::time_point{}) {
      // Still being written: the silence is the producer's.
      w.last_activity = now;
    } else {
      if (now - finished >= w.limit) {
        w.over_limit = true;
        return 1;
      }
      w.last_activity = std::max(w.last_activity, finished);
    }
  }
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

// Each line of the answer's head. A status line of 200 or above begins the
// answer proper (1xx ones are interim).
std::size_t on_header(char* line, std::size_t size, std::size_t count, void* user) {
  auto& r = *static_cast<Received*>(user);
  const std::size_t n = size * count;
  r.header_bytes += n;
  if (n > 5 && std::memcmp(line, "HTTP/", 5) == 0) {
    const char* space = static_cast<const char*>(std::memchr(line, ' ', n));
    if (space && line + n - space > 3 && space[1] >= '2' && space[1] <= '9') r.answered = true;
  }
  return n;
}

// libcurl's detailed message when it left one (it names the host and the
// cause), its generic text for the code otherwise.
std::string describe(CURLcode code, const char* detail) {
  if (detail && *detail) return detail;
  return curl_easy_strerror(code);
}

// The TLS cause of a failed connection, when TLS was the cause. A
// certificate whose chain did not verify leaves OpenSSL's verdict (18 to
// 21 for an issuer not trusted, 9 and 10 for its dates, and so on). One
// whose chain verified but whose names do not include the host fails in
// libcurl's own name check, which (7.88 with OpenSSL 3) runs before the
// verdict is read and so leaves the value libcurl starts from, 1; other
// versions leave X509_V_OK or X509_V_ERR_HOSTNAME_MISMATCH (62).
TlsProblem tls_problem(CURL* handle, CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: {
      long verdict = 0;
      curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verdict);
      constexpr long NOT_READ = 1;  // libcurl's "not X509_V_OK" before the verdict is in
      constexpr long HOSTNAME_MISMATCH = 62;
      if (code == CURLE_PEER_FAILED_VERIFICATION &&
          (verdict == 0 || verdict == NOT_READ || verdict == HOSTNAME_MISMATCH))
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

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

class CurlConnection : public Connection {
 public:
  CurlConnection() : multi_(curl_multi_init()), handle_(curl_easy_init()) {
    if (!multi_ || !handle_) throw TransferError("could not create a libcurl handle");
  }

  Response perform(const Request& request) override {
    check_request(request);
    CURL* h = handle_.get();
    // Reset keeps the live connections (the multi handle's); only the
    // options go.
    curl_easy_reset(h);
    char error[CURL_ERROR_SIZE] = {0};
    Received received;
    BodyStream* const stream = request.stream.get();

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_ANSWER_BYTES));
    const auto limit = exchange_limit(request.timeouts);
    // A stream's limit runs from its end, in the progress callback.
    if (!stream) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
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
    watch.stream = stream;
    watch.limit = limit;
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

    Body body;
    body.stream = stream;
    body.answered = &received.answered;
    if (stream) {
      // Of unknown length: chunked transfer coding (HTTP/1.1), or an
      // HTTP/2 stream whose end is its last frame.
    } else if (!request.parts.empty()) {
      const std::string boundary = new_boundary(request.parts);
      body.data = multipart_body(request.parts, boundary);
      add_header("Content-Type: multipart/form-data; boundary=" + boundary);
    } else {
      body.data = request.body;
    }
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prerequest);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &body);
    if (request.method == "GET" && request.parts.empty() && !stream) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       stream ? curl_off_t{-1} : static_cast<curl_off_t>(body.data.size()));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, &body);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &body);
      if (request.method != "POST")
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    watch.started = Clock::now();
    const CURLcode code = run(body);
    // A stream cut short (abandoned, or ended where an early answer came)
    // leaves its connection in a state no later request should meet.
    if (stream && !body.complete) forget_connections();
    if (code != CURLE_OK) {
      if (body.abandoned || watch.abandoned) throw AbandonedError();
      if (watch.timed_out)
        throw TransferError("no answer within " + std::to_string(watch.answer.count()) +
                            " ms after sending the request");
      if (watch.over_limit)
        throw TransferError("no complete answer within the exchange limit of " +
                            std::to_string(limit.count()) + " ms");
      if (received.too_large || code == CURLE_FILESIZE_EXCEEDED)
        throw TransferError("the answer is larger than " + std::to_string(MAX_ANSWER_BYTES) +
                            " bytes");
      if (body.refused) throw NoAnswerError();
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
      // The whole request went out and the connection ended before a byte
      // of the answer: the server was reached, and may have acted on it.
      // libcurl's own resend of it, refused by on_seek, ends the same way.
      if (received.header_bytes == 0 &&
          (code == CURLE_SEND_FAIL_REWIND || code == CURLE_GOT_NOTHING ||
           code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR)) {
        curl_off_t uploaded = 0;
        curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        const bool whole = code == CURLE_SEND_FAIL_REWIND ? body.whole()
                           : stream                       ? code != CURLE_SEND_ERROR && body.ended
                                                          : code != CURLE_SEND_ERROR &&
                                          static_cast<std::size_t>(uploaded) >= body.data.size();
        if (whole) throw NoAnswerError();
        // Closed or reset before the whole request was written. On a kept
        // connection (no new one was made for this request) the server
        // had closed it while it idled: a pool sends it on a new one. On a
        // new one the service was not reached.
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
  // The transfer, driven here rather than by curl_easy_perform so that a
  // paused stream is resumed as soon as its producer writes: the stream's
  // waker breaks the wait on the sockets (curl_multi_wakeup is the one
  // call that may come from another thread), and the upload is resumed on
  // this one. The wait is otherwise as curl_easy_perform's, at most a
  // second, so the progress callback's checks run at least that often.
  CURLcode run(Body& body) {
    CURLM* m = multi_.get();
    CURL* h = handle_.get();
    struct Waker {
      BodyStream* stream;
      ~Waker() {
        if (stream) stream->set_waker({});
      }
    } waker{body.stream};
    if (body.stream) body.stream->set_waker([m] { curl_multi_wakeup(m); });
    if (curl_multi_add_handle(m, h) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (!running) break;
      if (body.paused && body.ready()) {
        body.paused = false;  // the read callback may pause it again at once
        curl_easy_pause(h, CURLPAUSE_CONT);
        continue;
      }
      if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m, &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
    curl_multi_remove_handle(m, h);
    return result;
  }

  // Closes every connection kept for this Connection's later requests.
  void forget_connections() {
    CURLM* fresh = curl_multi_init();
    if (fresh) multi_.reset(fresh);
  }

  Multi multi_;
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
