#include "platform/webview/window_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

namespace tev::webview {

namespace {

constexpr int kMaxDimension = 100000;

std::optional<int> int_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  if (value < -kMaxDimension || value > kMaxDimension) return std::nullopt;
  return static_cast<int>(value);
}

bool bool_member(const nlohmann::json& object, const char* key, bool fallback) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

bool write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

WindowStates load_window_states(const std::filesystem::path& file) {
  WindowStates states;
  std::ifstream in(file, std::ios::binary);
  if (!in) return states;
  std::stringstream text;
  text << in.rdbuf();
  const auto document = nlohmann::json::parse(text.str(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    spdlog::warn("window state: {} is unreadable; starting without it", file.string());
    return states;
  }
  for (const auto& [label, entry] : document.items()) {
    if (!entry.is_object()) continue;
    const auto width = int_member(entry, "width");
    const auto height = int_member(entry, "height");
    if (!width || !height || *width <= 0 || *height <= 0) continue;
    WindowGeometry geometry;
    geometry.width = *width;
    geometry.height = *height;
    geometry.x = int_member(entry, "x");
    geometry.y = int_member(entry, "y");
    if (!geometry.x || !geometry.y) geometry.x = geometry.y = std::nullopt;
    geometry.maximized = bool_member(entry, "maximized", false);
    geometry.decorations = bool_member(entry, "decorations", true);
    geometry.fullscreen = bool_member(entry, "fullscreen", false);
    states.emplace(label, geometry);
  }
  return states;
}

std::string encode_window_states(const WindowStates& states) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [label, geometry] : states) {
    nlohmann::json entry = nlohmann::json::object();
    entry["width"] = geometry.width;
    entry["height"] = geometry.height;
    if (geometry.x && geometry.y) {
      entry["x"] = *geometry.x;
      entry["y"] = *geometry.y;
    }
    entry["maximized"] = geometry.maximized;
    entry["decorations"] = geometry.decorations;
    entry["fullscreen"] = geometry.fullscreen;
    document[label] = std::move(entry);
  }
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void, WindowStateError> save_window_states(const std::filesystem::path& file,
                                                  const WindowStates& states) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return fail(WindowStateError::Io);
  const std::filesystem::path temporary = file.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(WindowStateError::Io);
  const bool written = write_fully(fd, encode_window_states(states)) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    return fail(WindowStateError::Io);
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return fail(WindowStateError::Io);
  }
  const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace tev::webview
