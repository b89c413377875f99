#pragma once

// application/x-www-form-urlencoded: query strings of requests and of incoming links.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tev_desktop_lib::auth {

// Name and value pairs in order; "+" reads as a space, percent escapes are decoded.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);
// "name=value&..." with every byte but the unreserved ones percent-encoded (space as "+").
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tev_desktop_lib::auth
