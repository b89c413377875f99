#include "context/assets.h"

#include <brotli/decode.h>

#include <array>

namespace tev_desktop_lib::context {

namespace {

struct TypeByExtension {
  std::string_view extension;
  std::string_view content_type;
};

constexpr std::array<TypeByExtension, 17> kContentTypes{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
}};

bool ends_with_ascii_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  for (const auto& entry : kContentTypes) {
    if (ends_with_ascii_case(path, entry.extension)) return entry.content_type;
  }
  return "application/octet-stream";
}

AssetSet::AssetSet(std::span<const EmbeddedFile> files, std::string html_csp)
    : files_(files), html_csp_(std::move(html_csp)) {}

const EmbeddedFile* AssetSet::find(std::string_view path) const {
  for (const auto& file : files_) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::optional<std::string> AssetSet::read(std::string_view path) const {
  const EmbeddedFile* file = find(path);
  if (file == nullptr) return std::nullopt;
  std::string bytes(file->original_size, '\0');
  std::size_t decoded = bytes.size();
  // The decoder needs a non-null output even for an empty file.
  std::array<std::uint8_t, 1> empty{};
  auto* out = bytes.empty() ? empty.data() : reinterpret_cast<std::uint8_t*>(bytes.data());
  if (BrotliDecoderDecompress(file->size, file->data, &decoded, out) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != file->original_size) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<AssetResponse> AssetSet::serve(std::string_view request_path) const {
  std::string_view path = request_path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::string base = path.empty() ? std::string("index.html") : std::string(path);
  const std::array<std::string, 4> candidates{"/" + base, "/" + base + ".html",
                                              "/" + base + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (find(candidate) == nullptr) continue;
    auto bytes = read(candidate);
    if (!bytes) return std::nullopt;  // a corrupt table entry: answer as not found
    AssetResponse response;
    response.path = candidate;
    response.bytes = std::move(*bytes);
    response.content_type = std::string(content_type_for(candidate));
    if (ends_with_ascii_case(candidate, ".html")) {
      response.headers.emplace_back("Content-Security-Policy", html_csp_);
    }
    return response;
  }
  return std::nullopt;
}

}  // namespace tev_desktop_lib::context
