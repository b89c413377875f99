#include "lib/updater_state.h"

namespace tev_desktop_lib::lib {

std::string_view update_phase_text(UpdatePhaseKind kind) {
  switch (kind) {
    case UpdatePhaseKind::Idle:
      return "idle";
    case UpdatePhaseKind::Checking:
      return "checking";
    case UpdatePhaseKind::UpToDate:
      return "upToDate";
    case UpdatePhaseKind::CheckFailed:
      return "checkFailed";
    case UpdatePhaseKind::Available:
      return "available";
    case UpdatePhaseKind::Downloading:
      return "downloading";
    case UpdatePhaseKind::Installing:
      return "installing";
    case UpdatePhaseKind::Failed:
      return "failed";
  }
  return "idle";
}

UpdatePhase UpdatePhase::check_failed(std::string message) {
  UpdatePhase phase = of(UpdatePhaseKind::CheckFailed);
  phase.message = std::move(message);
  return phase;
}

UpdatePhase UpdatePhase::available(std::string version, std::optional<std::string> notes) {
  UpdatePhase phase = of(UpdatePhaseKind::Available);
  phase.version = std::move(version);
  phase.notes = std::move(notes);
  return phase;
}

UpdatePhase UpdatePhase::downloading(std::string version, std::uint64_t downloaded,
                                     std::optional<std::uint64_t> total) {
  UpdatePhase phase = of(UpdatePhaseKind::Downloading);
  phase.version = std::move(version);
  phase.downloaded = downloaded;
  phase.total = total;
  return phase;
}

UpdatePhase UpdatePhase::installing(std::string version) {
  UpdatePhase phase = of(UpdatePhaseKind::Installing);
  phase.version = std::move(version);
  return phase;
}

UpdatePhase UpdatePhase::failed(std::string version, std::string message) {
  UpdatePhase phase = of(UpdatePhaseKind::Failed);
  phase.version = std::move(version);
  phase.message = std::move(message);
  return phase;
}

std::optional<tev::update::UpdateDescriptor> UpdaterState::pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

void UpdaterState::set_pending(std::optional<tev::update::UpdateDescriptor> update) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(update);
}

UpdatePhase UpdaterState::phase() const {
  std::lock_guard lock(phase_mutex_);
  return phase_;
}

PhaseChange UpdaterState::set_phase(UpdatePhase next) {
  std::lock_guard lock(phase_mutex_);
  if (next == phase_) return {false, revision_.load()};
  phase_ = std::move(next);
  return {true, revision_.fetch_add(1) + 1};
}

}  // namespace tev_desktop_lib::lib
