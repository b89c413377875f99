#include "platform/webview/invoke_router.h"

#include <cstdint>

namespace tev::webview {

namespace {

constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";
constexpr std::string_view kSetTheme = "plugin:window|set_theme";
constexpr std::string_view kStartDragging = "plugin:window|start_dragging";
constexpr std::string_view kToggleMaximize = "plugin:window|internal_toggle_maximize";

// A non-negative integer that fits the callback and event ids the bridge hands out.
std::optional<std::uint64_t> id_argument(const nlohmann::json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::string> text_argument(const nlohmann::json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::string command_not_allowed_message(std::string_view command) {
  return "Command " + std::string(command) + " not allowed";
}

std::string command_not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string invalid_argument_message(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`";
}

std::string invalid_argument_message(std::string_view command, std::string_view key,
                                     std::string_view reason) {
  return invalid_argument_message(command, key) + ": " + std::string(reason);
}

InvokeRouter::InvokeRouter(AppHandle& app, EventRegistry& events, ShellWindowOps& windows,
                           PermissionCheck allowed, CommandDispatch dispatch)
    : app_(app),
      events_(events),
      windows_(windows),
      allowed_(std::move(allowed)),
      dispatch_(std::move(dispatch)) {}

void InvokeRouter::route(InvokeRequest request, std::shared_ptr<InvokeReply> reply) {
  if (!allowed_ || !allowed_(request.window_label, request.url, request.command)) {
    reply->reject(command_not_allowed_message(request.command));
    return;
  }
  if (!request.args.is_object()) request.args = nlohmann::json::object();
  if (route_shell_command(request, *reply)) return;
  const std::string command = request.command;
  if (!dispatch_ || !dispatch_(app_, std::move(request), reply)) {
    reply->reject(command_not_found_message(command));
  }
}

bool InvokeRouter::route_shell_command(const InvokeRequest& request, InvokeReply& reply) {
  const std::string_view command = request.command;
  const auto& args = request.args;
  const std::string_view label = request.window_label;
  if (command == kListen) {
    auto event = text_argument(args, "event");
    if (!event || !is_valid_event_name(*event)) {
      reply.reject(invalid_argument_message(command, "event"));
      return true;
    }
    auto handler = id_argument(args, "handler");
    if (!handler) {
      reply.reject(invalid_argument_message(command, "handler"));
      return true;
    }
    reply.resolve(events_.listen(label, *event, *handler));
    return true;
  }
  if (command == kUnlisten) {
    auto event = text_argument(args, "event");
    if (!event) {
      reply.reject(invalid_argument_message(command, "event"));
      return true;
    }
    auto event_id = id_argument(args, "eventId");
    if (!event_id) {
      reply.reject(invalid_argument_message(command, "eventId"));
      return true;
    }
    // Unlistening twice is harmless for the page: the listener is gone either way.
    events_.unlisten(label, *event, *event_id);
    reply.resolve(nullptr);
    return true;
  }
  if (command == kSetTheme) {
    auto target = text_argument(args, "label");
    if (!target) {
      reply.reject(invalid_argument_message(command, "label"));
      return true;
    }
    auto value = args.find("value");
    std::optional<Theme> theme;
    if (value != args.end() && *value == "light") {
      theme = Theme::Light;
    } else if (value != args.end() && *value == "dark") {
      theme = Theme::Dark;
    } else if (value != args.end() && !value->is_null()) {
      reply.reject(invalid_argument_message(command, "value"));
      return true;
    }
    windows_.set_theme(*target, theme);
    reply.resolve(nullptr);
    return true;
  }
  if (command == kStartDragging) {
    windows_.start_dragging(label);
    reply.resolve(nullptr);
    return true;
  }
  if (command == kToggleMaximize) {
    windows_.toggle_maximize(label);
    reply.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace tev::webview
