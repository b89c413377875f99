#include "upload/upload_worker.h"

#include <cerrno>

#include "auth/module_log.h"
#include "upload/api_requests.h"

namespace tev_desktop_lib::upload {

using nlohmann::json;
using tev::runtime::Task;

namespace {

constexpr const char* kLogTarget = "tev_desktop_lib::upload";
constexpr std::chrono::seconds kRetryPauses[] = {
    std::chrono::seconds(5), std::chrono::seconds(20), std::chrono::seconds(60),
    std::chrono::seconds(300), std::chrono::seconds(900)};

const char* os_error_description(int error) {
  switch (error) {
    case ENOENT:
      return "entity not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EEXIST:
      return "entity already exists";
    case ENOTDIR:
      return "not a directory";
    case EISDIR:
      return "is a directory";
    case ENOTEMPTY:
      return "directory not empty";
    case EROFS:
      return "read-only filesystem or storage medium";
    case ELOOP:
      return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ESTALE:
      return "stale network file handle";
    case EINVAL:
      return "invalid input parameter";
    case ETIMEDOUT:
      return "timed out";
    case ENOSPC:
      return "no storage space";
    case ESPIPE:
      return "seek on unseekable file";
    case EDQUOT:
      return "quota exceeded";
    case EFBIG:
      return "file too large";
    case EBUSY:
      return "resource busy";
    case ETXTBSY:
      return "executable file busy";
    case EDEADLK:
      return "deadlock";
    case EXDEV:
      return "cross-device link or rename";
    case EMLINK:
      return "too many links";
    case ENAMETOOLONG:
      return "invalid filename";
    case E2BIG:
      return "argument list too long";
    case EINTR:
      return "operation interrupted";
    case ENOSYS:
      return "unsupported";
    case ENOMEM:
      return "out of memory";
    case EINPROGRESS:
      return "in progress";
    case EAGAIN:
      return "operation would block";
    default:
      return "uncategorized error";
  }
}

// One attempt. An exception that escapes it is a fault of ours, never a state of the service:
// it is logged and the attempt counts as one to retry, so that neither this session nor any
// recording queued after it is left behind by a worker that has ended.
Task<tev::Result<void, UploadError>> guarded_attempt(UploadContext context, std::string session_id,
                                                     LaterAttempt later) {
  std::string what = "unknown exception";
  try {
    auto result = co_await upload_session(context, std::move(session_id), later);
    co_return result;
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
  }
  auth::module_logger(kLogTarget)->error("an upload attempt ended on an internal error: {}", what);
  co_return tev::fail(UploadError::retry("The upload stopped on an internal error"));
}

}  // namespace

UploadError io_error_message(const recorder::IoError& error) {
  const char* kind = "other error";
  switch (error.kind) {
    case recorder::IoErrorKind::NotFound:
      kind = "entity not found";
      break;
    case recorder::IoErrorKind::InvalidInput:
      kind = "invalid input parameter";
      break;
    case recorder::IoErrorKind::InvalidData:
      kind = "invalid data";
      break;
    case recorder::IoErrorKind::Os:
      kind = error.os_error != 0 ? os_error_description(error.os_error) : "other error";
      break;
  }
  return UploadError::fatal(std::string("The recording's files could not be read (") + kind + ")");
}

void emit_upload_progress(tev::webview::AppHandle& app, const std::string& session_id,
                          std::size_t uploaded, std::size_t total) {
  app.emit(
      "upload://progress",
      nlohmann::ordered_json{{"sessionId", session_id}, {"uploaded", uploaded}, {"total", total}});
}

void emit_upload_failed(tev::webview::AppHandle& app, const std::string& session_id,
                        const std::string& message, bool retrying) {
  app.emit("upload://failed",
           nlohmann::ordered_json{
               {"sessionId", session_id}, {"message", message}, {"retrying", retrying}});
}

Task<void> run_upload_worker(tev::webview::AppHandle& app, const recorder::SessionStore& store,
                             tev::runtime::UnboundedReceiver<std::string> queue,
                             std::shared_ptr<tev::runtime::TransferStop> stop,
                             WorkerOptions options) {
  const auto log = auth::module_logger(kLogTarget);
  const auto auth = app.state<auth::AuthState>();
  tev::http::ClientSettings settings;
  settings.user_agent = auth::kUserAgent;
  settings.timeout = std::chrono::seconds(600);
  if (auth) settings.ca_file = auth->options().ca_file;
  // A PUT may run for minutes; at exit it is cancelled and the session stays queued.
  settings.stop = stop->token();
  auto client = tev::http::create_client(std::move(settings));
  if (!auth || !client) {
    log->error("failed to build the upload client");
    co_return;
  }
  const UploadContext context{app, *auth, store, **client, *stop};
  for (;;) {
    auto next = co_await queue.receive();
    if (!next || stop->ending()) co_return;
    const std::string session_id = std::move(*next);
    for (std::size_t retries = 0;; ++retries) {
      const LaterAttempt later =
          retries < std::size(kRetryPauses) ? LaterAttempt::Follows : LaterAttempt::None;
      auto uploaded = co_await guarded_attempt(context, session_id, later);
      if (uploaded) break;
      // The failure is the exit's cancel (or came as the program ends): no attempt of the
      // recording's, so nothing is counted, written or reported, and the next start goes on.
      if (stop->ending()) {
        log->info("the upload of a recording stops with the program; it goes on at the next start");
        co_return;
      }
      const UploadError& error = uploaded.error();
      if (error.kind == UploadError::Kind::Retry && later == LaterAttempt::Follows) {
        log->warn("upload of a recording will be retried: {}", error.message);
        emit_upload_failed(app, session_id, error.message, true);
        if (options.sleep) {
          co_await options.sleep(kRetryPauses[retries]);
        } else {
          co_await tev::runtime::sleep(kRetryPauses[retries]);
        }
        continue;
      }
      log->error("upload of a recording failed: {}", error.message);
      auto marked = store.update(session_id, [&error](recorder::Session& session) {
        session.status = recorder::SessionStatus::Failed;
        session.last_error = error.message;
        return recorder::Change::Save;
      });
      (void)marked;  // a session that is gone keeps nothing; the event still goes out
      emit_upload_failed(app, session_id, error.message, false);
      break;
    }
  }
}

std::shared_ptr<Uploader> start_upload_worker(tev::webview::AppHandle& app,
                                              tev::runtime::Runtime& runtime,
                                              const recorder::SessionStore& store,
                                              WorkerOptions options) {
  auto [sender, receiver] = tev::runtime::unbounded_channel<std::string>();
  auto stop = tev::runtime::TransferStop::create(runtime.stop_token());
  auto ended = std::move(options.ended);
  auto worker = run_upload_worker(app, store, std::move(receiver), stop, std::move(options));
  if (ended) {
    worker = [](Task<void> work, std::function<void()> done) -> Task<void> {
      co_await std::move(work);
      done();
    }(std::move(worker), std::move(ended));
  }
  runtime.spawn(std::move(worker));
  auto uploader = std::make_shared<Uploader>(std::move(sender), std::move(stop));
  app.manage<Uploader>(uploader);
  return uploader;
}

}  // namespace tev_desktop_lib::upload
