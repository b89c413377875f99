// The shell's web context: its data folders, the page and ipc schemes, downloads and automation.
#include <spdlog/spdlog.h>

#include <cstdlib>

#include "platform/webview/app_paths.h"
#include "platform/webview/linux/gtk_shell.h"
#include "platform/webview/scheme_policy.h"

namespace tev::webview::linux_gtk {

namespace {

std::filesystem::path cache_folder(std::string_view identifier) {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
    return std::filesystem::path(cache) / identifier;
  }
  return app_data_folder(identifier).parent_path().parent_path().parent_path() / ".cache" /
         identifier;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    static_cast<GtkShell*>(data)->handle_page_request(request);
  } catch (const std::exception& error) {
    spdlog::error("webview: serving a page file failed: {}", error.what());
    GError* gerror = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error");
    webkit_uri_scheme_request_finish_error(request, gerror);
    g_error_free(gerror);
  }
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    static_cast<GtkShell*>(data)->handle_ipc_request(request);
  } catch (const std::exception& error) {
    spdlog::error("webview: an ipc call failed: {}", error.what());
    GError* gerror = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error");
    webkit_uri_scheme_request_finish_error(request, gerror);
    g_error_free(gerror);
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Files leave the pages only through the save command.
  webkit_download_cancel(download);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const auto& identity = shell->identity();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(identity.version_major),
                                      static_cast<guint64>(identity.version_minor),
                                      static_cast<guint64>(identity.version_patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
  spdlog::info("webview: an automation session started");
}

}  // namespace

void GtkShell::create_web_context() {
  const auto data = app_data_folder(config_.identity.identifier);
  const auto cache = cache_folder(config_.identity.identifier);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);
  WebKitWebContext* context = context_.get();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string app_scheme(kAppScheme);
  const std::string ipc_scheme(kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme.c_str());
  webkit_web_context_register_uri_scheme(context, app_scheme.c_str(), on_page_request, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context, ipc_scheme.c_str(), on_ipc_request, this,
                                         nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);

  if (config_.trusted_server) (void)allow_trusted_server(context, *config_.trusted_server);

  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

}  // namespace tev::webview::linux_gtk
