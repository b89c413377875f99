#include "recorder/app_ports.h"

#include "platform/session/desktop_session.h"
#include "recorder/log.h"
#include "upload/upload_worker.h"

namespace tev_desktop_lib::recorder {
namespace {

class AppEventSink final : public EventSink {
 public:
  explicit AppEventSink(tev::webview::AppHandle& app) : app_(app) {}
  void emit(std::string_view event, std::string payload) override {
    // Parsed in order: "recorder://state" and "recorder://tick" are fixed structures whose key
    // order the pages see.
    const auto value = nlohmann::ordered_json::parse(payload, nullptr, false);
    if (value.is_discarded()) return;
    app_.emit(event, value);
  }

 private:
  tev::webview::AppHandle& app_;
};

class WindowDock final : public DockControl {
 public:
  explicit WindowDock(tev::webview::AppHandle& app) : app_(app) {}
  void show() override { app_.show_window("dock"); }
  void hide() override { app_.hide_window("dock"); }

 private:
  tev::webview::AppHandle& app_;
};

class AppUploadQueue final : public UploadQueue {
 public:
  explicit AppUploadQueue(tev::webview::AppHandle& app) : app_(app) {}
  void enqueue(std::string session_id) override {
    // Looked up at each hand-over: the worker registers its queue only once someone signed in.
    // Without it the session stays "ready" on disk and the next start-up queues it again.
    if (auto uploader = app_.state<upload::Uploader>()) {
      uploader->enqueue(std::move(session_id));
    } else {
      recorder_log()->info("no upload worker: session {} waits for the next start", session_id);
    }
  }

 private:
  tev::webview::AppHandle& app_;
};

// What the session manager shows the person who logs out while a recording runs.
constexpr const char* kHoldReason = "Recording a meeting";

class AppSessionEndHold final : public SessionEndHold {
 public:
  explicit AppSessionEndHold(tev::webview::AppHandle& app) : app_(app) {}
  // Looked up at each call: the desktop session is registered once the application runs.
  void hold() override {
    if (auto session = app_.state<tev::session::DesktopSession>()) session->hold(kHoldReason);
  }
  void release() override {
    if (auto session = app_.state<tev::session::DesktopSession>()) session->release();
  }
  void release_before_exit() override {
    if (auto session = app_.state<tev::session::DesktopSession>()) {
      session->release_before_exit();
    }
  }

 private:
  tev::webview::AppHandle& app_;
};

class FunctionNotifier final : public Notifier {
 public:
  explicit FunctionNotifier(PostNotification post) : post_(std::move(post)) {}
  void post(const std::string& identifier, const std::string& title,
            const std::string& body) override {
    if (post_) post_(identifier, title, body);
  }

 private:
  PostNotification post_;
};

class FunctionMeetingLink final : public MeetingLink {
 public:
  explicit FunctionMeetingLink(MeetingFunctions functions) : functions_(std::move(functions)) {}
  std::uint32_t silence_stop_minutes() override {
    return functions_.silence_stop_minutes ? functions_.silence_stop_minutes() : 5;
  }
  bool call_prompt_pending() override {
    return functions_.call_prompt_pending && functions_.call_prompt_pending();
  }
  void wake() override {
    if (functions_.wake) functions_.wake();
  }

 private:
  MeetingFunctions functions_;
};

class FunctionFilePicker final : public FilePicker {
 public:
  explicit FunctionFilePicker(PickFiles pick) : pick_(std::move(pick)) {}
  std::optional<std::vector<std::filesystem::path>> pick_files(
      std::string_view filter_name, const std::vector<std::string>& extensions) override {
    if (!pick_) return std::nullopt;
    return pick_(filter_name, extensions);
  }

 private:
  PickFiles pick_;
};

}  // namespace

std::unique_ptr<EventSink> make_app_event_sink(tev::webview::AppHandle& app) {
  return std::make_unique<AppEventSink>(app);
}

std::unique_ptr<DockControl> make_window_dock(tev::webview::AppHandle& app) {
  return std::make_unique<WindowDock>(app);
}

std::unique_ptr<UploadQueue> make_app_upload_queue(tev::webview::AppHandle& app) {
  return std::make_unique<AppUploadQueue>(app);
}

std::unique_ptr<SessionEndHold> make_app_session_end_hold(tev::webview::AppHandle& app) {
  return std::make_unique<AppSessionEndHold>(app);
}

std::unique_ptr<Notifier> make_function_notifier(PostNotification post) {
  return std::make_unique<FunctionNotifier>(std::move(post));
}

std::unique_ptr<MeetingLink> make_function_meeting_link(MeetingFunctions functions) {
  return std::make_unique<FunctionMeetingLink>(std::move(functions));
}

std::unique_ptr<FilePicker> make_function_file_picker(PickFiles pick) {
  return std::make_unique<FunctionFilePicker>(std::move(pick));
}

}  // namespace tev_desktop_lib::recorder
