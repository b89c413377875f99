#include "upload/upload_plan.h"

#include <algorithm>
#include <cmath>

#include "text/unicode_text.h"

namespace tev_desktop_lib::upload {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxTitleChars = 255;
constexpr double kMaxMeetingSeconds = 86400;

bool is_unsigned_integer(const json& value) {
  return value.is_number_unsigned() ||
         (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace

std::uint64_t meeting_length(double duration_seconds) {
  if (std::isnan(duration_seconds)) return 0;
  const double rounded = std::round(duration_seconds);  // halves away from zero
  return static_cast<std::uint64_t>(std::clamp(rounded, 1.0, kMaxMeetingSeconds));
}

json create_meeting_body(const recorder::Session& session) {
  json body = json::object();
  body["number_of_chunks"] = session.chunks.size();
  body["meeting_length"] = meeting_length(session.duration_seconds);
  body["source"] = "desktop";
  body["recorded_at"] = session.started_at;
  if (session.title) {
    const std::string_view trimmed = text::trim_white_space(*session.title);
    if (!trimmed.empty()) body["title"] = text::keep_chars(trimmed, kMaxTitleChars);
  }
  if (session.user_notes && !text::trim_white_space(*session.user_notes).empty()) {
    body["user_notes"] = *session.user_notes;
  }
  if (session.calendar_event) body["calendar_event"] = *session.calendar_event;
  return body;
}

std::vector<UploadUrl> parse_upload_urls(const json& answer) {
  std::vector<UploadUrl> urls;
  if (!answer.is_object()) return urls;
  const auto list = answer.find("upload_urls");
  if (list == answer.end() || !list->is_array()) return urls;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    const auto index = entry.find("chunk_index");
    const auto url = entry.find("upload_url");
    if (index == entry.end() || !is_unsigned_integer(*index) || url == entry.end() ||
        !url->is_string()) {
      continue;
    }
    urls.push_back({index->get<std::uint64_t>(), url->get<std::string>()});
  }
  return urls;
}

std::vector<std::uint64_t> missing_chunk_indices(const std::vector<std::uint64_t>& uploaded,
                                                 std::size_t chunk_count) {
  std::vector<std::uint64_t> missing;
  for (std::uint64_t i = 0; i < chunk_count; ++i) {
    if (std::find(uploaded.begin(), uploaded.end(), i) == uploaded.end()) missing.push_back(i);
  }
  return missing;
}

std::vector<std::uint64_t> collect_uint_values(const json& array) {
  std::vector<std::uint64_t> values;
  if (!array.is_array()) return values;
  for (const auto& item : array) {
    if (is_unsigned_integer(item)) values.push_back(item.get<std::uint64_t>());
  }
  return values;
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_service_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

}  // namespace tev_desktop_lib::upload
