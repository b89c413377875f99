// libcurl implementation of the HTTP client port.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/http/http.h"

namespace tev::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool valid_header(const std::string& name, const std::string& value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) return false;
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\r' || u == '\n' || u == 0 || u == 0x7f;
  });
}

// Only absolute https URLs are sent; anything else fails before a connection is made.
bool is_https_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  char* raw_scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, CurlStringDeleter> scheme(raw_scheme);
  return std::string_view(scheme.get()) == "https";
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// libcurl asks at least once a second while a transfer waits, so a stop is noticed that soon.
int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

HttpError cancelled() { return HttpError{HttpErrorKind::Cancelled, "the transfer was cancelled"}; }

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpErrorKind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return HttpErrorKind::Connect;
    default:
      return HttpErrorKind::Transfer;
  }
}

class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientSettings settings) : settings_(std::move(settings)) {}

  Result<Response, HttpError> send(const Request& request) override {
    Response response;
    auto prepared = prepare(request);
    if (!prepared) return fail(prepared.error());
    CURL* h = prepared->easy.get();
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail(cancelled());
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
      // An answer head arrived but its body did not come in full: the caller decides what an
      // incomplete body means.
      if (status > 0 && status < 1000) {
        response.status = static_cast<std::uint16_t>(status);
        response.body_complete = false;
        return response;
      }
      return fail(HttpError{kind_of(code), curl_easy_strerror(code)});
    }
    response.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 999L));
    return response;
  }

  Result<std::uint16_t, HttpError> stream(const Request& request, const StreamLimits& limits,
                                          const BodySink& sink) override {
    auto prepared = prepare(request);
    if (!prepared) return fail(prepared.error());
    CURL* h = prepared->easy.get();
    StreamState state{h, &limits, &sink};
    // No total time-out: a large package on a slow line may take long, but a silent line ends.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
    if (limits.max_bytes != 0) {
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, stream_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail(cancelled());
    if (state.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return fail(HttpError{HttpErrorKind::Transfer, "the answer is too large"});
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return fail(HttpError{HttpErrorKind::Timeout,
                            "the transfer timed out: no data for " +
                                std::to_string(limits.stall_timeout.count()) + " seconds"});
    }
    if (state.stopped) return fail(HttpError{HttpErrorKind::Transfer, "the transfer was stopped"});
    if (code != CURLE_OK) return fail(HttpError{kind_of(code), curl_easy_strerror(code)});
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<std::uint16_t>(std::clamp(status, 0L, 999L));
  }

 private:
  struct Prepared {
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
  };

  struct StreamState {
    CURL* easy;
    const StreamLimits* limits;
    const BodySink* sink;
    std::uint64_t received = 0;
    bool too_large = false;
    bool stopped = false;
  };

  static size_t stream_body(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<StreamState*>(user);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return length;  // an error page is not the body asked for
    state.received += length;
    if (state.limits->max_bytes != 0 && state.received > state.limits->max_bytes) {
      state.too_large = true;
      return 0;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(state.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    const auto total = announced >= 0
                           ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced))
                           : std::nullopt;
    if (!(*state.sink)(std::string_view(data, length), total)) {
      state.stopped = true;
      return 0;
    }
    return length;
  }

  // An easy handle set up for the request, everything but its time-outs and body sink.
  Result<Prepared, HttpError> prepare(const Request& request) const {
    if (!is_https_url(request.url)) {
      return fail(HttpError{HttpErrorKind::InvalidRequest, "not an https URL"});
    }
    if (settings_.stop.stop_requested()) return fail(cancelled());
    Prepared prepared;
    auto& headers = prepared.headers;
    // Without this, curl waits for "100 Continue" before sending a large body.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    for (const auto& [name, value] : request.headers) {
      if (!valid_header(name, value)) {
        return fail(HttpError{HttpErrorKind::InvalidRequest, "invalid header"});
      }
      const std::string line = name + ": " + value;
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) return fail(HttpError{HttpErrorKind::Internal, "out of memory"});
      headers.release();
      headers.reset(grown);
    }
    prepared.easy.reset(curl_easy_init());
    if (!prepared.easy) return fail(HttpError{HttpErrorKind::Internal, "curl_easy_init failed"});
    CURL* h = prepared.easy.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (settings_.stop.stop_possible()) {
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_stop);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &settings_.stop);
    }
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings_.ca_file.c_str());
    if (!settings_.user_agent.empty()) {
      curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    switch (request.method) {
      case Method::Get:
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        break;
      case Method::Post:
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        break;
      case Method::Put:
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
      case Method::Delete:
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }
    if (request.body) {
      // The request outlives the transfer, so curl may point at its bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == Method::Post) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
    return prepared;
  }

  const ClientSettings settings_;
};

}  // namespace

Result<std::unique_ptr<Client>, HttpError> create_client(ClientSettings settings) {
  if (!global_init()) return fail(HttpError{HttpErrorKind::Internal, "curl_global_init failed"});
  return std::unique_ptr<Client>(std::make_unique<CurlClient>(std::move(settings)));
}

}  // namespace tev::http
