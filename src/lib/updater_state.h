#pragma once

// Self-update's managed state: the update found by the last check, the phase shown to the pages,
// the revision (bumped by every real phase change) and attention (bumped by every update action
// of the person) counters, and the single-flight flags of checks and installs. The phase and the
// pending update each sit behind their own mutex, held only for a copy, a comparison or a store.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/update/self_updater.h"

namespace tev_desktop_lib::lib {

enum class UpdatePhaseKind {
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
[[nodiscard]] std::string_view update_phase_text(UpdatePhaseKind kind);

// One phase with its fields; the fields a variant does not have stay at their defaults, so two
// phases are equal exactly when their variant and its fields are.
struct UpdatePhase {
  UpdatePhaseKind kind = UpdatePhaseKind::Idle;
  std::string version;                 // available, downloading, installing, failed
  std::optional<std::string> notes;    // available
  std::uint64_t downloaded = 0;        // downloading
  std::optional<std::uint64_t> total;  // downloading
  std::string message;                 // checkFailed, failed

  static UpdatePhase idle() { return {}; }
  static UpdatePhase checking() { return of(UpdatePhaseKind::Checking); }
  static UpdatePhase up_to_date() { return of(UpdatePhaseKind::UpToDate); }
  static UpdatePhase check_failed(std::string message);
  static UpdatePhase available(std::string version, std::optional<std::string> notes);
  static UpdatePhase downloading(std::string version, std::uint64_t downloaded,
                                 std::optional<std::uint64_t> total);
  static UpdatePhase installing(std::string version);
  static UpdatePhase failed(std::string version, std::string message);

  bool operator==(const UpdatePhase&) const = default;

 private:
  static UpdatePhase of(UpdatePhaseKind kind) {
    UpdatePhase phase;
    phase.kind = kind;
    return phase;
  }
};

struct PhaseChange {
  bool changed = false;
  std::uint64_t revision = 0;  // the revision after the call
};

class UpdaterState {
 public:
  [[nodiscard]] std::optional<tev::update::UpdateDescriptor> pending() const;
  void set_pending(std::optional<tev::update::UpdateDescriptor> update);

  [[nodiscard]] UpdatePhase phase() const;
  // Stores the phase unless it equals the current one; the revision moves only on a change.
  PhaseChange set_phase(UpdatePhase next);
  [[nodiscard]] std::uint64_t revision() const { return revision_.load(); }

  [[nodiscard]] std::uint32_t attention() const { return attention_.load(); }
  void bump_attention() { attention_.fetch_add(1); }  // wraps

  std::atomic<bool> check_in_flight{false};
  std::atomic<bool> install_in_flight{false};

 private:
  mutable std::mutex pending_mutex_;
  std::optional<tev::update::UpdateDescriptor> pending_;
  mutable std::mutex phase_mutex_;
  UpdatePhase phase_;
  std::atomic<std::uint64_t> revision_{0};
  std::atomic<std::uint32_t> attention_{0};
};

}  // namespace tev_desktop_lib::lib
