#include "auth/calendar.h"

#include "auth/form_encoding.h"
#include "text/unicode_text.h"

namespace tev_desktop_lib::auth {

using nlohmann::json;
using tev::fail;
using tev::Result;
using tev::runtime::Task;

namespace {

constexpr std::size_t kMaxMessageChars = 300;

json api_error(std::uint16_t status, std::string message) {
  return json{{"code", "api"}, {"message", std::move(message)}, {"status", status}};
}
json signed_out_error() { return json{{"code", "signed_out"}, {"message", "signed out"}}; }
json network_error() { return json{{"code", "network"}, {"message", "could not reach Tev"}}; }

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "/error/message", else a top-level "message" of an object; a text is cut to 300 characters.
std::string service_message(const json& body) {
  const json* found = nullptr;
  if (body.is_object()) {
    const auto error = body.find("error");
    if (error != body.end() && error->is_object() && error->contains("message")) {
      found = &(*error)["message"];
    } else if (body.contains("message")) {
      found = &body["message"];
    }
  }
  if (found == nullptr || !found->is_string()) return "Calendar unavailable";
  return std::string(text::keep_chars(found->get_ref<const std::string&>(), kMaxMessageChars));
}

}  // namespace

bool is_rfc3339_date_time(std::string_view t) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) ||
      t[7] != '-' || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') ||
      !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
      !digits(t, 17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (t[at] == '.') {
    const std::size_t first = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == first) return false;
  }
  if (at >= t.size()) return false;
  if (t[at] == 'Z' || t[at] == 'z') return at + 1 == t.size();
  if (t[at] != '+' && t[at] != '-') return false;
  int offset_hours = 0, offset_minutes = 0;
  return at + 6 == t.size() && digits(t, at + 1, 2, offset_hours) && t[at + 3] == ':' &&
         digits(t, at + 4, 2, offset_minutes) && offset_hours <= 23 && offset_minutes <= 59;
}

Task<Result<json, json>> calendar_events(AuthState& auth, std::string time_min,
                                         std::string time_max) {
  if (!is_rfc3339_date_time(time_min) || !is_rfc3339_date_time(time_max)) {
    co_return fail(api_error(400, "Invalid time range"));
  }
  // Each call has a client of its own, without a user agent of its own.
  tev::http::ClientSettings settings;
  settings.timeout = std::chrono::seconds(20);
  settings.ca_file = auth.options().ca_file;
  settings.stop = auth.runtime().stop_token();
  auto created = tev::http::create_client(std::move(settings));
  if (!created) co_return fail(network_error());
  std::shared_ptr<tev::http::Client> client = std::move(*created);

  const std::string url =
      auth.api_url("/integrations/calendar/events") + "?" +
      form_encode({{"provider", "all"}, {"time_min", time_min}, {"time_max", time_max}});
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<std::optional<std::string>, AuthError> token = std::optional<std::string>{};
    if (attempt == 0) {
      token = co_await auth.valid_access_token();
    } else {
      token = co_await auth.refresh_tokens();
    }
    if (!token) co_return fail(network_error());
    if (!*token) co_return fail(signed_out_error());
    tev::http::Request request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + **token}};
    auto call = [client, request = std::move(request)] { return client->send(request); };
    auto answer = co_await auth.runtime().spawn_blocking(std::move(call));
    if (!answer) co_return fail(network_error());
    if (answer->status == 401 && attempt == 0) continue;
    json body = json::parse(answer->body, nullptr, false);
    if (body.is_discarded() || !answer->body_complete) body = nullptr;
    if (answer->status < 200 || answer->status > 299) {
      co_return fail(api_error(answer->status, service_message(body)));
    }
    if (!body.is_object() || !body.contains("events")) co_return json::array();
    co_return body["events"];
  }
  co_return fail(network_error());  // not reached: the second attempt always answers
}

}  // namespace tev_desktop_lib::auth
