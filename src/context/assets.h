#pragma once

// The embedded pages: a constant table of brotli-compressed files keyed by absolute path, made at
// build time from the built pages. A file is decompressed only when it is requested.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tev_desktop_lib::context {

struct EmbeddedFile {
  std::string_view path;                // absolute, e.g. "/assets/main-ChuZonhi.js"
  const unsigned char* data = nullptr;  // brotli stream
  std::size_t size = 0;
  std::size_t original_size = 0;
};

// One answer of the page scheme.
struct AssetResponse {
  std::string path;  // the file that answered, after the fallbacks
  std::string bytes;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Security-Policy on HTML
};

class AssetSet {
 public:
  // `files` must outlive the set; `html_csp` is the policy text sent with every HTML answer.
  AssetSet(std::span<const EmbeddedFile> files, std::string html_csp);

  // The decompressed bytes of exactly this absolute path; nothing when absent or corrupt.
  [[nodiscard]] std::optional<std::string> read(std::string_view path) const;

  // The answer to a request path, with the page fallbacks: the path without its leading "/"
  // (empty means "index.html"), then with ".html", then with "/index.html", then "index.html".
  // Nothing when even "index.html" is missing.
  [[nodiscard]] std::optional<AssetResponse> serve(std::string_view request_path) const;

  [[nodiscard]] std::span<const EmbeddedFile> files() const { return files_; }

  // Script hashes the shell adds to "script-src": none, because the shell injects its scripts as
  // user scripts, which the page's policy does not govern.
  [[nodiscard]] std::span<const std::string_view> script_hashes() const { return {}; }

 private:
  [[nodiscard]] const EmbeddedFile* find(std::string_view path) const;

  std::span<const EmbeddedFile> files_;
  std::string html_csp_;
};

// The content type of a file, from its extension.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

// The table generated from the built pages; empty when they were not built.
[[nodiscard]] std::span<const EmbeddedFile> embedded_files();

// The process's asset set (the generated table with the built-in policy).
[[nodiscard]] const AssetSet& embedded_assets();

}  // namespace tev_desktop_lib::context
