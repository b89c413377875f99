#pragma once

// An AppHandle for unit tests: records emitted events and window operations, and runs posted
// closures when the test calls run_posted() (the test's thread plays the main thread).
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/webview/webview.h"

namespace tev::webview {

class FakeAppHandle : public AppHandle {
 public:
  struct Emitted {
    std::string target;  // empty: every window
    std::string event;
    nlohmann::json payload;
  };

  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::json& payload) override;
  void post_to_main(std::function<void()> fn) override;
  void show_window(std::string_view label) override;
  void activate_window(std::string_view label, std::string_view activation_token) override;
  void hide_window(std::string_view label) override;
  [[nodiscard]] bool has_window(std::string_view label) const override;
  void exit(int code) override;

  // Test side.
  void add_window(std::string label);
  std::size_t run_posted();  // runs what is queued, in order; returns how many ran
  [[nodiscard]] std::vector<Emitted> emitted() const;
  [[nodiscard]] std::vector<std::string> window_operations() const;  // "show main", "hide dock"
  [[nodiscard]] std::optional<int> exit_code() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> operations_;
  std::set<std::string, std::less<>> windows_;
  std::optional<int> exit_code_;
};

}  // namespace tev::webview
