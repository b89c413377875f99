#include "meeting_detector/process_snapshot_reader.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace tev_desktop_lib::meeting_detector {
namespace {

constexpr std::size_t kFirstBuffer = 8192;
constexpr int kMaxCalls = 3;

// A parser callback that refuses an object with a key given twice.
class DuplicateKeyGuard {
 public:
  bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    // An object's keys are reported one level below the object itself.
    const auto level = static_cast<std::size_t>(depth);
    if (event == Event::object_start) {
      if (keys_.size() < level + 2) keys_.resize(level + 2);
      keys_[level + 1].clear();
    } else if (event == Event::key) {
      if (keys_.size() < level + 1) keys_.resize(level + 1);
      if (!keys_[level].insert(parsed.get<std::string>()).second) duplicate_ = true;
    }
    return true;
  }
  [[nodiscard]] bool duplicate() const { return duplicate_; }

 private:
  std::vector<std::set<std::string>> keys_;
  bool duplicate_ = false;
};

std::optional<bool> optional_bool(const nlohmann::json* value) {
  if (!value || value->is_null()) return false;
  if (!value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<Process> read_process(const nlohmann::json& element) {
  const nlohmann::json* app = nullptr;
  const nlohmann::json* name = nullptr;
  const nlohmann::json* kind = nullptr;
  const nlohmann::json* input = nullptr;
  const nlohmann::json* output = nullptr;
  if (element.is_object()) {
    auto member = [&](const char* key) -> const nlohmann::json* {
      const auto found = element.find(key);
      return found == element.end() ? nullptr : &*found;
    };
    app = member("app");
    name = member("name");
    kind = member("kind");
    input = member("input");
    output = member("output");
  } else if (element.is_array() && element.size() <= 5) {
    const nlohmann::json* fields[5] = {};
    for (std::size_t i = 0; i < element.size(); ++i) fields[i] = &element[i];
    app = fields[0];
    name = fields[1];
    kind = fields[2];
    input = fields[3];
    output = fields[4];
  } else {
    return std::nullopt;
  }
  if (!app || !app->is_string() || !name || !name->is_string()) return std::nullopt;
  if (kind && !kind->is_null() && !kind->is_string()) return std::nullopt;
  const auto in = optional_bool(input);
  const auto out = optional_bool(output);
  if (!in || !out) return std::nullopt;
  Process process;
  process.app = app->get<std::string>();
  process.name = name->get<std::string>();
  process.browser = kind && kind->is_string() && kind->get<std::string>() == "browser";
  process.input = *in;
  process.output = *out;
  return process;
}

}  // namespace

std::optional<std::vector<Process>> read_process_list(std::string_view text) {
  DuplicateKeyGuard guard;
  const auto document = nlohmann::json::parse(
      text,
      [&guard](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        return guard(depth, event, parsed);
      },
      false);
  if (document.is_discarded() || guard.duplicate() || !document.is_object()) return std::nullopt;
  std::vector<Process> processes;
  const auto list = document.find("processes");
  if (list == document.end()) return processes;
  if (!list->is_array()) return std::nullopt;
  for (const auto& element : *list) {
    auto process = read_process(element);
    if (!process) return std::nullopt;
    processes.push_back(std::move(*process));
  }
  return processes;
}

std::optional<std::vector<Process>> take_process_snapshot(const SnapshotCall& snapshot) {
  std::string buffer(kFirstBuffer, '\0');
  for (int call = 0; call < kMaxCalls; ++call) {
    const std::int32_t answer = snapshot(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    if (answer == 0) return std::nullopt;
    if (answer > 0) {
      if (static_cast<std::size_t>(answer) >= buffer.size()) return std::nullopt;
      return read_process_list(std::string_view(buffer.data(), static_cast<std::size_t>(answer)));
    }
    const std::int64_t needed = -static_cast<std::int64_t>(answer);  // the length plus one
    buffer.assign(static_cast<std::size_t>(needed) + 1024, '\0');
  }
  return std::nullopt;
}

}  // namespace tev_desktop_lib::meeting_detector
