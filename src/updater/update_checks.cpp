#include <algorithm>
#include <cctype>

#include "lib/logging.h"
#include "menu/update_menu.h"
#include "security/link_policy.h"
#include "updater/update_service.h"
#include "updater/update_texts.h"

namespace tev_desktop_lib::updater {
namespace {

using lib::UpdatePhase;
using lib::UpdatePhaseKind;
using lib::UpdaterState;
using tev::runtime::Task;
using tev::update::UpdateDescriptor;

constexpr std::chrono::seconds kFirstCheckDelay{20};
constexpr std::chrono::seconds kCheckInterval{14'400};
constexpr std::chrono::nanoseconds kMinimumChecking{900'000'000};
constexpr std::chrono::seconds kUpToDateShown{6};

auto log() { return lib::logger("tev_desktop_lib::updater"); }

class SteadyClock final : public UpdateClock {
 public:
  std::chrono::nanoseconds now() override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  Task<void> sleep(std::chrono::nanoseconds duration) override {
    co_await tev::runtime::sleep(duration);
  }
};

bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

struct Parts {
  std::shared_ptr<UpdaterState> state;
  std::shared_ptr<UpdateService> service;
};

Parts parts_of(tev::webview::AppHandle& app) {
  return {app.state<UpdaterState>(), app.state<UpdateService>()};
}

UpdateCheckOutcome run_check(const UpdateService& service, UpdaterState& state) {
  auto component = service.services().make_component();
  auto found =
      component
          ? (*component)->check()
          : tev::Result<std::optional<UpdateDescriptor>, std::string>(tev::fail(component.error()));
  if (!found) {
    log()->warn("updater: check failed: {}", found.error());
    UpdateCheckOutcome failed;
    failed.kind = UpdateCheckOutcome::Kind::Failed;
    failed.message = check_failure_message(found.error());
    return failed;
  }
  if (!*found) {
    log()->info("updater: up to date");
    state.set_pending(std::nullopt);
    return UpdateCheckOutcome{};
  }
  UpdateDescriptor update = std::move(**found);
  const auto previous = state.pending();
  if (!previous || previous->version != update.version) {
    log()->info("updater: {} is available (this is {})", update.version, update.current_version);
  }
  UpdateCheckOutcome outcome;
  outcome.kind = UpdateCheckOutcome::Kind::Available;
  outcome.version = update.version;
  if (update.notes && !blank(*update.notes)) outcome.notes = update.notes;
  state.set_pending(std::move(update));
  return outcome;
}

Task<void> fall_back_to_idle(tev::webview::AppHandle* app, std::uint64_t revision) {
  const auto [state, service] = parts_of(*app);
  co_await service->services().clock->sleep(kUpToDateShown);
  if (state->revision() != revision) co_return;
  if (state->set_phase(UpdatePhase::idle()).changed) publish_update_status(*app);
}

}  // namespace

std::shared_ptr<UpdateClock> steady_update_clock() { return std::make_shared<SteadyClock>(); }

std::string_view updated_by_text(UpdatedBy updated_by) {
  return updated_by == UpdatedBy::PackageManager ? "packageManager" : "self";
}

std::optional<UpdatePhase> next_update_phase(const UpdateCheckOutcome& outcome, bool user_initiated,
                                             const std::optional<UpdatePhase>& restore) {
  switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::UpToDate:
      return user_initiated ? UpdatePhase::up_to_date() : UpdatePhase::idle();
    case UpdateCheckOutcome::Kind::Available:
      return UpdatePhase::available(outcome.version, outcome.notes);
    case UpdateCheckOutcome::Kind::Failed:
      if (!user_initiated) return std::nullopt;
      if (restore) return restore;
      return UpdatePhase::check_failed(outcome.message);
  }
  return std::nullopt;
}

nlohmann::ordered_json current_update_status(tev::webview::AppHandle& app) {
  const auto [state, service] = parts_of(app);
  const std::string version = service ? service->services().current_version : "";
  const std::string_view updated_by =
      updated_by_text(service ? service->services().updated_by : UpdatedBy::Self);
  if (!state) return status_payload(version, 0, UpdatePhase::idle(), updated_by);
  return status_payload(version, state->attention(), state->phase(), updated_by);
}

void publish_update_status(tev::webview::AppHandle& app) {
  const auto state = app.state<UpdaterState>();
  if (!state) return;
  menu::publish_update_menu(app, state->phase());
  app.emit_to("main", "updater://status", current_update_status(app));
}

Task<UpdateCheckOutcome> check_for_update(tev::webview::AppHandle* app) {
  const auto [state, service] = parts_of(*app);
  auto check = service->runtime().spawn_blocking(
      [state = state, service = service] { return run_check(*service, *state); });
  co_return co_await std::move(check);
}

Task<void> run_user_update_check(tev::webview::AppHandle* app) {
  const auto [state, service] = parts_of(*app);
  if (!state || !service) co_return;
  security::show_main_window(*app);
  state->bump_attention();
  if (state->install_in_flight.load() || state->check_in_flight.exchange(true)) {
    publish_update_status(*app);
    co_return;
  }
  std::optional<UpdatePhase> restore;
  if (const auto pending = state->pending()) {
    std::optional<std::string> notes;
    if (pending->notes && !blank(*pending->notes)) notes = pending->notes;
    restore = UpdatePhase::available(pending->version, notes);
  }
  state->set_phase(UpdatePhase::checking());
  publish_update_status(*app);
  const auto clock = service->services().clock;
  const auto started = clock->now();
  const UpdateCheckOutcome outcome = co_await check_for_update(app);
  const auto spent = clock->now() - started;
  if (spent < kMinimumChecking) co_await clock->sleep(kMinimumChecking - spent);
  state->check_in_flight.store(false);
  if (state->install_in_flight.load()) co_return;
  const auto next = next_update_phase(outcome, true, restore);
  const auto change = next ? state->set_phase(*next) : lib::PhaseChange{false, state->revision()};
  publish_update_status(*app);
  if (next && next->kind == UpdatePhaseKind::UpToDate) {
    service->runtime().spawn(fall_back_to_idle(app, change.revision));
  }
}

Task<void> run_background_update_checks(tev::webview::AppHandle* app) {
  const auto [state, service] = parts_of(*app);
  if (!state || !service) co_return;
  const auto clock = service->services().clock;
  co_await clock->sleep(kFirstCheckDelay);
  while (true) {
    if (!state->install_in_flight.load() && !state->check_in_flight.exchange(true)) {
      const UpdateCheckOutcome outcome = co_await check_for_update(app);
      const UpdatePhase current = state->phase();
      const bool failed_same = current.kind == UpdatePhaseKind::Failed &&
                               outcome.kind == UpdateCheckOutcome::Kind::Available &&
                               outcome.version == current.version;
      if (!state->install_in_flight.load() && !failed_same) {
        if (const auto next = next_update_phase(outcome, false, std::nullopt)) {
          if (state->set_phase(*next).changed) publish_update_status(*app);
        }
      }
      state->check_in_flight.store(false);
    }
    co_await clock->sleep(kCheckInterval);
  }
}

}  // namespace tev_desktop_lib::updater
