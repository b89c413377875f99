#include "platform/webview/fake/fake_app_handle.h"

#include "platform/webview/event_registry.h"

#include <fmt/format.h>

namespace tev::webview {

namespace {

class FakePanel final : public Panel {
 public:
  using Record = std::function<void(const std::string&)>;
  FakePanel(std::string label, Record record)
      : label_(std::move(label)), record_(std::move(record)) {}
  void show() override { record_("panel-show " + label_); }
  void hide() override { record_("panel-hide " + label_); }
  void order_front() override { record_("panel-front " + label_); }
  std::optional<std::string> make_non_activating() override {
    record_("panel-non-activating " + label_);
    return error_;
  }
  std::optional<std::string> error_;

 private:
  std::string label_;
  Record record_;
};

}  // namespace

void FakeAppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back(Emitted{"", std::string(event), payload, to_script_json(payload)});
}

void FakeAppHandle::emit_to(std::string_view label, std::string_view event,
                            const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back(
      Emitted{std::string(label), std::string(event), payload, to_script_json(payload)});
}

void FakeAppHandle::post_to_main(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

void FakeAppHandle::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(label)) operations_.push_back("show " + std::string(label));
}

void FakeAppHandle::activate_window(std::string_view label, std::string_view activation_token) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(label)) {
    operations_.push_back("activate " + std::string(label) + " " + std::string(activation_token));
  }
}

void FakeAppHandle::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(label)) operations_.push_back("hide " + std::string(label));
}

bool FakeAppHandle::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

void FakeAppHandle::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

void FakeAppHandle::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  operations_.push_back("create " + config.label);
  if (windows_.contains(config.label)) return;
  created_.push_back(config);
  windows_.insert(config.label);
  frames_[config.label] = ScreenRect{
      static_cast<double>(config.x.value_or(0)), static_cast<double>(config.y.value_or(0)),
      static_cast<double>(config.width), static_cast<double>(config.height), 1};
}

std::optional<ScreenRect> FakeAppHandle::window_frame(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto found = frames_.find(label);
  if (frame_reads_fail_ || found == frames_.end() || !windows_.contains(label)) return std::nullopt;
  return found->second;
}

std::optional<ScreenRect> FakeAppHandle::work_area(MonitorChoice which, std::string_view label) {
  std::lock_guard lock(mutex_);
  const std::string key = which == MonitorChoice::OfWindow ? std::string(label) : std::string();
  const auto found = work_areas_.find({which, key});
  if (found == work_areas_.end()) return std::nullopt;
  return found->second;
}

void FakeAppHandle::set_window_size(std::string_view label, double width, double height) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return;
  operations_.push_back(fmt::format("size {} {}x{}", label, width, height));
  if (auto found = frames_.find(label); found != frames_.end()) {
    found->second.width = width * found->second.scale;
    found->second.height = height * found->second.scale;
  }
}

void FakeAppHandle::set_window_position(std::string_view label, double x, double y) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return;
  operations_.push_back(fmt::format("move {} {},{}", label, x, y));
  if (auto found = frames_.find(label); found != frames_.end()) {
    found->second.x = x * found->second.scale;
    found->second.y = y * found->second.scale;
  }
}

Result<std::shared_ptr<Panel>, std::string> FakeAppHandle::make_panel(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (panel_error_) return fail(*panel_error_);
  if (!windows_.contains(label)) return fail("no window labelled " + std::string(label));
  auto panel =
      std::make_shared<FakePanel>(std::string(label), [this](const std::string& operation) {
        std::lock_guard lock(mutex_);
        operations_.push_back(operation);
      });
  panel->error_ = non_activating_error_;
  return std::shared_ptr<Panel>(std::move(panel));
}

std::vector<WindowConfig> FakeAppHandle::created_windows() const {
  std::lock_guard lock(mutex_);
  return created_;
}

void FakeAppHandle::set_frame_reads_fail(bool fail) {
  std::lock_guard lock(mutex_);
  frame_reads_fail_ = fail;
}

void FakeAppHandle::set_window_frame(const std::string& label, ScreenRect frame) {
  std::lock_guard lock(mutex_);
  frames_[label] = frame;
}

void FakeAppHandle::set_work_area(MonitorChoice which, std::optional<ScreenRect> area,
                                  const std::string& label) {
  std::lock_guard lock(mutex_);
  const std::string key = which == MonitorChoice::OfWindow ? label : std::string();
  if (area) {
    work_areas_[{which, key}] = *area;
  } else {
    work_areas_.erase({which, key});
  }
}

void FakeAppHandle::set_panel_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  panel_error_ = std::move(error);
}

void FakeAppHandle::set_non_activating_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  non_activating_error_ = std::move(error);
}

void FakeAppHandle::add_window(std::string label) {
  std::lock_guard lock(mutex_);
  windows_.insert(std::move(label));
}

void FakeAppHandle::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (const auto found = windows_.find(label); found != windows_.end()) windows_.erase(found);
}

std::size_t FakeAppHandle::run_posted() {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ++ran;
  }
}

std::vector<FakeAppHandle::Emitted> FakeAppHandle::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<std::string> FakeAppHandle::window_operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

std::optional<int> FakeAppHandle::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace tev::webview
