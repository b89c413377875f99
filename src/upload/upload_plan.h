#pragma once

// The pure parts of one upload: the meeting's create body, the service's upload addresses,
// which chunks are missing, and the checks that keep names from the record and ids from the
// service to one plain path component each.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "recorder/session.h"

namespace tev_desktop_lib::upload {

struct UploadUrl {
  std::uint64_t chunk_index = 0;
  std::string upload_url;
};

// The body of POST /meetings: keys sorted, optional ones only when they have a value.
nlohmann::json create_meeting_body(const recorder::Session& session);
// "durationSeconds" rounded half away from zero, limited to 1..86400; 0 when not a number.
std::uint64_t meeting_length(double duration_seconds);

std::vector<UploadUrl> parse_upload_urls(const nlohmann::json& answer);
std::vector<std::uint64_t> missing_chunk_indices(const std::vector<std::uint64_t>& uploaded,
                                                 std::size_t chunk_count);
std::vector<std::uint64_t> collect_uint_values(const nlohmann::json& array);

// A file name from session.json that names one entry inside its folder: not empty, not "." or
// "..", no "/" and no NUL.
bool is_plain_file_name(std::string_view name);
// An id from the service that may stand as one path segment: letters, digits, "-", "_".
bool is_service_id(std::string_view id);

}  // namespace tev_desktop_lib::upload
