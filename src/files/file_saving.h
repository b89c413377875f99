#pragma once

// Saving a file the page hands over: its bytes as the raw body of the call, a suggested name in
// a header, a save dialog for the place, and the saved file shown in the file manager.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace tev_desktop_lib::files {

using tev::fail;
using tev::Result;

inline constexpr std::size_t kMaxSaveBytes = 209'715'200;  // 200 MiB
inline constexpr std::size_t kMaxFileNameCharacters = 200;
inline constexpr const char* kFileNameHeader = "x-tev-file-name";
inline constexpr const char* kFallbackFileName = "Download";

enum class SaveError {
  Invalid,  // a bad body, or a chosen place that is not a local file
  Write,    // the file could not be written
};
[[nodiscard]] std::string_view save_error_text(SaveError error);  // "invalid", "write"

// Drops control characters, replaces path separators, trims blanks and leading dots, keeps at
// most 200 characters; never empty.
[[nodiscard]] std::string sanitize_file_name(std::string_view name);

// The name to suggest for a header value (absent: no header). Only a value of printable ASCII
// and tabs is percent-decoded and cleaned; anything else suggests "Download".
[[nodiscard]] std::string suggested_file_name(const std::optional<std::string_view>& header);

// Where the person chose to save; cancelled when the dialog was dismissed.
struct SaveChoice {
  bool cancelled = false;
  std::optional<std::filesystem::path> local_path;  // absent: the place is not a local file
};

// Shows the save dialog and waits until it closes. Called off the main thread.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  [[nodiscard]] virtual SaveChoice choose(std::string_view suggested_name) = 0;
};

// Shows a saved file selected in the file manager; failures are the revealer's own business.
class FileRevealer {
 public:
  virtual ~FileRevealer() = default;
  virtual void reveal(const std::filesystem::path& file) = 0;
};

// Writes bytes to a new file beside the target and renames it over the target, so a failed
// write never leaves a half file and never touches what was there before. A symbolic link keeps
// pointing where it did and the file behind it gets the bytes; a replaced file keeps its
// permissions; a file without write permission is not replaced (Write); so is anything that is
// not a regular file.
[[nodiscard]] Result<void, SaveError> write_file_replacing(const std::filesystem::path& target,
                                                           std::string_view bytes);

// 1 to 200 MiB of raw bytes.
[[nodiscard]] bool acceptable_body(bool raw_body, std::size_t size);

// The whole command: true when saved, false when the person cancelled.
struct SaveRequest {
  bool raw_body = false;  // false when the call carried JSON arguments instead of bytes
  std::string_view body;
  std::optional<std::string_view> file_name_header;
};
[[nodiscard]] Result<bool, SaveError> save_file(const SaveRequest& request, SaveDialog& dialog,
                                                FileRevealer& revealer);

}  // namespace tev_desktop_lib::files
