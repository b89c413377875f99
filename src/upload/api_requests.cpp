#include "upload/api_requests.h"

#include "text/unicode_text.h"

namespace tev_desktop_lib::upload {

using nlohmann::json;
using tev::fail;
using tev::Result;
using tev::runtime::Task;

namespace {

constexpr std::size_t kMaxMessageChars = 300;

// The value at "/error/message", else the top-level "message" of an object.
const json* find_message(const json& body) {
  if (!body.is_object()) return nullptr;
  const auto error = body.find("error");
  if (error != body.end() && error->is_object()) {
    const auto message = error->find("message");
    if (message != error->end()) return &*message;
  }
  const auto message = body.find("message");
  return message != body.end() ? &*message : nullptr;
}

// The failure of a request that did not leave because the program is ending; the worker reports
// nothing then.
constexpr const char* kNotSentAtExit = "Could not reach Tev";

// Sends `request` on the blocking pool, unless the program is ending by the time the pool takes
// it: the last moment before it leaves.
Task<Result<tev::http::Response, tev::http::HttpError>> send_unless_ending(
    ApiContext context, tev::http::Request request) {
  tev::http::Client* client = &context.client;
  const tev::runtime::TransferStop* stop = context.stop;
  auto call = [client, stop,
               request =
                   std::move(request)]() -> Result<tev::http::Response, tev::http::HttpError> {
    if (stop != nullptr && stop->ending()) {
      return fail(
          tev::http::HttpError{tev::http::HttpErrorKind::Cancelled, "the program is ending"});
    }
    return client->send(request);
  };
  auto answer = co_await context.auth.runtime().spawn_blocking(std::move(call));
  co_return answer;
}

std::string status_line(std::uint16_t status) {
  return std::to_string(status) + " " + std::string(tev::http::reason_phrase(status));
}

// Sends one authorised request; the answer, or the Retry of an unusable token or no answer.
// `first` selects the token: the usable one, or a forced refresh after a 401.
Task<Result<tev::http::Response, UploadError>> send_authorised(ApiContext context,
                                                               const ApiRequest& request,
                                                               bool with_body, bool first) {
  // An earlier try was answered 401 and made nothing: the exit need not wait for the refresh.
  if (request.answer_hold != nullptr) request.answer_hold->reset();
  Result<std::optional<std::string>, auth::AuthError> token = std::optional<std::string>{};
  if (first) {
    token = co_await context.auth.valid_access_token();
  } else {
    token = co_await context.auth.refresh_tokens();
  }
  if (!token) {
    co_return fail(UploadError::retry("Could not refresh the session: " +
                                      std::string(auth::auth_error_display(token.error()))));
  }
  if (!*token) {
    co_return fail(UploadError::retry("Signed out; the recording will upload after you sign in"));
  }
  // The token may have taken long. A request that makes something holds the exit from here until
  // its answer is recorded; once the program is ending it is not sent at all.
  if (request.answer_hold != nullptr && context.stop != nullptr) {
    auto hold = context.stop->hold_for_answer();
    if (!hold) co_return fail(UploadError::retry(kNotSentAtExit));
    request.answer_hold->emplace(std::move(*hold));
  }
  tev::http::Request http_request;
  http_request.method = request.method;
  http_request.url = context.auth.api_url(request.path);
  http_request.headers = {{"Authorization", "Bearer " + **token}};
  if (with_body) {
    http_request.headers.emplace_back("Content-Type", "application/json");
    // Texts of the record are valid UTF-8; should one ever not be, it is sent replaced rather
    // than thrown on.
    http_request.body = request.body.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  auto answer = co_await send_unless_ending(context, std::move(http_request));
  if (!answer) co_return fail(UploadError::retry("Could not reach Tev"));
  co_return std::move(*answer);
}

// Both attempts of an authorised request; the final answer's status and JSON.
Task<Result<ApiAnswer, UploadError>> send_with_refresh(ApiContext context, ApiRequest request,
                                                       bool with_body) {
  for (int attempt = 0;; ++attempt) {
    auto answer = co_await send_authorised(context, request, with_body, attempt == 0);
    if (!answer) co_return fail(answer.error());
    if (answer->status == 401 && attempt == 0) continue;
    json body = json::parse(answer->body, nullptr, false);
    if (body.is_discarded() || !answer->body_complete) body = nullptr;
    co_return ApiAnswer{answer->status, std::move(body)};
  }
}

}  // namespace

std::string debug_form(const UploadError& error) {
  const json message = error.message;
  return std::string(error.kind == UploadError::Kind::Retry ? "Retry(" : "Fatal(") +
         message.dump(-1, ' ', false, json::error_handler_t::replace) + ")";
}

std::optional<UploadError> map_api_status(std::uint16_t status, const json& body) {
  if (status == 429) {
    const json* message = find_message(body);
    if (message != nullptr && message->is_string()) {
      return UploadError::retry(
          std::string(text::keep_chars(message->get_ref<const std::string&>(), kMaxMessageChars)));
    }
    return UploadError::retry("Tev answered 429");
  }
  if (status == 401 || status >= 500) {
    return UploadError::retry("Tev answered " + std::to_string(status));
  }
  return std::nullopt;
}

std::string server_error_message(const json& body) {
  const json* message = find_message(body);
  if (message == nullptr || !message->is_string()) return "The recording was refused";
  return std::string(text::keep_chars(message->get_ref<const std::string&>(), kMaxMessageChars));
}

Task<Result<json, UploadError>> api_send(ApiContext context, ApiRequest request) {
  auto answer = co_await send_with_refresh(context, std::move(request), true);
  if (!answer) co_return fail(answer.error());
  if (answer->status >= 200 && answer->status <= 299) co_return std::move(answer->body);
  if (auto decided = map_api_status(answer->status, answer->body)) co_return fail(*decided);
  co_return fail(UploadError::fatal(server_error_message(answer->body)));
}

Task<Result<ApiAnswer, UploadError>> api_send_opt_body(ApiContext context, ApiRequest request) {
  const bool with_body = !request.body.is_null();
  auto answer = co_await send_with_refresh(context, std::move(request), with_body);
  if (!answer) co_return fail(answer.error());
  if (auto decided = map_api_status(answer->status, answer->body)) co_return fail(*decided);
  co_return std::move(*answer);
}

Task<Result<void, UploadError>> put_to_storage(ApiContext context, std::string url,
                                               std::string bytes, std::string content_type) {
  tev::http::Request request;
  request.method = tev::http::Method::Put;
  request.url = std::move(url);
  request.headers = {{"Content-Type", std::move(content_type)}};
  request.body = std::move(bytes);
  auto answer = co_await send_unless_ending(context, std::move(request));
  if (!answer) co_return fail(UploadError::retry("Could not reach storage"));
  const std::uint16_t status = answer->status;
  if (status >= 200 && status <= 299) co_return Result<void, UploadError>{};
  // An object that is already stored counts as stored.
  if (status == 409 || answer->body.find("already exists") != std::string::npos ||
      answer->body.find("Duplicate") != std::string::npos) {
    co_return Result<void, UploadError>{};
  }
  if (status == 429 || (status >= 500 && status <= 599)) {
    co_return fail(UploadError::retry("Storage answered " + status_line(status)));
  }
  co_return fail(UploadError::retry("Storage refused the file (" + status_line(status) + ")"));
}

}  // namespace tev_desktop_lib::upload
