#pragma once

// Handing addresses and files to the desktop: the default browser or mail program for a link, the
// file manager for a saved file. Nothing here goes through a shell: the address or path travels
// as one argument of the handler the desktop has registered.
//
// Threads: any thread. Both calls return once the handler was started (or the file manager
// answered, at most a few seconds); neither waits for the opened program.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/webview/application.h"

namespace tev::webview {

// Opens the address with the desktop's default handler for its scheme. The error is a text for
// the log.
[[nodiscard]] Result<void, std::string> open_link(const std::string& uri);

// Shows the file selected in a file-manager window (org.freedesktop.FileManager1 ShowItems); when
// no file manager answers that call, opens the file's folder instead. A relative path is taken
// from the working folder.
[[nodiscard]] Result<void, std::string> reveal_path(const std::filesystem::path& path);

// The link opener as managed state, so callers reach it through the application handle and
// tests can put a recording one in its place.
struct LinkOpener {
  std::function<Result<void, std::string>(const std::string& uri)> open;
  std::function<Result<void, std::string>(const std::filesystem::path& path)> reveal;
};

// Registers the desktop's LinkOpener (open_link, reveal_path) as managed state.
class LinkOpenerPlugin : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "opener"; }
  [[nodiscard]] Result<PluginStart, std::string> initialize(AppHandle& app) override;
};

}  // namespace tev::webview
