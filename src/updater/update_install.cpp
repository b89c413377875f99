#include "lib/logging.h"
#include "platform/update/installation.h"
#include "security/link_policy.h"
#include "updater/update_service.h"
#include "updater/update_texts.h"

namespace tev_desktop_lib::updater {
namespace {

using lib::UpdatePhase;
using lib::UpdaterState;
using tev::runtime::Task;

constexpr std::chrono::nanoseconds kProgressInterval{120'000'000};

auto log() { return lib::logger("tev_desktop_lib::updater"); }

void set_and_publish(tev::webview::AppHandle& app, UpdaterState& state, UpdatePhase phase) {
  if (state.set_phase(std::move(phase)).changed) publish_update_status(app);
}

// Progress of one installation, touched by the download's thread only.
struct Progress {
  std::string version;
  std::uint64_t downloaded = 0;
  std::chrono::nanoseconds last_publication{};
};

}  // namespace

Task<std::optional<std::string>> install_update(tev::webview::AppHandle* app) {
  const auto state = app->state<UpdaterState>();
  const auto service = app->state<UpdateService>();
  if (!state || !service) co_return std::string(kDidNotInstall);
  const UpdateServices& services = service->services();
  // The package manager replaces this copy: nothing to install, and nothing failed.
  if (services.updated_by == UpdatedBy::PackageManager) {
    co_return std::string(kUpdatedByPackageManager);
  }
  if (services.recording_running()) co_return std::string(kFinishRecordingFirst);
  const auto pending = state->pending();
  if (!pending) co_return std::string(kNoUpdate);
  const auto installation = services.executable
                                ? tev::update::self_updating_installation(*services.executable)
                                : std::nullopt;
  if (!installation) {
    set_and_publish(*app, *state,
                    UpdatePhase::failed(pending->version, std::string(kNotSelfUpdating)));
    co_return std::string(kNotSelfUpdating);
  }
  if (state->install_in_flight.exchange(true)) co_return std::string(kAlreadyInstalling);

  // Installed while a recording ran: the version is in place and the one that worked is kept
  // beside it. Installing it again would keep a second copy of the new version instead, and a
  // roll-back would then restore the version that failed.
  if (tev::update::installed_version(*installation) == pending->version) {
    log()->info("updater: {} is installed already, restarting", pending->version);
    services.restart(*app);
    co_return std::nullopt;
  }

  // The flag is cleared on every way out below but the restart.
  const auto give_up = [&](const std::string& error) {
    state->install_in_flight.store(false);
    log()->warn("updater: install failed: {}", error);
    std::string text = install_failure_message(error);
    set_and_publish(*app, *state, UpdatePhase::failed(pending->version, text));
    return text;
  };

  const auto clock = services.clock;
  set_and_publish(*app, *state, UpdatePhase::downloading(pending->version, 0, std::nullopt));
  auto progress = std::make_shared<Progress>(Progress{pending->version, 0, clock->now()});
  auto work = service->runtime().spawn_blocking(
      [app, state, service, progress, update = *pending]() -> tev::Result<void, std::string> {
        auto component = service->services().make_component();
        if (!component) return tev::fail(component.error());
        const auto clock = service->services().clock;
        auto package =
            (*component)
                ->download(update, [&](std::uint64_t length, std::optional<std::uint64_t> total) {
                  progress->downloaded += length;
                  const auto now = clock->now();
                  const bool complete = total && progress->downloaded >= *total;
                  if (!complete && now - progress->last_publication < kProgressInterval) return;
                  progress->last_publication = now;
                  set_and_publish(
                      *app, *state,
                      UpdatePhase::downloading(progress->version, progress->downloaded, total));
                });
        if (!package) return tev::fail(package.error());
        set_and_publish(*app, *state, UpdatePhase::installing(update.version));
        return (*component)->install(update, *package);
      });
  tev::Result<void, std::string> installed;
  try {
    installed = co_await std::move(work);
  } catch (const std::exception& error) {
    installed = tev::fail(std::string(error.what()));
  }
  if (!installed) co_return give_up(installed.error());

  log()->info("updater: installed {}, restarting", pending->version);
  if (services.recording_running()) {
    state->install_in_flight.store(false);
    set_and_publish(*app, *state,
                    UpdatePhase::failed(pending->version, std::string(kInstalledAfterRecording)));
    co_return std::string(kInstalledAfterRecording);
  }
  services.restart(*app);
  co_return std::nullopt;
}

Task<void> restart_to_update(tev::webview::AppHandle* app) {
  const auto state = app->state<UpdaterState>();
  if (!state) co_return;
  security::show_main_window(*app);
  state->bump_attention();
  publish_update_status(*app);
  if (const auto refused = co_await install_update(app)) {
    log()->info("updater: not installed from the menu: {}", *refused);
  }
}

}  // namespace tev_desktop_lib::updater
