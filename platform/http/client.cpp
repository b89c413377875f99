#include <limits>

#include "platform/http/http.h"

namespace tev::http {

Result<std::uint16_t, HttpError> Client::stream(const Request& request, const StreamLimits& limits,
                                                const BodySink& sink) {
  auto response = send(request);
  if (!response) return fail(response.error());
  if (!response->body_complete) {
    return fail(HttpError{HttpErrorKind::Transfer, "the connection broke during the body"});
  }
  if (response->status < 200 || response->status > 299) return response->status;
  if (limits.max_bytes != 0 && response->body.size() > limits.max_bytes) {
    return fail(HttpError{HttpErrorKind::Transfer, "the answer is too large"});
  }
  if (!sink(response->body, response->body.size())) {
    return fail(HttpError{HttpErrorKind::Transfer, "the transfer was stopped"});
  }
  return response->status;
}

}  // namespace tev::http
