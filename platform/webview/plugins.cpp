#include "platform/webview/plugins.h"

#include <utility>

#include <spdlog/spdlog.h>

namespace tev::webview {

SingleInstancePlugin::SingleInstancePlugin(std::string identifier, Handover mine,
                                           OnHandover on_handover, OnStillEnding on_still_ending,
                                           int inherited_lock)
    : identifier_(std::move(identifier)),
      mine_(std::move(mine)),
      on_handover_(std::move(on_handover)),
      on_still_ending_(std::move(on_still_ending)),
      inherited_lock_(inherited_lock) {}

Result<PluginStart, std::string> SingleInstancePlugin::initialize(AppHandle& app) {
  auto path = single_instance_socket_path(identifier_);
  if (!path) return fail(std::string("single instance: no private runtime folder"));
  auto server = acquire_single_instance(
      *path, mine_,
      [this, &app](Handover handover) {
        app.post_to_main([this, &app, handover = std::move(handover)]() mutable {
          if (on_handover_) on_handover_(app, std::move(handover));
        });
      },
      kLeavingInstanceWait, std::exchange(inherited_lock_, -1));
  if (!server && server.error() == SingleInstanceError::StillEnding) {
    if (on_still_ending_) on_still_ending_();
    return fail(std::string("single instance: an earlier instance is still ending"));
  }
  if (!server) {
    return fail("single instance: the socket " + path->string() + " could not be used");
  }
  if (!*server) return PluginStart::EndProcess;
  server_ = std::move(*server);
  return PluginStart::Continue;
}

std::shared_ptr<InstanceLock> SingleInstancePlugin::instance_lock() const {
  return server_ ? server_->instance_lock() : nullptr;
}

void SingleInstancePlugin::on_run_event(AppHandle&, const RunEvent& event) {
  if (event.kind == RunEventKind::Exit && server_) server_->stop_listening();
}

WindowStatePlugin::WindowStatePlugin(std::filesystem::path file) : file_(std::move(file)) {}

Result<PluginStart, std::string> WindowStatePlugin::initialize(AppHandle&) {
  states_ = load_window_states(file_);
  return PluginStart::Continue;
}

std::optional<WindowGeometry> WindowStatePlugin::restore_window(std::string_view label) {
  const auto found = states_.find(std::string(label));
  if (found == states_.end()) return std::nullopt;
  return found->second;
}

void WindowStatePlugin::window_closing(std::string_view label, const WindowGeometry& geometry) {
  if (geometry.width <= 0 || geometry.height <= 0) return;
  states_[std::string(label)] = geometry;
  if (!save_window_states(file_, states_)) {
    spdlog::warn("window state: could not write {}", file_.string());
  }
}

}  // namespace tev::webview
