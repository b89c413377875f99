#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "note/draft.h"
#include "platform/base/result.h"
#include "recorder/recorder.h"

namespace tev_desktop_lib::recorder {

// The recorder's managed state object: the recorder with its ports, the store and the state,
// alive for the whole process. The commands look it up by type.
class RecorderService {
 public:
  struct Ports {
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<EventSink> events;
    std::unique_ptr<DockControl> dock;
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<MeetingLink> meeting;
    std::unique_ptr<UploadQueue> uploads;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<FilePicker> picker;
    std::unique_ptr<SessionEndHold> session_end;
  };

  RecorderService(std::shared_ptr<const SessionStore> store, std::shared_ptr<RecorderState> state,
                  Ports ports);

  [[nodiscard]] Recorder& recorder() { return *recorder_; }
  [[nodiscard]] note::DraftContext draft_context();
  [[nodiscard]] FilePicker& picker() { return *ports_.picker; }

 private:
  std::shared_ptr<const SessionStore> store_;
  std::shared_ptr<RecorderState> state_;
  Ports ports_;
  std::unique_ptr<Recorder> recorder_;
};

// What a command answers: the value the call resolves with, or the one it is rejected with
// (a recorder error object, or the shell's argument error text).
using CommandAnswer = tev::Result<nlohmann::ordered_json, nlohmann::ordered_json>;

// The recorder commands, by name: "recorder_sessions" and "recorder_resolve" run inline, the
// others are asynchronous in the command table but their bodies are these same blocking calls.
[[nodiscard]] bool is_recorder_command(std::string_view command);
[[nodiscard]] bool is_synchronous_recorder_command(std::string_view command);

// Runs one recorder command with the call's JSON arguments and the calling window's label.
// Arguments of the wrong shape are refused with the shell's argument error before anything
// else happens.
// `repeated_keys`: JSON pointers, relative to `args`, of members the call gave twice (see
// tev::webview::InvokeRequest).
[[nodiscard]] CommandAnswer run_recorder_command(
    RecorderService& service, std::string_view command, const nlohmann::json& args,
    const std::string& window_label, const std::vector<std::string>& repeated_keys = {});

// Argument records with their two accepted shapes: an object (unknown keys ignored) or an
// array of the members in order. On a shape or type error, the reason ("invalid type: integer
// `5`, expected struct Draft"). A field given twice is refused before these run.
struct StartOptions {
  std::optional<std::string> title;
  std::optional<bool> capture_system;
};
[[nodiscard]] tev::Result<StartOptions, std::string> parse_start_options(
    const nlohmann::json& value);
[[nodiscard]] tev::Result<note::Draft, std::string> parse_draft(const nlohmann::json& value);

}  // namespace tev_desktop_lib::recorder
