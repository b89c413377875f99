#include "platform/webview/fake/fake_app_handle.h"

namespace tev::webview {

void FakeAppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back(Emitted{"", std::string(event), payload});
}

void FakeAppHandle::emit_to(std::string_view label, std::string_view event,
                            const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back(Emitted{std::string(label), std::string(event), payload});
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

void FakeAppHandle::add_window(std::string label) {
  std::lock_guard lock(mutex_);
  windows_.insert(std::move(label));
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
