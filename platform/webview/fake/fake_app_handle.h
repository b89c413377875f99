#pragma once

// An AppHandle for unit tests: records emitted events and window operations, and runs posted
// closures when the test calls run_posted() (the test's thread plays the main thread). Native
// windows are a small model: a created window has the frame its config gives (scale 1), sizing
// and moving change that frame, and work areas answer what the test set.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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
    std::string payload_text;  // as the page receives it: the sender's key order kept
  };

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override;
  void post_to_main(std::function<void()> fn) override;
  void show_window(std::string_view label) override;
  void activate_window(std::string_view label, std::string_view activation_token) override;
  void hide_window(std::string_view label) override;
  [[nodiscard]] bool has_window(std::string_view label) const override;
  void exit(int code) override;

  void create_window(const WindowConfig& config) override;
  [[nodiscard]] std::optional<ScreenRect> window_frame(std::string_view label) override;
  [[nodiscard]] std::optional<ScreenRect> work_area(MonitorChoice which,
                                                    std::string_view label) override;
  void set_window_size(std::string_view label, double width, double height) override;
  void set_window_position(std::string_view label, double x, double y) override;
  [[nodiscard]] Result<std::shared_ptr<Panel>, std::string> make_panel(
      std::string_view label) override;

  // Test side.
  void add_window(std::string label);
  // The window went away (the person closed it); its label may be created again.
  void remove_window(std::string_view label);
  [[nodiscard]] std::vector<WindowConfig> created_windows() const;
  // Frame reads of every window fail while this is set.
  void set_frame_reads_fail(bool fail);
  void set_window_frame(const std::string& label, ScreenRect frame);
  // The work area answered for a choice; for OfWindow only when asked for this label.
  void set_work_area(MonitorChoice which, std::optional<ScreenRect> area,
                     const std::string& label = "");
  // make_panel answers this error while it is set.
  void set_panel_error(std::optional<std::string> error);
  // Panels made from now on cannot be made non-activating, for this reason.
  void set_non_activating_error(std::optional<std::string> error);
  // Operations on panels are recorded with the window operations: "panel-show dock",
  // "panel-hide dock", "panel-front dock", "panel-non-activating dock"; sizing and moving as "size dock 600x470" and
  // "move dock 680,0"; creation as "create dock".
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
  std::vector<WindowConfig> created_;
  std::map<std::string, ScreenRect, std::less<>> frames_;
  bool frame_reads_fail_ = false;
  std::map<std::pair<MonitorChoice, std::string>, ScreenRect> work_areas_;
  std::optional<std::string> panel_error_;
  std::optional<std::string> non_activating_error_;
};

}  // namespace tev::webview
