#include "platform/update/trial.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tev::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path beside(const fs::path& installation, std::string_view suffix) {
  return installation.parent_path() /
         ("." + installation.filename().string() + std::string(suffix));
}

std::optional<json> read_json(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto value = json::parse(text.str(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::string text_of(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void remove_file(const fs::path& path) {
  std::error_code ignored;
  if (fs::remove(path, ignored)) sync_folder(path.parent_path());
}

}  // namespace

fs::path trial_record_path(const fs::path& installation) { return beside(installation, ".trial"); }
fs::path rollback_notice_path(const fs::path& installation) {
  return beside(installation, ".rolled-back");
}

Result<void, std::string> write_trial_record(const fs::path& installation,
                                             const TrialRecord& record) {
  json object = {
      {"version", record.version}, {"previous", record.previous}, {"launches", record.launches}};
  if (!record.replacing.empty()) object["replacing"] = record.replacing;
  return write_text_durably(trial_record_path(installation), object.dump() + "\n");
}

std::optional<TrialRecord> read_trial_record(const fs::path& installation) {
  const auto object = read_json(trial_record_path(installation));
  if (!object) return std::nullopt;
  TrialRecord record;
  record.version = text_of(*object, "version");
  record.previous = text_of(*object, "previous");
  record.replacing = text_of(*object, "replacing");
  const auto launches = object->find("launches");
  if (launches != object->end() && launches->is_number_integer()) {
    record.launches = launches->get<int>();
  }
  if (record.version.empty()) return std::nullopt;
  return record;
}

LaunchVerdict begin_launch(const fs::path& installation, LaunchCounting counting,
                           const std::string& reason) {
  LaunchVerdict verdict;
  const fs::path record_path = trial_record_path(installation);
  std::error_code error;
  if (!fs::exists(record_path, error)) return verdict;
  auto record = read_trial_record(installation);
  const auto installed = installed_version(installation);
  // A swap over a version on trial that did not happen: that version is still on trial.
  if (record && !record->replacing.empty() && installed == record->replacing &&
      installed != record->version) {
    record = TrialRecord{record->replacing, record->previous, record->launches, {}};
    if (auto written = write_trial_record(installation, *record); !written) {
      verdict.problem = written.error();
    }
  }
  // No readable record, or one whose version is not in place: the swap it announced never
  // happened or was undone.
  if (!record || installed != record->version) {
    remove_file(record_path);
    return verdict;
  }
  verdict.record = *record;
  if (counting == LaunchCounting::AlreadyCounted) {
    verdict.kind = LaunchVerdict::Kind::OnTrial;
    return verdict;
  }
  if (record->launches < kTrialLaunches) {
    TrialRecord counted = *record;
    ++counted.launches;
    if (auto written = write_trial_record(installation, counted); !written) {
      verdict.problem = written.error();
    }
    verdict.record = counted;
    verdict.kind = LaunchVerdict::Kind::OnTrial;
    return verdict;
  }
  auto method = roll_back_installation(installation);
  if (!method) {
    // Nothing to go back to: the version on trial is all there is, so it stays.
    verdict.problem = method.error();
    remove_file(record_path);
    return verdict;
  }
  // The notice names the version that is back, as its own marker says.
  const json notice = {{"version", record->version},
                       {"previous", installed_version(installation).value_or(record->previous)},
                       {"reason", reason}};
  (void)write_text_durably(rollback_notice_path(installation), notice.dump() + "\n");
  remove_file(record_path);
  verdict.kind = LaunchVerdict::Kind::RolledBack;
  verdict.method = *method;
  return verdict;
}

Result<SwapMethod, std::string> install_on_trial(const fs::path& installation,
                                                 const fs::path& replacement,
                                                 const std::string& version,
                                                 const std::string& running_version,
                                                 const SwapHook& after_step) {
  const auto untried = read_trial_record(installation);
  const auto kept = installed_version(old_folder(installation));
  const bool replaces_untried =
      untried && kept && installed_version(installation) == untried->version;
  const TrialRecord record = replaces_untried ? TrialRecord{version, *kept, 0, untried->version}
                                              : TrialRecord{version, running_version, 0, {}};
  // The record goes first: a swap interrupted after it is recognised at the next start.
  if (auto recorded = write_trial_record(installation, record); !recorded) {
    return fail("the update could not be recorded: " + recorded.error());
  }
  if (after_step) after_step(SwapStep::Recorded);
  if (replaces_untried) return replace_installation(installation, replacement, after_step);
  return swap_installation(installation, replacement, after_step);
}

void confirm_trial(const fs::path& installation) { remove_file(trial_record_path(installation)); }

std::optional<RollbackNotice> take_rollback_notice(const fs::path& installation) {
  const fs::path path = rollback_notice_path(installation);
  const auto object = read_json(path);
  std::error_code error;
  if (!fs::exists(path, error)) return std::nullopt;
  remove_file(path);
  if (!object) return std::nullopt;
  RollbackNotice notice{text_of(*object, "version"), text_of(*object, "previous"),
                        text_of(*object, "reason")};
  if (notice.version.empty()) return std::nullopt;
  return notice;
}

}  // namespace tev::update
