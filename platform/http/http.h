#pragma once

// HTTP client port: HTTPS requests with a total time-out, the system trust store (or a CA file a
// test build passes in), no redirects followed.
//
// Contract: `send` blocks the calling thread until the answer's body has been read or the
// request failed; call it on the run time's pool for blocking work, never on the GTK main thread
// or an Asio worker that others wait on. A client may be used from several threads at once.
// Request bodies, URLs and headers are never logged here: they may carry tokens or signed URLs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace tev::http {

enum class Method { Get, Post, Put, Delete };

enum class HttpErrorKind {
  InvalidRequest,  // the URL does not parse, is not https, or a header value is invalid
  Connect,         // name resolution, connection or TLS failed
  Timeout,         // no answer head within the time-out
  Transfer,        // the connection broke before an answer head arrived
  Cancelled,       // the client's stop token asked the transfer to end
  Internal,        // the library could not be set up
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Internal;
  std::string detail;  // for the log; never holds the URL or a body
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // absent: no body is sent
};

struct Response {
  std::uint16_t status = 0;
  std::string body;
  // False when the answer head arrived but the body could not be read completely (a time-out or
  // a dropped connection while it was received); `body` then holds what did arrive.
  bool body_complete = true;
};

struct ClientSettings {
  std::string user_agent;                     // empty: no User-Agent header of our own
  std::chrono::milliseconds timeout{20'000};  // total per request, connect to end of body
  std::string ca_file;                        // empty: the system trust store
  // Once a stop is requested, a request in flight ends within about a second and later ones
  // fail at once, all with Cancelled: the process is ending and must not wait for a transfer.
  std::stop_token stop;
};

// Limits of a streamed answer, which has no total time-out.
struct StreamLimits {
  std::chrono::seconds stall_timeout{30};  // fails when no byte arrives for this long
  std::uint64_t max_bytes = 0;             // fails when the body grows past this; 0: no cap
};

// Takes each piece of a streamed body as it arrives, with the length the server announced when
// it did; answering false stops the transfer.
using BodySink =
    std::function<bool(std::string_view piece, std::optional<std::uint64_t> announced)>;

class Client {
 public:
  virtual ~Client() = default;
  [[nodiscard]] virtual Result<Response, HttpError> send(const Request& request) = 0;

  // Sends the request and hands the body of an answer with a status of 200 to 299 to `sink`
  // piece by piece; other answers' bodies are dropped. Answers the status. A stall, a body past
  // the cap (Transfer, "too large") or a stop asked for by the sink ends it with an error.
  // The default sends the whole request with send() and hands its body over as one piece.
  [[nodiscard]] virtual Result<std::uint16_t, HttpError> stream(const Request& request,
                                                                const StreamLimits& limits,
                                                                const BodySink& sink);
};

// Builds the libcurl client. Fails with Internal when the library cannot be initialised.
[[nodiscard]] Result<std::unique_ptr<Client>, HttpError> create_client(ClientSettings settings);

// The parts of an absolute URL of any scheme. Any thread; never blocks.
struct Url {
  std::string scheme;                // lower case
  std::string host;                  // as written
  std::string path;                  // "/" when the URL has none
  std::optional<std::string> query;  // without the "?", still encoded
};
// Absent when the text is not an absolute URL.
[[nodiscard]] std::optional<Url> parse_url(std::string_view text);

// The standard reason phrase of a status ("Service Unavailable" for 503), or
// "<unknown status code>".
[[nodiscard]] std::string_view reason_phrase(std::uint16_t status);

}  // namespace tev::http
