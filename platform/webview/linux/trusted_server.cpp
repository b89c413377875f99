// The web view's trust in one server outside the system store (a development build's test
// service): WebKit accepts a certificate allowed for a host, so the shell checks the server's chain
// against the given CA itself, once, and allows exactly the certificate it was shown.
#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include "platform/webview/linux/gtk_shell.h"

namespace tev::webview::linux_gtk {

namespace {

struct Probe {
  GTlsDatabase* database = nullptr;
  GObjectPtr<GTlsCertificate> seen;
};

void on_client_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*,
                     GIOStream* connection, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (!G_IS_TLS_CONNECTION(connection)) return;
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING) {
    // Only this CA: the handshake fails unless the chain leads to it and names the host.
    g_tls_connection_set_database(G_TLS_CONNECTION(connection), probe->database);
  } else if (event == G_SOCKET_CLIENT_TLS_HANDSHAKED) {
    probe->seen = GObjectPtr<GTlsCertificate>::retain(
        g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(connection)));
  }
}

std::string take_message(GError* error) {
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

}  // namespace

bool allow_trusted_server(WebKitWebContext* context, const TrustedServer& server) {
  std::string host = server.host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  GError* error = nullptr;
  auto database =
      GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(server.ca_file.c_str(), &error));
  if (!database) {
    spdlog::error("webview: the CA file {} cannot be read: {}", server.ca_file,
                  take_message(error));
    return false;
  }
  Probe probe;
  probe.database = database.get();
  auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
  g_socket_client_set_tls(client.get(), TRUE);
  g_socket_client_set_timeout(client.get(), 15);
  g_signal_connect(client.get(), "event", G_CALLBACK(on_client_event), &probe);
  auto connection = GObjectPtr<GSocketConnection>::adopt(
      g_socket_client_connect_to_host(client.get(), host.c_str(), server.port, nullptr, &error));
  g_signal_handlers_disconnect_by_data(client.get(), &probe);
  if (!connection || !probe.seen) {
    spdlog::error("webview: {}:{} did not show a certificate issued by {}: {}", host, server.port,
                  server.ca_file, connection ? "no certificate" : take_message(error));
    return false;
  }
  g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  webkit_web_context_allow_tls_certificate_for_host(context, probe.seen.get(), host.c_str());
  spdlog::info("webview: the pages trust {}:{} through {}", host, server.port, server.ca_file);
  return true;
}

}  // namespace tev::webview::linux_gtk
