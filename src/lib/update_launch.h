#pragma once

// How a per-user installation starts around an update: a version on trial counts its launches
// and confirms a healthy start once its setup step is done; the previous version takes over again
// when the new one has not done so within two launches, and its next start shows why. The restart
// into a newly installed version is watched by the version that installed it, so that even an
// executable that ends before any of its own code runs is caught. A start of a version on trial
// that no watcher launched (one installed during a recording, opened later) watches itself: the
// process launches the version again under watch, so one that hangs is ended and counted too,
// and stays the parent of the launch that confirmed.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/update/trial.h"
#include "platform/webview/plugins.h"
#include "platform/webview/single_instance.h"
#include "platform/webview/webview.h"

namespace tev_desktop_lib::lib {

inline constexpr std::chrono::milliseconds kStartLimit{60'000};

// The switch that hands a launched version the socket on which it confirms its start.
inline constexpr std::string_view kTrialSocketSwitch = "--update-trial-fd=";

// What the start learned about an update; filled by the self-update plugin, used by the setup
// step. Main thread only.
struct UpdateLaunch {
  std::optional<std::filesystem::path> executable;
  std::optional<std::filesystem::path> installation;  // a self-updating installation
  std::vector<std::string> arguments;                 // to start again with, as given
  int trial_socket = -1;                              // the watcher's, when it launched this one
  std::optional<tev::update::RollbackNotice> notice;
  // How long a restarted version has to confirm its start before it counts as one that did not
  // start: a version that hangs is ended and rolled back like one that exits.
  std::chrono::milliseconds start_limit = kStartLimit;
  // Set by the plugin: this start of a version on trial was counted and is to be watched, so the
  // start ends quietly and `watch_update_start` follows.
  bool watch_start = false;
  // A development build's test hook: a version on trial never confirms its start.
  bool hang_on_trial = false;
  // The instance lock, kept past the shell by a start that goes on to launch Tev again (a
  // watched start, a restart into an update): the launch takes it over, so no other launch can
  // start in between, count a launch of its own and make the watched one hand over to it.
  std::shared_ptr<tev::webview::InstanceLock> instance_lock;
};

// Takes the trial socket's switch out of `arguments`; -1 when absent or not a socket. The socket
// is closed on exec from here on, so nothing this process starts holds it.
[[nodiscard]] int take_trial_socket(std::vector<std::string>& arguments);

// The self-update plugin, last in the order: by now a second launch has handed over to the
// running instance, so only real starts are counted. A version that has had its launches is
// replaced by the previous one, which this process then becomes.
class SelfUpdatePlugin : public tev::webview::Plugin {
 public:
  // The instance lock the single-instance plugin took, asked for only when this start goes on
  // to launch Tev again.
  using InstanceLockOf = std::function<std::shared_ptr<tev::webview::InstanceLock>()>;
  explicit SelfUpdatePlugin(std::shared_ptr<UpdateLaunch> launch, InstanceLockOf lock = {})
      : launch_(std::move(launch)), lock_(std::move(lock)) {}
  [[nodiscard]] std::string_view name() const override { return "updater"; }
  [[nodiscard]] tev::Result<tev::webview::PluginStart, std::string> initialize(
      tev::webview::AppHandle& app) override;

 private:
  std::shared_ptr<UpdateLaunch> launch_;
  InstanceLockOf lock_;
};

// After the start ended quietly with `watch_start` set, the shell gone but the instance lock kept:
// launches the version on trial with this start's arguments and the lock, and watches it as a
// restart does, except that once it has confirmed this process waits for it and ends with its
// exit status.
[[noreturn]] void watch_update_start(const UpdateLaunch& launch);

// After a successful setup step: the version on trial stays (the watcher is told, what the update
// left beside the installation goes), and a roll-back's notice becomes the updater's phase.
void settle_update_launch(tev::webview::AppHandle& app, UpdateLaunch& launch);

// Starts the installed version in place of this process once the exit path has run, handing it
// the instance lock this process kept, and watches it until it confirms its start; this process
// then ends. A launch that ends first, or has not
// confirmed within the start limit (it is then killed), is counted; after two the previous
// version goes back in place and this process becomes it.
[[noreturn]] void restart_into_update(const UpdateLaunch& launch);

}  // namespace tev_desktop_lib::lib
