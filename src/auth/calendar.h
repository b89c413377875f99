#pragma once

// The calendar_events command: the person's calendar events in a time range, read from the web
// service's calendar integration with the signed-in account's access token.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/auth_state.h"

namespace tev_desktop_lib::auth {

// An RFC 3339 date-time with a time-zone offset ("2026-05-01T09:00:00+02:00").
bool is_rfc3339_date_time(std::string_view text);

// The events value, or the error object {"code", "message", "status"?} for the page.
tev::runtime::Task<tev::Result<nlohmann::json, nlohmann::json>> calendar_events(
    AuthState& auth, std::string time_min, std::string time_max);

}  // namespace tev_desktop_lib::auth
