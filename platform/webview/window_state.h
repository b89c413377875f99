#pragma once

// Window geometry kept across runs in ".window-state.json" of the app-data folder: size,
// position, maximized, decorations and full-screen per window label. Visibility is not kept.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/base/result.h"

namespace tev::webview {

inline constexpr const char* kWindowStateFile = ".window-state.json";

struct WindowGeometry {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool decorations = true;
  bool fullscreen = false;

  bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry>;

enum class WindowStateError { Io };

// A missing or unreadable file, or an entry that makes no sense (no positive size), reads as
// nothing kept for that window; a bad file never stops start-up.
[[nodiscard]] WindowStates load_window_states(const std::filesystem::path& file);

// Written atomically: a mode-0600 temporary file beside it, flushed, then renamed over it.
[[nodiscard]] Result<void, WindowStateError> save_window_states(const std::filesystem::path& file,
                                                                const WindowStates& states);

// The file's bytes, keys sorted.
[[nodiscard]] std::string encode_window_states(const WindowStates& states);

}  // namespace tev::webview
