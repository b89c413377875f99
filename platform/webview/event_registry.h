#pragma once

// The pages' event listeners, per window. Main thread only (listen and unlisten arrive as invokes
// there, and deliveries are posted there).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tev::webview {

// Event names: letters, digits and "-", "/", ":", "_"; 1 to 256 characters.
[[nodiscard]] bool is_valid_event_name(std::string_view event);

// One delivery: evaluate `script` in the window `label`.
struct EventDelivery {
  std::string label;
  std::string script;
};

class EventRegistry {
 public:
  // Returns the new listener's event id.
  std::uint64_t listen(std::string_view label, std::string_view event, std::uint64_t handler);
  // False when no such listener of this window exists.
  bool unlisten(std::string_view label, std::string_view event, std::uint64_t event_id);
  // A page that navigates or reloads loses its callbacks; its listeners go with them.
  void forget_window(std::string_view label);

  // The scripts that deliver one event to every listener (target empty) or to the listeners of
  // one window, in the order the listeners were added.
  [[nodiscard]] std::vector<EventDelivery> deliveries(std::string_view event,
                                                      const nlohmann::ordered_json& payload,
                                                      std::string_view target_label = {}) const;

 private:
  struct Listener {
    std::string label;
    std::string event;
    std::uint64_t handler;
    std::uint64_t id;
  };
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

// JSON text safe to embed in a script: ASCII only (so U+2028/U+2029 and invalid UTF-8 cannot
// break out), invalid UTF-8 replaced. Keys keep the order the value holds them in.
[[nodiscard]] std::string to_script_json(const nlohmann::json& value);
[[nodiscard]] std::string to_script_json(const nlohmann::ordered_json& value);

// The script that runs one page callback with one argument.
[[nodiscard]] std::string callback_script(std::uint64_t handler,
                                          const nlohmann::ordered_json& argument);

}  // namespace tev::webview
