#include "platform/webview/event_registry.h"

#include <algorithm>

namespace tev::webview {

bool is_valid_event_name(std::string_view event) {
  if (event.empty() || event.size() > 256) return false;
  return std::all_of(event.begin(), event.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::uint64_t EventRegistry::listen(std::string_view label, std::string_view event,
                                    std::uint64_t handler) {
  const std::uint64_t id = next_id_++;
  listeners_.push_back(Listener{std::string(label), std::string(event), handler, id});
  return id;
}

bool EventRegistry::unlisten(std::string_view label, std::string_view event,
                             std::uint64_t event_id) {
  auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    return l.id == event_id && l.label == label && l.event == event;
  });
  if (found == listeners_.end()) return false;
  listeners_.erase(found);
  return true;
}

void EventRegistry::forget_window(std::string_view label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.label == label; });
}

std::vector<EventDelivery> EventRegistry::deliveries(std::string_view event,
                                                     const nlohmann::ordered_json& payload,
                                                     std::string_view target_label) const {
  std::vector<EventDelivery> out;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    if (!target_label.empty() && l.label != target_label) continue;
    nlohmann::ordered_json argument = nlohmann::ordered_json::object();
    argument["event"] = l.event;
    argument["id"] = l.id;
    argument["payload"] = payload;
    out.push_back(EventDelivery{l.label, callback_script(l.handler, argument)});
  }
  return out;
}

std::string to_script_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string to_script_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string callback_script(std::uint64_t handler, const nlohmann::ordered_json& argument) {
  return "window.__TEV_BRIDGE__.runCallback(" + std::to_string(handler) + ", " +
         to_script_json(argument) + ");";
}

}  // namespace tev::webview
