#pragma once

// The upload worker: one long-lived task that takes session ids from its queue and uploads each
// finished recording (its chunks, attachments and folder) to the web service, with progress,
// retries after 5, 20, 60, 300 and 900 seconds, and a final status in the session record.
//
// Threads: the worker runs on the run time; `Uploader::enqueue` may be called from any thread and
// never blocks. Events: "upload://progress", "upload://failed", "upload://done".
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "auth/auth_state.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/transfer_stop.h"
#include "platform/webview/webview.h"
#include "recorder/io_error.h"
#include "recorder/session_store.h"
#include "upload/upload_error.h"

namespace tev_desktop_lib::upload {

// The sending end of the worker's queue, registered as managed state.
class Uploader {
 public:
  explicit Uploader(tev::runtime::UnboundedSender<std::string> sender,
                    std::shared_ptr<tev::runtime::TransferStop> stop = nullptr)
      : sender_(std::move(sender)), stop_(std::move(stop)) {}
  // Queues a session id; dropped silently when the worker has ended.
  void enqueue(std::string session_id) const { sender_.send(std::move(session_id)); }

  // At exit, after the run time's stop: a create the service may already have done gets until
  // `deadline` to have its id recorded; then every transfer of the worker is cancelled. Blocks
  // until then at most. Main thread.
  void settle_at_exit(std::chrono::steady_clock::time_point deadline) const {
    if (stop_) stop_->settle_at_exit(deadline);
  }

 private:
  tev::runtime::UnboundedSender<std::string> sender_;
  std::shared_ptr<tev::runtime::TransferStop> stop_;
};

// What one upload reaches.
struct UploadContext {
  tev::webview::AppHandle& app;
  auth::AuthState& auth;
  const recorder::SessionStore& store;
  tev::http::Client& client;         // the upload client (600 s)
  tev::runtime::TransferStop& stop;  // the client's stop, held back for a create already sent
};

struct WorkerOptions {
  // The pause between attempts; tests pass a fake clock. Default: tev::runtime::sleep.
  std::function<tev::runtime::Task<void>(std::chrono::nanoseconds)> sleep;
  // Called on the run time when the worker task has returned; tests wait for it.
  std::function<void()> ended;
};

// Fatal "The recording's files could not be read (<kind>)": the kind only, never a path.
UploadError io_error_message(const recorder::IoError& error);

void emit_upload_progress(tev::webview::AppHandle& app, const std::string& session_id,
                          std::size_t uploaded, std::size_t total);
void emit_upload_failed(tev::webview::AppHandle& app, const std::string& session_id,
                        const std::string& message, bool retrying);

// Whether the worker runs the upload again after this attempt ends in a Retry.
enum class LaterAttempt { Follows, None };

// One attempt to upload one session (nothing to do counts as success). A folder filing that may
// still go through ends the attempt while a later one follows; on the last attempt it is given up
// with a warning and the upload finishes, unless the program's exit cut it short.
tev::runtime::Task<tev::Result<void, UploadError>> upload_session(UploadContext context,
                                                                  std::string session_id,
                                                                  LaterAttempt later);

// The worker task; ends when every Uploader is gone, or when the program is ending (the run
// time's stop), without counting the attempt that the stop cut short: the session stays as that
// attempt left it, to be continued at the next start. `store` and the managed AuthState of `app`
// outlive it; `stop` was made on the run time's stop token.
tev::runtime::Task<void> run_upload_worker(tev::webview::AppHandle& app,
                                           const recorder::SessionStore& store,
                                           tev::runtime::UnboundedReceiver<std::string> queue,
                                           std::shared_ptr<tev::runtime::TransferStop> stop,
                                           WorkerOptions options);

// Creates the queue, starts the worker on the run time and registers the Uploader with `app`.
std::shared_ptr<Uploader> start_upload_worker(tev::webview::AppHandle& app,
                                              tev::runtime::Runtime& runtime,
                                              const recorder::SessionStore& store,
                                              WorkerOptions options = {});

}  // namespace tev_desktop_lib::upload
