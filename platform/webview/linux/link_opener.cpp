#include "platform/webview/link_opener.h"

#include <gio/gio.h>

#include <memory>
#include <system_error>

#include "platform/base/linux/glib_ptr.h"
#include "platform/webview/linux/gobject_ptr.h"

namespace tev::webview {

namespace {

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";
// A file manager that is activated by the call may need a moment to start.
constexpr int kShowItemsTimeoutMs = 5000;

using glib::ErrorPtr;

struct GFree {
  void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFree>;

std::string message_of(const GError* error) {
  return error && error->message ? error->message : "unknown error";
}

GText file_uri(const std::filesystem::path& path) {
  const auto file = linux_gtk::GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
  return GText(g_file_get_uri(file.get()));
}

Result<void, std::string> show_items(const std::string& uri) {
  GError* raw = nullptr;
  using Connection = linux_gtk::GObjectPtr<GDBusConnection>;
  const auto bus = Connection::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (!bus) return fail("no session bus: " + message_of(error.get()));
  const gchar* uris[] = {uri.c_str(), nullptr};
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), kFileManagerService, kFileManagerPath, kFileManagerInterface, "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
      nullptr, &raw);
  error.reset(raw);
  if (!reply) return fail("the file manager did not show the file: " + message_of(error.get()));
  g_variant_unref(reply);
  return {};
}

}  // namespace

Result<void, std::string> open_link(const std::string& uri) {
  if (uri.empty()) return fail(std::string("the address is empty"));
  GError* raw = nullptr;
  // No launch context: the handler is started the same way from any thread.
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!launched) return fail(message_of(error.get()));
  return {};
}

Result<void, std::string> reveal_path(const std::filesystem::path& path) {
  std::error_code code;
  const std::filesystem::path absolute = std::filesystem::absolute(path, code);
  if (code || absolute.empty()) return fail("no absolute path for " + path.string());
  const GText uri = file_uri(absolute);
  if (!uri) return fail(std::string("the path has no file address"));
  auto shown = show_items(uri.get());
  if (shown) return {};
  const std::filesystem::path folder = absolute.parent_path();
  const GText folder_uri = file_uri(folder.empty() ? absolute : folder);
  if (!folder_uri) return fail(shown.error());
  auto opened = open_link(folder_uri.get());
  if (!opened) return fail(shown.error() + "; opening the folder failed: " + opened.error());
  return {};
}

Result<PluginStart, std::string> LinkOpenerPlugin::initialize(AppHandle& app) {
  app.manage(std::make_shared<LinkOpener>(LinkOpener{open_link, reveal_path}));
  return PluginStart::Continue;
}

}  // namespace tev::webview
