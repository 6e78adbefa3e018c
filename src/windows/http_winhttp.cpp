// WinHTTP implementation of the HTTP seam (Windows).
//
// Each Connection owns a WinHTTP session in synchronous mode; the session
// keeps the server connection alive between its requests and opens a new
// one when the server has closed it. Never sent twice: the body goes out
// through WinHttpWriteData after the headers, not as WinHttpSendRequest's
// optional data, so WinHTTP holds no copy of the request that it could
// send again by itself. A request on a kept connection (the status
// callback announced no new one) that failed before the whole body was
// written is told apart (StaleConnectionError), so that a pool can send it
// on a new one; once the whole request is out, a connection that ends
// before any answer byte is NoAnswerError. Redirects are not followed (any
// status is a response) and certificates are checked by the system.
//
// Time-outs. Until the request goes out, every wait is on the connect
// budget: name resolution, connecting, and the TLS handshake, which wine
// bounds by WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT. Once WinHTTP announces
// (status callback) that it is sending the request, the connection and any
// handshake are made, and the callback moves the waits to the answer
// budget: sending, each receive (the silence between two reads) and
// WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, the wait for the answer's
// headers. Without that option a server that accepts and never answers
// holds WinHttpReceiveResponse for ever under wine, and with it wine fails
// with the socket error WSAETIMEDOUT rather than ERROR_WINHTTP_TIMEOUT.
// WinHTTP reports every time-out alike; which budget ran out is told by
// whether the request was being sent. The body is read as it arrives, so
// that the exchange limit is checked between reads.
//
// A streamed body (Request::stream) goes out with "Transfer-Encoding:
// chunked" and WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH, each piece framed here
// as a chunk and written as it comes. Its answer is read once the body has
// ended (WinHTTP's synchronous mode reads nothing while a request is being
// written), so the answer time-out, which starts with the wait for the
// answer, and the exchange limit count from the stream's end. An abandoned
// stream closes the request unfinished (AbandonedError), and its
// connection with it.
#include "core/services/http.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/sys.h"
#include "core/windows/proxy_win.h"
#include "windows/win32.h"
// after windows.h
#include <winhttp.h>

namespace sayvel::http {

namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// What the status callback learns about one request; read after the
// synchronous call that it ran inside has returned.
struct Progress {
  int connect_ms = 0;
  int answer_ms = 0;
  bool sending = false;    // connected (and the TLS handshake done)
  bool connected = false;  // a new connection was made for this request
  DWORD secure_failure = 0;
  std::size_t answer_bytes = 0;  // read from the server so far
};

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                        DWORD length) {
  auto* progress = reinterpret_cast<Progress*>(context);
  if (!progress) return;
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER ||
      status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) {
    progress->connected = true;
  } else if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
    // Connected: from here on the socket waits on the answer budget.
    if (!progress->sending) {
      WinHttpSetTimeouts(handle, progress->connect_ms, progress->connect_ms, progress->answer_ms,
                         progress->answer_ms);
      DWORD answer = static_cast<DWORD>(progress->answer_ms);
      WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answer, sizeof answer);
    }
    progress->sending = true;
  } else if (status == WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED && info &&
             length >= sizeof(DWORD)) {
    progress->answer_bytes += *static_cast<DWORD*>(info);
  } else if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info && length >= sizeof(DWORD)) {
    progress->secure_failure |= *static_cast<DWORD*>(info);
  }
}

std::string describe(DWORD code) {
  const char* text = nullptr;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      text = "timed out";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "the server name could not be resolved";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "could not connect to the server";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      text = "the connection was reset or closed";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "the server's answer could not be read";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
      text = "the secure connection could not be set up";
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      // Also how wine reports a certificate it does not trust.
      text =
          "the secure connection could not be set up or the server's certificate was not accepted";
      break;
    case ERROR_WINHTTP_INVALID_URL:
      text = "the address is not a valid URL";
      break;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      text = "the address has a scheme other than http or https";
      break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      text = "the request was cancelled";
      break;
    default:
      break;
  }
  const std::string what = text ? std::string(text) : std::string("WinHTTP failure");
  return what + " (WinHTTP error " + std::to_string(code) + ")";
}

bool is_timeout(DWORD code) {
  return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
}

std::string describe_certificate(DWORD flags) {
  std::string why;
  auto add = [&](DWORD flag, const char* text) {
    if (!(flags & flag)) return;
    if (!why.empty()) why += ", ";
    why += text;
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "issuer not trusted");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "name does not match");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "expired or not yet valid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation not checked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "wrong usage");
  add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "security channel error");
  return "the server's certificate was not accepted" + (why.empty() ? "" : " (" + why + ")");
}

bool is_certificate_failure(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return true;
    default:
      return false;
  }
}

// The TLS cause of a certificate the connection refused.
TlsProblem tls_problem(DWORD code, DWORD flags) {
  if (code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
      (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID))
    return TlsProblem::host_mismatch;
  return TlsProblem::untrusted;
}

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query, as written
};

Target crack(const std::string& url) {
  const std::wstring wide = win::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    throw TransferError("unusable address: " + describe(GetLastError()));
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    throw TransferError("unusable address: " + describe(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
  if (parts.dwHostNameLength == 0) throw TransferError("unusable address: it names no host");
  Target t;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  extra = extra.substr(0, extra.find(L'#'));  // a fragment is never sent
  t.path += extra;
  if (t.path.empty() || t.path[0] != L'/') t.path.insert(0, 1, L'/');
  return t;
}

// The version the system reports of itself, whatever the manifest says.
proxy_win::SystemVersion system_version() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                         reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                   : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!get || get(&info) != 0) return {};
  return {info.dwMajorVersion, info.dwMinorVersion};
}

HINTERNET open_session(const std::wstring& agent, proxy_win::Access access) {
  const DWORD type = access == proxy_win::Access::automatic_proxy
                         ? WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
                         : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  return WinHttpOpen(agent.c_str(), type, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

class WinHttpConnection : public Connection {
 public:
  WinHttpConnection() {
    const std::wstring agent = L"Sayvel/" + win::widen(SAYVEL_VERSION);
    // The user's proxy where the system can resolve it (proxy_win.h).
    proxy_win::Access access = proxy_win::choose_access(system_version());
    session_.reset(open_session(agent, access));
    if (!session_ && access != proxy_win::fallback_after(access)) {
      access = proxy_win::fallback_after(access);
      session_.reset(open_session(agent, access));
    }
    if (!session_)
      throw TransferError("could not open a WinHTTP session: " + describe(GetLastError()));
  }

  Response perform(const Request& request) override {
    check_request(request);
    const Target target = crack(request.url);
    const auto started = Clock::now();
    const auto limit = exchange_limit(request.timeouts);

    // One connection handle per server; a request to another drops it.
    if (!connect_ || target.host != host_ || target.port != port_) {
      connect_.reset();
      connect_.reset(WinHttpConnect(session_.get(), target.host.c_str(), target.port, 0));
      if (!connect_) throw TransferError("unusable address: " + describe(GetLastError()));
      host_ = target.host;
      port_ = target.port;
    }

    const std::wstring method = win::widen(request.method);
    Handle req(WinHttpOpenRequest(connect_.get(), method.c_str(), target.path.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                      (target.secure ? WINHTTP_FLAG_SECURE : 0)));
    if (!req) throw TransferError("unusable address: " + describe(GetLastError()));

    const int connect_ms = static_cast<int>(request.timeouts.connect.count());
    const int answer_ms = static_cast<int>(request.timeouts.answer.count());
    // Until connected (the TLS handshake included) every wait is on the
    // connect budget; the callback switches to the answer budget.
    WinHttpSetTimeouts(req.get(), connect_ms, connect_ms, connect_ms, connect_ms);
    DWORD value = static_cast<DWORD>(connect_ms);
    WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
    value = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &value, sizeof value);

    Progress progress;
    progress.connect_ms = connect_ms;
    progress.answer_ms = answer_ms;
    WinHttpSetStatusCallback(
        req.get(), on_status,
        WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
            WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
        0);

    std::string header_text;
    for (const auto& [name, v] : request.headers) header_text += name + ": " + v + "\r\n";
    const std::string* body = &request.body;
    std::string multipart;
    if (!request.parts.empty()) {
      const std::string boundary = new_boundary(request.parts);
      multipart = multipart_body(request.parts, boundary);
      body = &multipart;
      header_text += "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
    }
    BodyStream* const stream = request.stream.get();
    // Framed here: WinHTTP sends what it is given as it is.
    if (stream) header_text += "Transfer-Encoding: chunked\r\n";
    const std::wstring headers = win::widen(header_text);
    const bool sends_body = !stream && (request.method != "GET" || !body->empty());
    const DWORD body_size = sends_body ? static_cast<DWORD>(body->size()) : 0;

    enum class Step { send, receive, read };
    auto fail = [&](DWORD code, Step step) {
      if (is_timeout(code)) {
        if (!progress.sending)
          throw ConnectError("no connection within " + std::to_string(connect_ms) + " ms (" +
                             describe(code) + ")");
        throw TransferError("no answer within " + std::to_string(answer_ms) +
                            " ms after sending the request");
      }
      if (progress.secure_failure || is_certificate_failure(code))
        throw ConnectError(describe_certificate(progress.secure_failure) + " " + describe(code),
                           tls_problem(code, progress.secure_failure));
      if (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
        throw ConnectError(describe(code), TlsProblem::handshake);
      if (!progress.sending) throw ConnectError(describe(code));
      // Wine passes the socket's own error on for a reset.
      const bool dropped = code == ERROR_WINHTTP_CONNECTION_ERROR ||
                           code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || code == WSAECONNRESET ||
                           code == WSAECONNABORTED;
      // The whole request was out, and the server hung up before a byte of
      // the answer (wine reports it as an unreadable answer): it was
      // reached and may have acted on it.
      if (step == Step::receive && progress.answer_bytes == 0 && dropped) throw NoAnswerError();
      // Dropped before the whole request was written: on a kept connection
      // (none was made for this request) the server had closed it while it
      // idled, and a pool sends the request on a new one.
      if (step == Step::send && dropped) {
        if (!progress.connected) throw StaleConnectionError(describe(code));
        throw ConnectError(describe(code));
      }
      throw TransferError(describe(code));
    };

    if (!WinHttpSendRequest(req.get(),
                            headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0,
                            stream ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH : body_size,
                            reinterpret_cast<DWORD_PTR>(&progress)))
      fail(GetLastError(), Step::send);
    auto write_all = [&](const char* data, DWORD size) {
      for (DWORD written_total = 0; written_total < size;) {
        DWORD written = 0;
        const DWORD piece = std::min<DWORD>(size - written_total, 1 << 16);
        if (!WinHttpWriteData(req.get(), data + written_total, piece, &written))
          fail(GetLastError(), Step::send);
        if (written == 0) fail(ERROR_WINHTTP_CONNECTION_ERROR, Step::send);
        written_total += written;
      }
    };
    write_all(body->data(), body_size);
    if (stream) send_stream(*stream, write_all);
    // A stream's exchange limit counts from its end.
    const auto counted_from = stream ? stream->finished_at() : started;
    if (!WinHttpReceiveResponse(req.get(), nullptr)) fail(GetLastError(), Step::receive);

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      throw TransferError("the answer has no status: " + describe(GetLastError()));
    // WinHTTP takes a status line with no number in it.
    if (status < 100 || status > 999) throw TransferError("the answer's status line is malformed");

    const std::string too_large =
        "the answer is larger than " + std::to_string(MAX_ANSWER_BYTES) + " bytes";
    // A length announced is known before the body is read.
    wchar_t length_text[32];
    DWORD length_size = sizeof length_text;
    bool has_length =
        WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                            length_text, &length_size, WINHTTP_NO_HEADER_INDEX);
    unsigned long long length = has_length ? std::wcstoull(length_text, nullptr, 10) : 0;
    if (has_length && length > MAX_ANSWER_BYTES) throw TransferError(too_large);

    Response response;
    response.status = static_cast<int>(status);
    std::string buffer;
    for (;;) {
      // Whatever has arrived, so that the exchange limit is checked as the
      // answer comes in (a read of a fixed size waits to fill it).
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(req.get(), &available)) fail(GetLastError(), Step::read);
      if (available == 0) break;
      if (response.body.size() + available > MAX_ANSWER_BYTES) throw TransferError(too_large);
      buffer.resize(available);
      DWORD got = 0;
      if (!WinHttpReadData(req.get(), buffer.data(), available, &got))
        fail(GetLastError(), Step::read);
      if (got == 0) break;
      response.body.append(buffer, 0, got);
      if (Clock::now() - counted_from > limit)
        throw TransferError("no complete answer within the exchange limit of " +
                            std::to_string(limit.count()) + " ms");
    }
    if (has_length && response.body.size() < length)
      throw TransferError("the connection closed in the middle of the answer");
    return response;
  }

 private:
  // The stream's bytes as they are written, each piece a chunk of the
  // chunked transfer coding, then the last chunk. WinHTTP's writes are
  // synchronous, so the wait for the producer is here, between them.
  template <class Write>
  static void send_stream(BodyStream& stream, Write& write_all) {
    std::string frame;
    std::vector<char> piece(1 << 16);
    for (std::size_t offset = 0;;) {
      const BodyStream::Chunk chunk =
          stream.read(offset, piece.data(), piece.size(), std::chrono::seconds(1));
      switch (chunk.state) {
        case BodyStream::State::data: {
          char size[20];
          std::snprintf(size, sizeof size, "%zx\r\n", chunk.size);
          frame.assign(size);
          frame.append(piece.data(), chunk.size);
          frame += "\r\n";
          write_all(frame.data(), static_cast<DWORD>(frame.size()));
          offset += chunk.size;
          break;
        }
        case BodyStream::State::finished:
          write_all("0\r\n\r\n", 5);
          return;
        case BodyStream::State::abandoned:
          // The request handle is closed unfinished, and its connection
          // with it.
          throw AbandonedError();
        case BodyStream::State::waiting:
          break;
      }
    }
  }

  Handle session_;
  Handle connect_;
  std::wstring host_;
  INTERNET_PORT port_ = 0;
};

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    sys::ignore_sigpipe();
    set_connection_factory([] { return std::make_unique<WinHttpConnection>(); });
  });
}

}  // namespace sayvel::http
