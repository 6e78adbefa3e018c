// The HTTP seam the service clients talk through. A request says what to
// send (method, URL, headers, a body or multipart parts) and how long to
// wait for connecting and, separately, for the answer; a response is the
// status and the body. Failures come out as two kinds, because the
// transcription pipeline reports them differently: the service could not be
// reached (ConnectError) and everything after that (TransferError).
//
// The core only defines the seam. The platform back-end (libcurl in
// src/io/http_curl.cpp on Linux and macOS, WinHTTP on Windows) registers a
// connection factory through init(); tests may register their own with
// set_connection_factory().
//
// Kept connections. send() opens a new connection for its one request and
// closes it (the remote receiver: a resend there could deliver a text
// twice). A Pool keeps connections open between requests; pool_for() gives
// one pool per server (scheme, host and port) for the whole process, so
// that the transcription and the clean-up on the same server share their
// connections, and Pool::warm() opens one ahead of a request; a request
// never waits for it. A request that a pool sends on a kept connection the
// server had closed, which died before the whole request was written, goes
// out once more on a fresh connection: the server cannot have acted on
// half a request. Once the whole request is out, nothing sends it again
// (neither the pool nor the library underneath): a server that read it
// and closed without answering may have done the work, and a transcription
// sent twice is charged twice (NoAnswerError).
//
// Threads: send(), Pool::send() and Pool::warm() may be called from any
// thread and block until the answer, a failure or a time-out. A Connection
// serves one request at a time; the pool hands each caller a connection no
// one else is using.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sayvel::http {

// One part of a multipart/form-data body. A part with a file name is sent
// as a file upload; an empty content type sends no Content-Type for it.
struct Part {
  std::string name;
  std::string content;
  std::string filename;
  std::string content_type;
};

struct Timeouts {
  // Until the connection (and, for https, the TLS handshake) is made.
  std::chrono::milliseconds connect{30000};
  // After connecting: the longest the answer may be silent. The request
  // fails when no byte of the answer (its headers included) has arrived
  // within this time of the request going out, or when the answer then
  // stops for this long between two reads.
  std::chrono::milliseconds answer{30000};
};

// An answer whose body is larger than this fails (TransferError).
inline constexpr std::size_t MAX_ANSWER_BYTES = 4 * 1024 * 1024;
// The whole exchange, connecting included, fails (TransferError once
// connected) when it takes longer than this many times the sum of the two
// time-outs: an answer that trickles in never passes the silence test.
inline constexpr int EXCHANGE_LIMIT_FACTOR = 4;
inline std::chrono::milliseconds exchange_limit(const Timeouts& t) {
  return EXCHANGE_LIMIT_FACTOR * (t.connect + t.answer);
}

// A request body made while it is sent (a recording uploaded as it is
// recorded). The producer writes what it has as it has it and then
// finishes the body, or abandons it when the request is no longer wanted;
// the back-end sends it with chunked transfer coding as it comes. Nothing
// written is ever dropped, so a back-end that must start the request again
// on a fresh connection reads it from the start.
//
// Threads: write(), finish() and abandon() may be called from any thread
// and never block; read() is for the one back-end sending the request.
class BodyStream {
 public:
  enum class State { data, waiting, finished, abandoned };
  struct Chunk {
    // data: `size` bytes were copied; waiting: nothing new arrived within
    // the wait; finished: the whole body has been read; abandoned: the
    // producer gave up (a back-end then ends the exchange: AbandonedError).
    State state = State::waiting;
    std::size_t size = 0;
  };

  // Appends to the body. Ignored once the body is finished or abandoned.
  void write(std::string_view bytes);
  // The body is whole: a reader gets `finished` after its last byte.
  void finish();
  // The body will never be whole; readers get `abandoned` at once.
  void abandon();

  // Copies up to `max` bytes from `offset` (counted from the body's start)
  // into `out`, waiting up to `wait` for bytes at `offset` to be written.
  Chunk read(std::size_t offset, char* out, std::size_t max, std::chrono::milliseconds wait);

  std::size_t written() const;
  bool finished() const;
  bool abandoned() const;
  // When finish() was called (the request counts as sent from then on, for
  // the answer time-out); the epoch while it has not been.
  std::chrono::steady_clock::time_point finished_at() const;

  // For a back-end that waits on its sockets rather than in read(): called
  // after each write(), finish() and abandon(), on the producer's thread
  // and under the stream's lock, so it must only wake the waiter and never
  // call back into the stream. Clear it (an empty function) before what it
  // wakes goes away: once that returns, it is not running and never runs.
  void set_waker(std::function<void()> wake);

 private:
  void changed();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> wake_;
  std::string bytes_;
  bool finished_ = false;
  bool abandoned_ = false;
  std::chrono::steady_clock::time_point finished_at_{};
};

struct Request {
  std::string method = "POST";
  // http:// or https:// (either case); the path and query go out exactly
  // as written, dot segments included.
  std::string url;
  // A name or value holding CR or LF is refused before anything is sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as is when `parts` is empty; otherwise ignored and the parts are
  // sent as multipart/form-data with a boundary of the back-end's choice.
  std::string body;
  std::vector<Part> parts;
  // When set, `body` and `parts` are ignored and this is the body, sent
  // with chunked transfer coding as it is written (the caller sets its
  // Content-Type). The answer time-out and the exchange limit run from the
  // moment the body is finished, not from the request's start: a stream
  // may be written for as long as a recording lasts. A back-end that can
  // read while it sends (libcurl) returns an answer that comes before the
  // body is finished (a 411) at once, and ends the body there; WinHTTP
  // reads it once the body is finished. A stream cut short leaves its
  // connection closed.
  std::shared_ptr<BodyStream> stream;
  Timeouts timeouts;
};

struct Response {
  int status = 0;
  std::string body;
};

// A failure of the exchange; what() describes it for a log line and never
// holds request headers (they may carry a key).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why a secure connection could not be set up, when that was the cause.
enum class TlsProblem { none, untrusted, host_mismatch, handshake };

// The line that names a TLS cause ("TLS: the server's certificate is not
// trusted"); empty for none.
std::string tls_problem_text(TlsProblem problem);

// No connection was made: the name did not resolve, the connection was
// refused or reset before any answer, the TLS set-up or the certificate
// check failed (tls() says which), or the connect time-out passed.
class ConnectError : public Error {
 public:
  explicit ConnectError(const std::string& what, TlsProblem tls = TlsProblem::none)
      : Error(what), tls_(tls) {}
  TlsProblem tls() const { return tls_; }

 private:
  TlsProblem tls_;
};

// A request sent on a kept connection (one that served a request before)
// that died before the whole request was written: the server had closed it
// while it was idle. A pool sends the request once more on a fresh
// connection; elsewhere it is the ConnectError it derives from.
class StaleConnectionError : public ConnectError {
 public:
  using ConnectError::ConnectError;
};

// Connected, but no usable answer: the answer time-out passed, the
// connection dropped mid-answer, a malformed answer, an answer over
// MAX_ANSWER_BYTES, the exchange limit passed. Also a request that cannot
// be sent at all: an unusable URL, a header with a line break in it (the
// message names the header, never its value).
class TransferError : public Error {
 public:
  using Error::Error;
};

// The whole request was written and the connection then closed (or was
// reset) before a byte of the answer came. The server was reached and may
// have acted on the request, so it is never sent again.
inline constexpr const char* NO_ANSWER_TEXT = "the server closed the connection without answering";
class NoAnswerError : public TransferError {
 public:
  NoAnswerError() : TransferError(NO_ANSWER_TEXT) {}
};

// The request's BodyStream was abandoned by its producer before it was
// finished: the exchange was cut off and its connection is not reused. Its
// answer, if one was coming, is of no use to anybody.
inline constexpr const char* ABANDONED_TEXT =
    "the request was abandoned before its body was complete";
class AbandonedError : public TransferError {
 public:
  AbandonedError() : TransferError(ABANDONED_TEXT) {}
};

// One connection to a server, kept open between requests where the
// back-end can (keep-alive). Not shared: one request at a time.
class Connection {
 public:
  virtual ~Connection() = default;
  // Throws ConnectError or TransferError. Any status is a response. A
  // back-end throws StaleConnectionError for a kept connection that died
  // before the whole request was written, NoAnswerError for one (kept or
  // new) that closed after the whole request and before any answer byte,
  // and never sends a request a second time itself.
  virtual Response perform(const Request& request) = 0;
};

// For the back-ends, before anything is sent: throws TransferError when the
// URL has no http:// or https:// scheme (either case) or a header name or
// value holds CR or LF. Any thread; does not block.
void check_request(const Request& request);

// For the back-ends: the multipart/form-data body of `parts` with
// `boundary` (RFC 7578; quotation marks and line breaks in a name or a
// file name are percent-encoded, as browsers do), and a boundary no part
// holds.
std::string multipart_body(const std::vector<Part>& parts, const std::string& boundary);
std::string new_boundary(const std::vector<Part>& parts);
// For a caller that streams one part's content (BodyStream): the body's
// text before part `streamed`'s content and the text after it, so that
// before + content + after == multipart_body(parts with that content).
// The streamed part's `content` in `parts` is ignored; the boundary is the
// caller's (new_boundary's 64 random bits, which binary content of a few
// megabytes will not hold by chance).
std::pair<std::string, std::string> multipart_around(const std::vector<Part>& parts,
                                                     std::size_t streamed,
                                                     const std::string& boundary);

using ConnectionFactory = std::function<std::unique_ptr<Connection>()>;

// Installs the platform's HTTP back-end: the library's process-wide set-up
// (for libcurl, curl_global_init, which is not thread-safe) and SIGPIPE
// ignored for the process. Call once from the main thread at start-up,
// before any other thread is started. Implemented by the back-end.
void init();

// Registers the factory that send() and the pools open connections with.
void set_connection_factory(ConnectionFactory factory);

// Opens a connection through the registered factory. Throws TransferError
// when no back-end is installed.
std::unique_ptr<Connection> open_connection();

// One request on a new connection that is closed afterwards.
Response send(const Request& request);

// A pool counts as warm while one of its connections was in use less than
// this long ago: servers keep an idle connection open for longer than this.
inline constexpr std::chrono::seconds IDLE_SPELL{30};

// A small pool of kept connections for a client that wants keep-alive and
// may be called from several threads at once: a caller takes an idle
// connection, or opens a new one when all are busy, and gives it back
// afterwards. At most `max_idle` connections are kept.
class Pool {
 public:
  explicit Pool(std::size_t max_idle = 4) : max_idle_(max_idle) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Takes an idle connection, or opens one of its own when none is idle:
  // never waits for one that warm() is still opening, so a warm-up that
  // hangs or fails costs the request nothing.
  Response send(const Request& request);

  // Opens a connection ahead of the next request, when the pool keeps none
  // or none of its connections was used within `idle_spell`: sends `probe`
  // (a cheap request the server answers) and keeps its connection once the
  // answer is in. The answer is dropped and a failure is swallowed: the
  // next request meets it itself. Does nothing while another warm() is
  // under way. True when the probe was sent.
  bool warm(const Request& probe, std::chrono::milliseconds idle_spell = IDLE_SPELL);

  std::size_t idle_count() const;
  // Whether a warm() is under way.
  bool warming() const;

 private:
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<Connection> take();
  void give_back(std::unique_ptr<Connection> connection, bool warmed = false);
  Response exchange(std::unique_ptr<Connection>& connection, const Request& request);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t max_idle_;
  bool warming_ = false;
  bool used_ = false;
  Clock::time_point last_used_;
};

// The pool of the server `url` names (its scheme, host and port; the
// scheme and host compared without case), the same for every caller for
// the life of the process.
Pool& pool_for(const std::string& url);

}  // namespace sayvel::http
