#pragma once

// Self-update's managed state: the update found by the last check, the phase shown to the pages,
// the counters the pages use to notice changes, and the single-flight flags of checks and
// installs. One mutex over all of it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tev_desktop_lib::lib {

enum class UpdatePhase {
  Idle,
  Checking,
  UpToDate,
  CheckFailed,
  Available,
  Downloading,
  Installing,
  Failed
};

// "idle", "checking", "upToDate", "checkFailed", "available", "downloading", "installing",
// "failed".
[[nodiscard]] std::string_view update_phase_text(UpdatePhase phase);

// An update the feed offers.
struct PendingUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
};

struct UpdaterFields {
  std::optional<PendingUpdate> pending;
  UpdatePhase phase = UpdatePhase::Idle;
  std::uint64_t revision = 0;   // bumped by every real phase change
  std::uint64_t attention = 0;  // bumped by every update action of the person
  bool check_in_flight = false;
  bool install_in_flight = false;

  // Moves to `next`; the revision changes only when the phase does. Answers whether it changed.
  bool set_phase(UpdatePhase next) {
    if (next == phase) return false;
    phase = next;
    ++revision;
    return true;
  }
};

class UpdaterState {
 public:
  // Runs `fn` with the fields under the mutex and answers what it answers; `fn` must not wait.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(fields_);
  }

 private:
  std::mutex mutex_;
  UpdaterFields fields_;
};

}  // namespace tev_desktop_lib::lib
