#pragma once

// A new version swapped into a per-user installation is on trial until it confirms a healthy
// start: a record beside the installation (`<parent>/.<name>.trial`) names it, the version it
// replaced and how often it was launched. One that has not confirmed within two launches is
// replaced by the previous version again, and a notice (`<parent>/.<name>.rolled-back`) tells
// that version's next start why. Blocks on the file system; any thread.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/update/installation.h"

namespace tev::update {

inline constexpr int kTrialLaunches = 2;

struct TrialRecord {
  std::string version;   // on trial
  std::string previous;  // kept in the old folder
  int launches = 0;
  // A version on trial that this one replaced before it ever started; empty when there was none.
  // Until the swap is done that version is still in place, and still on trial.
  std::string replacing;
};

struct RollbackNotice {
  std::string version;   // the one that was taken out
  std::string previous;  // the one running again
  std::string reason;    // for the log
};

[[nodiscard]] std::filesystem::path trial_record_path(const std::filesystem::path& installation);
[[nodiscard]] std::filesystem::path rollback_notice_path(const std::filesystem::path& installation);

// Written before the swap, so that a swap interrupted at any point is recognised at the next
// start: a record whose version the installation does not hold is dropped.
[[nodiscard]] Result<void, std::string> write_trial_record(
    const std::filesystem::path& installation, const TrialRecord& record);
[[nodiscard]] std::optional<TrialRecord> read_trial_record(
    const std::filesystem::path& installation);

// Records `version` on trial and swaps `replacement` in for the installation. The version kept
// in the old folder is the last one that confirmed a healthy start: the installed one, unless
// that is itself on trial (installed during a recording and not started since); then the
// version kept for it stays, and the untried one is replaced outright.
[[nodiscard]] Result<SwapMethod, std::string> install_on_trial(
    const std::filesystem::path& installation, const std::filesystem::path& replacement,
    const std::string& version, const std::string& running_version,
    const SwapHook& after_step = {});

// Who counts a launch: the start itself, or the previous version that launched it and counted.
enum class LaunchCounting { Count, AlreadyCounted };

struct LaunchVerdict {
  enum class Kind {
    Settled,     // no version on trial
    OnTrial,     // this launch was counted; confirm_trial once started
    RolledBack,  // the previous version is back in place: start it instead
  };
  Kind kind = Kind::Settled;
  TrialRecord record;
  // Rolled back: how the folders changed places; a failed roll-back leaves the version on
  // trial in place, settled, with the reason here.
  std::optional<SwapMethod> method;
  std::string problem;
};

// At a start of the installation: counts the launch of a version on trial and, once it has had
// its launches, puts the previous version back with a notice naming `reason`.
[[nodiscard]] LaunchVerdict begin_launch(const std::filesystem::path& installation,
                                         LaunchCounting counting, const std::string& reason);

// The version on trial has started: it stays.
void confirm_trial(const std::filesystem::path& installation);

// The notice of a roll-back, read once: it is removed.
[[nodiscard]] std::optional<RollbackNotice> take_rollback_notice(
    const std::filesystem::path& installation);

}  // namespace tev::update
