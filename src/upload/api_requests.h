#pragma once

// The upload worker's requests: authorised JSON requests to the web service (one forced
// refresh after a 401) and plain PUTs of file bytes to pre-signed storage addresses. Nothing is
// logged here: addresses, tokens and bodies never reach the log.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth/auth_state.h"
#include "platform/base/result.h"
#include "platform/http/http.h"
#include "upload/upload_error.h"

namespace tev_desktop_lib::upload {

// What the upload's requests need: the account (tokens, service address, run time), the upload
// client (600 s) and the program's exit. Once the program is ending no request leaves: each is
// checked on the thread that sends it, just before it goes, after every wait for a token. A
// request already on its way is not called back.
struct ApiContext {
  auth::AuthState& auth;
  tev::http::Client& client;
  tev::runtime::TransferStop* stop = nullptr;  // none: the requests never end with the program
};

struct ApiRequest {
  nlohmann::json body;  // api_send_opt_body: null sends no body
  tev::http::Method method = tev::http::Method::Post;
  std::string path;  // beginning with "/", without "/v1"
  // For a request that makes something on the service (a meeting, an attachment): receives the
  // exit's hold as the request leaves (after its token), for the caller to keep until the answer
  // is recorded. A request answered 401 made nothing, so its hold is let go before the refresh.
  std::optional<tev::runtime::TransferStop::Hold>* answer_hold = nullptr;
};

struct ApiAnswer {
  std::uint16_t status = 0;
  nlohmann::json body;
};

// 429, 401 and >= 500 are Retry; every other status is left to the caller (nullopt).
std::optional<UploadError> map_api_status(std::uint16_t status, const nlohmann::json& body);
// "/error/message", else a top-level "message" of an object, cut to 300 characters; else
// "The recording was refused".
std::string server_error_message(const nlohmann::json& body);

// The answer's JSON for 2xx; a Retry from map_api_status; Fatal with the service's message.
tev::runtime::Task<tev::Result<nlohmann::json, UploadError>> api_send(ApiContext context,
                                                                      ApiRequest request);
// The status and JSON of every answer map_api_status leaves undecided, 2xx included.
tev::runtime::Task<tev::Result<ApiAnswer, UploadError>> api_send_opt_body(ApiContext context,
                                                                          ApiRequest request);
// PUT of the bytes to a pre-signed address; every failure is Retry.
tev::runtime::Task<tev::Result<void, UploadError>> put_to_storage(ApiContext context,
                                                                  std::string url,
                                                                  std::string bytes,
                                                                  std::string content_type);

}  // namespace tev_desktop_lib::upload
