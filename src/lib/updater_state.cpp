#include "lib/updater_state.h"

namespace tev_desktop_lib::lib {

std::string_view update_phase_text(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Idle:
      return "idle";
    case UpdatePhase::Checking:
      return "checking";
    case UpdatePhase::UpToDate:
      return "upToDate";
    case UpdatePhase::CheckFailed:
      return "checkFailed";
    case UpdatePhase::Available:
      return "available";
    case UpdatePhase::Downloading:
      return "downloading";
    case UpdatePhase::Installing:
      return "installing";
    case UpdatePhase::Failed:
      return "failed";
  }
  return "idle";
}

}  // namespace tev_desktop_lib::lib
