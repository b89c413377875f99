#pragma once

// The upload worker against the fake web service and its storage, with the real keyring and a
// fake clock for the pauses between attempts; and the program started again over the same
// sessions, as the next run finds them.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "auth/url_safe.h"
#include "lib/run_events.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "recorder/session_store.h"
#include "recorder/startup_recovery.h"
#include "tests/auth/account_fixture.h"
#include "upload/upload_worker.h"

namespace tev_desktop_lib::upload::test {

using nlohmann::json;
using recorder::Session;
using recorder::SessionStatus;

inline std::string new_session_id() {
  const std::string hex = "0123456789abcdef";
  std::string id = auth::random_url_safe(32);
  std::string out;
  for (std::size_t i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += hex[static_cast<unsigned char>(id[i]) % 16];
  }
  out[14] = '4';
  out[19] = '8';
  return out;
}

class UploadServiceTest : public auth::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    data_dir_ = std::filesystem::temp_directory_path() /
                ("tev-upload-test-" + std::to_string(::getpid()) + "-" + auth::random_url_safe(4));
    store_ = std::make_unique<recorder::SessionStore>(data_dir_);
    app_.add_window("main");
    ASSERT_TRUE(app_.manage<auth::AuthState>(state_));
    sign_in_directly();
    WorkerOptions worker_options;
    worker_options.sleep = [this](std::chrono::nanoseconds pause) -> tev::runtime::Task<void> {
      std::function<void()> hook;
      {
        const std::lock_guard lock(mutex_);
        worker_pauses_.push_back(std::chrono::duration_cast<std::chrono::seconds>(pause).count());
        hook = before_next_attempt_;
      }
      if (hook) hook();
      co_return;
    };
    worker_options.ended = [this] { worker_ended_ = true; };
    uploader_ = start_upload_worker(app_, runtime_, *store_, worker_options);
  }

  // The program as it runs again over the same sessions and keychain item: its own run time,
  // account and worker (real pauses), the stored sessions queued as start-up queues them.
  struct NextStart {
    ~NextStart() { runtime.shutdown(); }  // before the handle the worker reaches goes
    tev::runtime::Runtime runtime{2, 2};
    tev::webview::FakeAppHandle app;
    std::shared_ptr<Uploader> uploader;
    std::atomic<bool> worker_ended{false};
  };

  std::unique_ptr<NextStart> start_again() {
    auto next = std::make_unique<NextStart>();
    next->app.add_window("main");
    auto account = auth::AuthState::create(next->runtime, keychain_, options_);
    EXPECT_TRUE(account);
    if (!account) return next;
    EXPECT_TRUE(next->app.manage<auth::AuthState>(*account));
    WorkerOptions worker_options;
    worker_options.ended = [ended = &next->worker_ended] { *ended = true; };
    next->uploader = start_upload_worker(next->app, next->runtime, *store_, worker_options);
    recorder::RecoveryActions recovery;
    recovery.enqueue_upload = [uploader = next->uploader](const std::string& id) {
      uploader->enqueue(id);
    };
    recorder::recover_sessions(*store_, recovery);
    return next;
  }

  // What the program does at exit: the run time's stop, then the exit handler, which waits for
  // a create (or refresh) already sent; then it waits for the worker to end.
  void exit_program() {
    runtime_.request_stop();
    lib::on_run_event(app_, {tev::webview::RunEventKind::Exit, false});
    EXPECT_TRUE(wait_until([this] { return worker_ended_.load(); })) << "the worker goes on";
  }

  // Polls `done` for up to 20 s.
  static bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void TearDown() override {
    runtime_.shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
    AccountFixture::TearDown();
  }

  // A mixed session with `chunks` chunk files and the given attachments' files.
  Session make_session(std::size_t chunks, std::vector<std::string> attachment_files = {}) {
    Session session;
    session.id = new_session_id();
    session.status = SessionStatus::Ready;
    session.started_at = "2026-05-01T09:00:00Z";
    session.duration_seconds = 59.5;
    auto dir = store_->create_session_dir(session.id);
    EXPECT_TRUE(dir);
    std::filesystem::create_directories(*dir / "mixed");
    std::filesystem::create_directories(*dir / "attachments");
    for (std::size_t i = 0; i < chunks; ++i) {
      const std::string name = "chunk_" + std::to_string(i) + ".m4a";
      std::ofstream(*dir / "mixed" / name, std::ios::binary)
          << "audio bytes of chunk " << i << std::string(1000 + i, static_cast<char>('a' + i));
      session.chunks.push_back(name);
    }
    for (const auto& file : attachment_files) {
      const std::string content = "attached " + file;
      std::ofstream(*dir / "attachments" / file, std::ios::binary) << content;
      recorder::LocalAttachment attachment;
      attachment.id = new_session_id();
      attachment.name = "Notes " + file;
      attachment.file = file;
      attachment.size_bytes = content.size();
      attachment.content_type = "text/plain";
      session.attachments.push_back(attachment);
    }
    EXPECT_TRUE(store_->save(session));
    return session;
  }

  // Waits until the worker has finished with a session ("done" or a final "failed").
  json wait_for_end(const std::string& session_id) { return wait_for_end(session_id, app_); }
  json wait_for_end(const std::string& session_id, tev::webview::FakeAppHandle& app) {
    for (int i = 0; i < 1000; ++i) {
      for (const auto& event : app.emitted()) {
        if (event.payload.value("sessionId", "") != session_id) continue;
        if (event.event == "upload://done" ||
            (event.event == "upload://failed" && !event.payload.at("retrying").get<bool>())) {
          json end = event.payload;
          end["event"] = event.event;
          return end;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the upload did not end";
    return nullptr;
  }

  std::vector<json> events_of(const std::string& name) {
    std::vector<json> out;
    for (const auto& event : app_.emitted()) {
      if (event.event == name) out.push_back(event.payload);
    }
    return out;
  }

  std::string stored_object(const std::string& key) {
    tev::http::Request request;
    request.url = service_->address() + "/__storage/" + key;
    const auto answer = service_->fetch(request);
    return answer.status == 200 ? answer.body : "<missing>";
  }

  json fake_meeting(const std::string& id) {
    tev::http::Request request;
    request.url = service_->address() + "/__fake-meetings/" + id;
    return json::parse(service_->fetch(request).body);
  }

  json fake_get(const std::string& path) {
    tev::http::Request request;
    request.url = service_->address() + path;
    return json::parse(service_->fetch(request).body, nullptr, false);
  }

  json fake_control(const std::string& path, const json& body) {
    tev::http::Request request;
    request.method = tev::http::Method::Post;
    request.url = service_->address() + path;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump();
    return json::parse(service_->fetch(request).body, nullptr, false);
  }

  std::string chunk_file(const Session& session, std::size_t i) {
    std::ifstream in(data_dir_ / "sessions" / session.id / "mixed" / session.chunks[i],
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Checks that every chunk reached storage unchanged.
  void expect_chunks_stored(const std::string& meeting_id, const std::vector<std::string>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(stored_object(meeting_id + "-chunk-" + std::to_string(i)), files[i]) << i;
    }
  }

  std::filesystem::path data_dir_;
  std::unique_ptr<recorder::SessionStore> store_;
  tev::webview::FakeAppHandle app_;
  std::shared_ptr<Uploader> uploader_;
  std::vector<long> worker_pauses_;
  std::function<void()> before_next_attempt_;
  std::atomic<bool> worker_ended_{false};
};

}  // namespace tev_desktop_lib::upload::test
