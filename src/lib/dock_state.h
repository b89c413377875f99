#pragma once

// The dock panel's managed state: where its top-right corner was when it last collapsed or
// expanded, so that it grows and shrinks around that corner. Empty at start-up.
#include <mutex>
#include <optional>

namespace tev_desktop_lib::lib {

// A point in logical (unscaled) screen coordinates.
struct DockAnchor {
  double x = 0;
  double y = 0;
  bool operator==(const DockAnchor&) const = default;
};

class DockState {
 public:
  [[nodiscard]] std::optional<DockAnchor> anchor() const {
    std::lock_guard lock(mutex_);
    return anchor_;
  }
  void set_anchor(std::optional<DockAnchor> anchor) {
    std::lock_guard lock(mutex_);
    anchor_ = anchor;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<DockAnchor> anchor_;
};

}  // namespace tev_desktop_lib::lib
