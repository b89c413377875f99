// One attempt to hand one finished recording to the web service. Every step with a lasting
// effect on the service is written to the session record at once, so a later attempt (even
// after a restart) goes on where this one stopped.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "auth/module_log.h"
#include "note/draft.h"
#include "recorder/app_ports.h"
#include "upload/api_requests.h"
#include "upload/upload_plan.h"
#include "upload/upload_worker.h"

namespace tev_desktop_lib::upload {

using nlohmann::json;
using recorder::Session;
using recorder::SessionStatus;
using tev::fail;
using tev::Result;
using tev::runtime::Task;

namespace {

constexpr const char* kLogTarget = "tev_desktop_lib::upload";
constexpr const char* kGoneMessage =
    "The note made for this recording is gone from Tev. Uploading it again makes a new note.";
constexpr const char* kNoLinkYet = "Some files have no upload link yet";
// A create not sent because the program is ending; the worker reports nothing then.
constexpr const char* kNotSent = "Could not reach Tev";

enum class AudioOutcome { Complete, Gone };

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// An attachment's remote id and its done mark belong to the meeting they were made for. When
// that meeting is gone, or a new one is made, every attachment is still to go up to the new one:
// a mark left from an earlier meeting would skip it there and let its file be deleted.
void forget_remote_attachments(Session& session) {
  for (auto& attached : session.attachments) {
    attached.remote_id.reset();
    attached.uploaded = false;
  }
}

// The member at a path of object keys, or null when any step is missing or not an object.
// Answers of the service are read only this way: whatever their shape (empty, not JSON, an
// array), reading them never throws.
const json* member_at(const json& body, std::initializer_list<std::string_view> keys) {
  const json* current = &body;
  for (const auto key : keys) {
    if (!current->is_object()) return nullptr;
    const auto found = current->find(key);
    if (found == current->end()) return nullptr;
    current = &*found;
  }
  return current;
}

const std::string* text_at(const json& body, std::initializer_list<std::string_view> keys) {
  const json* value = member_at(body, keys);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string error_code_of(const json& body) {
  const std::string* code = text_at(body, {"error", "code"});
  return code != nullptr ? *code : std::string();
}

Result<std::string, recorder::IoError> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(recorder::IoError::from_errno(errno, "open"));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return fail(recorder::IoError::from_errno(error, "read"));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Tells the pages whether the session's draft still takes changes, from the record as it now is;
// a session gone meanwhile has no draft left to show.
void announce_draft(const UploadContext& context, const std::string& session_id) {
  auto session = context.store.load(session_id);
  if (!session) return;
  const auto events = recorder::make_app_event_sink(context.app);
  note::emit_recorder_draft(*events, *session, std::nullopt,
                            note::draft_state(context.store, *session));
}

// The draft is final while the meeting is being created from it; once the create is answered
// and the mark let go it either stays final (the meeting exists) or is editable again (the
// create failed, and a later attempt sends the record anew). The pages hear of both.
class DraftSending {
 public:
  DraftSending(UploadContext context, std::string session_id, recorder::SessionStore::SendMark mark)
      : context_(context), id_(std::move(session_id)), mark_(std::move(mark)) {
    announce_draft(context_, id_);
  }
  ~DraftSending() {
    mark_.release();
    announce_draft(context_, id_);
  }
  DraftSending(const DraftSending&) = delete;
  DraftSending& operator=(const DraftSending&) = delete;

 private:
  UploadContext context_;
  std::string id_;
  recorder::SessionStore::SendMark mark_;
};

// The state of one attempt: the record as it is on disk after the last change.
class Attempt {
 public:
  Attempt(UploadContext context, Session session, LaterAttempt later)
      : context_(context), session_(std::move(session)), later_(later) {}

  Task<Result<void, UploadError>> run();

 private:
  ApiContext api() const { return {context_.auth, context_.client, &context_.stop}; }

  // Applies a change to the stored record under its lock and keeps what was stored.
  Result<void, UploadError> change(const std::function<void(Session&)>& edit) {
    auto updated = context_.store.update(session_.id, [&](Session& stored) {
      edit(stored);
      return recorder::Change::Save;
    });
    if (!updated) return fail(io_error_message(updated.error()));
    session_ = std::move(*updated);
    return {};
  }

  void progress() {
    emit_upload_progress(context_.app, session_.id, session_.uploaded_chunks.size(),
                         session_.chunks.size());
  }

  bool is_uploaded(std::uint64_t index) const {
    const auto& list = session_.uploaded_chunks;
    return std::find(list.begin(), list.end(), index) != list.end();
  }

  std::string meeting_path() const { return "/meetings/" + *session_.meeting_id; }

  Task<Result<std::string, UploadError>> read_file(std::filesystem::path path) {
    auto call = [path = std::move(path)] { return read_whole_file(path); };
    auto bytes = co_await context_.auth.runtime().spawn_blocking(std::move(call));
    if (!bytes) co_return fail(io_error_message(bytes.error()));
    co_return std::move(*bytes);
  }

  Task<Result<AudioOutcome, UploadError>> audio();
  Task<Result<std::optional<std::vector<UploadUrl>>, UploadError>> request_urls(
      std::vector<std::uint64_t> indices);
  Task<Result<void, UploadError>> upload_chunks(std::vector<UploadUrl> urls);
  Task<Result<AudioOutcome, UploadError>> complete();
  Result<void, UploadError> gone();
  Task<Result<void, UploadError>> attachments();
  Task<Result<void, UploadError>> attachment(std::string attachment_id);
  Task<Result<void, UploadError>> file_in_folder();

  UploadContext context_;
  Session session_;
  const LaterAttempt later_;
  std::filesystem::path dir_;
};

Task<Result<void, UploadError>> Attempt::run() {
  if (session_.chunks.empty()) co_return fail(UploadError::fatal("Nothing was recorded"));
  if (auto started = change([](Session& s) {
        s.status = SessionStatus::Uploading;
        s.last_error.reset();
      });
      !started) {
    co_return fail(started.error());
  }
  progress();
  auto dir = context_.store.session_dir_for(session_.id);
  if (!dir) co_return fail(io_error_message(dir.error()));
  dir_ = *dir;

  auto audio_outcome = co_await audio();
  if (!audio_outcome) co_return fail(audio_outcome.error());
  if (*audio_outcome == AudioOutcome::Gone) co_return fail(gone().error());

  auto attached = co_await attachments();
  if (!attached) co_return fail(attached.error());
  if (auto filed = co_await file_in_folder(); !filed) co_return fail(filed.error());

  if (auto finished = change([](Session& s) { s.status = SessionStatus::Uploaded; }); !finished) {
    co_return fail(finished.error());
  }
  if (auto removed = context_.store.delete_session_dir(session_.id); !removed) {
    co_return fail(io_error_message(removed.error()));
  }
  context_.app.emit("upload://done", nlohmann::ordered_json{{"sessionId", session_.id},
                                                            {"meetingId", *session_.meeting_id}});
  co_return Result<void, UploadError>{};
}

// New addresses for chunks of the created meeting; nullopt when the meeting is gone.
Task<Result<std::optional<std::vector<UploadUrl>>, UploadError>> Attempt::request_urls(
    std::vector<std::uint64_t> indices) {
  ApiRequest request{json{{"chunk_indices", indices}}, tev::http::Method::Post,
                     meeting_path() + "/re-request-upload-urls"};
  auto answer = co_await api_send_opt_body(api(), std::move(request));
  if (!answer) co_return fail(answer.error());
  if (is_success(answer->status)) {
    co_return std::optional<std::vector<UploadUrl>>{parse_upload_urls(answer->body)};
  }
  if (answer->status == 404 ||
      (answer->status == 409 && error_code_of(answer->body) == "audio_discarded")) {
    co_return std::optional<std::vector<UploadUrl>>{};
  }
  co_return fail(UploadError::fatal(server_error_message(answer->body)));
}

Task<Result<AudioOutcome, UploadError>> Attempt::audio() {
  std::vector<UploadUrl> urls;
  if (session_.meeting_id) {
    // The id names a path segment: one that did not come from the service in its shape is
    // treated as unreadable data, never sent.
    if (!is_service_id(*session_.meeting_id)) {
      co_return fail(io_error_message({recorder::IoErrorKind::InvalidData, "meetingId", 0}));
    }
    auto missing = missing_chunk_indices(session_.uploaded_chunks, session_.chunks.size());
    if (!missing.empty()) {
      auto given = co_await request_urls(std::move(missing));
      if (!given) co_return fail(given.error());
      if (!*given) co_return AudioOutcome::Gone;
      urls = std::move(**given);
    }
  } else {
    if (context_.stop.ending()) co_return fail(UploadError::retry(kNotSent));
    // Taken as the create leaves and held until the meeting's id is recorded: an exit meanwhile
    // waits a little for it. No create leaves once the program is ending.
    std::optional<tev::runtime::TransferStop::Hold> hold;
    // The create carries the draft as the record holds it now, with all that was typed after the
    // stop and through every pause between attempts. From this read until the answer is recorded
    // the draft is final (a change could no longer reach the meeting), and the pages hear of it.
    auto sending = context_.store.load_for_sending(session_.id);
    if (!sending) co_return fail(io_error_message(sending.error()));
    session_ = std::move(sending->first);
    DraftSending draft_sent(context_, session_.id, std::move(sending->second));
    json body = create_meeting_body(session_);
    ApiRequest create{body, tev::http::Method::Post, "/meetings", &hold};
    auto created = co_await api_send(api(), std::move(create));
    if (!created && created.error().kind == UploadError::Kind::Fatal &&
        created.error().message.find("calendar_event") != std::string::npos) {
      // A second create is a new one: none is sent once the program is ending.
      if (context_.stop.ending()) co_return fail(UploadError::retry(kNotSent));
      auth::module_logger(kLogTarget)
          ->warn("the server doesn't accept a linked meeting yet; uploading without it");
      body.erase("calendar_event");
      ApiRequest again{body, tev::http::Method::Post, "/meetings", &hold};
      created = co_await api_send(api(), std::move(again));
    }
    if (!created) co_return fail(created.error());
    const json& answer = *created;
    const std::string* id = text_at(answer, {"meeting_id"});
    if (id == nullptr || !is_service_id(*id)) {
      co_return fail(UploadError::retry("The server did not return a meeting"));
    }
    const std::string meeting_id = *id;
    if (auto saved = change([&](Session& s) {
          s.meeting_id = meeting_id;
          forget_remote_attachments(s);
        });
        !saved) {
      co_return fail(saved.error());
    }
    urls = parse_upload_urls(answer);
  }
  auto uploaded = co_await upload_chunks(std::move(urls));
  if (!uploaded) co_return fail(uploaded.error());
  if (session_.uploaded_chunks.size() < session_.chunks.size()) {
    co_return fail(UploadError::retry(kNoLinkYet));
  }
  auto completed = co_await complete();
  co_return completed;
}

Task<Result<void, UploadError>> Attempt::upload_chunks(std::vector<UploadUrl> urls) {
  for (auto& url : urls) {
    if (is_uploaded(url.chunk_index) || url.chunk_index >= session_.chunks.size()) continue;
    const std::string& name = session_.chunks[url.chunk_index];
    // A name from the record is one entry inside "mixed", never a way out of it.
    if (!is_plain_file_name(name)) {
      co_return fail(io_error_message({recorder::IoErrorKind::InvalidInput, "chunk name", 0}));
    }
    auto bytes = co_await read_file(dir_ / "mixed" / name);
    if (!bytes) co_return fail(bytes.error());
    auto stored =
        co_await put_to_storage(api(), std::move(url.upload_url), std::move(*bytes), "audio/mp4");
    if (!stored) co_return fail(stored.error());
    const std::uint64_t index = url.chunk_index;
    if (auto saved = change([index](Session& s) { s.uploaded_chunks.push_back(index); }); !saved) {
      co_return fail(saved.error());
    }
    progress();
  }
  co_return Result<void, UploadError>{};
}

Task<Result<AudioOutcome, UploadError>> Attempt::complete() {
  bool repaired = false;
  for (;;) {
    ApiRequest request{json{{"upload_status", "completed"}}, tev::http::Method::Put,
                       meeting_path() + "/upload-status"};
    auto answer = co_await api_send_opt_body(api(), std::move(request));
    if (!answer) co_return fail(answer.error());
    if (is_success(answer->status)) co_return AudioOutcome::Complete;
    if (answer->status == 404) co_return AudioOutcome::Gone;
    const std::string code = answer->status == 409 ? error_code_of(answer->body) : "";
    if (code == "run_in_flight" || code == "audio_discarded") co_return AudioOutcome::Complete;
    if (code != "chunk_missing" || repaired) {
      co_return fail(UploadError::fatal(server_error_message(answer->body)));
    }
    repaired = true;
    std::vector<std::uint64_t> kept;
    const json* pointed = member_at(answer->body, {"error", "chunk_indices"});
    for (const auto index : collect_uint_values(pointed != nullptr ? *pointed : json())) {
      if (index < session_.chunks.size()) kept.push_back(index);
    }
    if (kept.empty()) co_return fail(UploadError::fatal(server_error_message(answer->body)));
    if (auto saved = change([&kept](Session& s) {
          std::erase_if(s.uploaded_chunks, [&kept](std::uint64_t index) {
            return std::find(kept.begin(), kept.end(), index) != kept.end();
          });
        });
        !saved) {
      co_return fail(saved.error());
    }
    auto given = co_await request_urls(kept);
    if (!given) co_return fail(given.error());
    if (!*given) co_return AudioOutcome::Gone;
    auto uploaded = co_await upload_chunks(std::move(**given));
    if (!uploaded) co_return fail(uploaded.error());
    for (const auto index : kept) {
      if (!is_uploaded(index)) co_return fail(UploadError::retry(kNoLinkYet));
    }
  }
}

Result<void, UploadError> Attempt::gone() {
  auth::module_logger(kLogTarget)
      ->warn(
          "the server no longer has this recording's meeting; waiting for the person to upload "
          "or discard it");
  if (auto saved = change([](Session& s) {
        s.meeting_id.reset();
        s.uploaded_chunks.clear();
        forget_remote_attachments(s);
      });
      !saved) {
    return fail(saved.error());
  }
  announce_draft(context_, session_.id);  // without a meeting the draft takes changes again
  return fail(UploadError::fatal(kGoneMessage));
}

Task<Result<void, UploadError>> Attempt::attachments() {
  auto dir = context_.store.session_dir_for(session_.id);
  if (!dir) co_return fail(io_error_message(dir.error()));
  dir_ = *dir;
  std::vector<std::string> ids;
  for (const auto& attached : session_.attachments) ids.push_back(attached.id);
  for (auto& id : ids) {
    auto done = co_await attachment(std::move(id));
    if (!done) co_return fail(done.error());
  }
  co_return Result<void, UploadError>{};
}

// One attachment, found by its id in the record as it now is.
Task<Result<void, UploadError>> Attempt::attachment(std::string attachment_id) {
  auto find = [&attachment_id](Session& s) -> recorder::LocalAttachment* {
    for (auto& a : s.attachments) {
      if (a.id == attachment_id) return &a;
    }
    return nullptr;
  };
  auto set_fields = [&](std::optional<std::optional<std::string>> remote_id,
                        std::optional<bool> uploaded) {
    return change([&](Session& s) {
      if (auto* a = find(s)) {
        if (remote_id) a->remote_id = *remote_id;
        if (uploaded) a->uploaded = *uploaded;
      }
    });
  };
  const auto* current = find(session_);
  if (current == nullptr || current->uploaded) co_return Result<void, UploadError>{};
  const recorder::LocalAttachment attached = *current;
  const std::string base = meeting_path() + "/attachments";

  if (attached.remote_id && is_service_id(*attached.remote_id)) {
    const std::string path = base + "/" + *attached.remote_id;
    ApiRequest confirm{json::object(), tev::http::Method::Post, path + "/complete"};
    auto confirmed = co_await api_send_opt_body(api(), std::move(confirm));
    if (!confirmed) co_return fail(confirmed.error());
    if (is_success(confirmed->status)) co_return set_fields(std::nullopt, true);
    ApiRequest drop{nullptr, tev::http::Method::Delete, path};
    auto dropped = co_await api_send_opt_body(api(), std::move(drop));
    // Whatever the service answers, the attachment is made anew. A drop that never left because
    // the program is ending keeps the remote id: the next start confirms it again.
    if (!dropped && context_.stop.ending()) co_return fail(dropped.error());
  }
  if (attached.remote_id) {
    if (auto cleared = set_fields(std::optional<std::string>{}, std::nullopt); !cleared) {
      co_return fail(cleared.error());
    }
  }

  // Taken as the create leaves and held until the attachment's id is recorded: an exit meanwhile
  // waits a little for it. No create leaves once the program is ending.
  std::optional<tev::runtime::TransferStop::Hold> hold;
  json body = {{"content_type", attached.content_type},
               {"file_name", attached.name},
               {"size_bytes", attached.size_bytes}};
  ApiRequest create{body, tev::http::Method::Post, base, &hold};
  auto created = co_await api_send_opt_body(api(), std::move(create));
  if (!created) co_return fail(created.error());
  if (!is_success(created->status)) {
    auth::module_logger(kLogTarget)
        ->warn("an attachment was refused by the server ({}); skipping it", created->status);
    co_return set_fields(std::nullopt, true);
  }
  const std::string* remote = text_at(created->body, {"attachment", "id"});
  const std::string* link = text_at(created->body, {"upload_url"});
  if (remote == nullptr || !is_service_id(*remote) || link == nullptr) {
    co_return fail(UploadError::retry("The server did not return an attachment upload link"));
  }
  const std::string remote_id = *remote;
  std::string upload_url = *link;
  if (auto saved = set_fields(std::optional<std::string>{remote_id}, std::nullopt); !saved) {
    co_return fail(saved.error());
  }
  hold.reset();
  if (!is_plain_file_name(attached.file)) {
    co_return fail(io_error_message({recorder::IoErrorKind::InvalidInput, "attachment file", 0}));
  }
  auto bytes = co_await read_file(dir_ / "attachments" / attached.file);
  if (!bytes) co_return fail(bytes.error());
  auto stored = co_await put_to_storage(api(), std::move(upload_url), std::move(*bytes),
                                        attached.content_type);
  if (!stored) co_return fail(stored.error());
  ApiRequest confirm{json::object(), tev::http::Method::Post, base + "/" + remote_id + "/complete"};
  auto confirmed = co_await api_send_opt_body(api(), std::move(confirm));
  if (!confirmed) co_return fail(confirmed.error());
  if (!is_success(confirmed->status)) {
    co_return fail(
        UploadError::retry("Attachment not confirmed (" + std::to_string(confirmed->status) + ")"));
  }
  co_return set_fields(std::nullopt, true);
}

// A refusal (the folder deleted meanwhile, say) leaves the meeting where it is and the upload
// successful. A filing that may still go through (no answer, the service busy) ends the attempt
// while a later one follows, and one cut short by the exit always does: the session is continued
// later, not deleted unfiled. On the last attempt a filing that keeps failing is given up like a
// refusal: it never fails an upload whose meeting, audio and attachments are complete.
Task<Result<void, UploadError>> Attempt::file_in_folder() {
  if (!session_.folder_id) co_return Result<void, UploadError>{};
  ApiRequest file{json{{"folder_id", *session_.folder_id}}, tev::http::Method::Put, meeting_path()};
  auto filed = co_await api_send(api(), std::move(file));
  if (filed) co_return Result<void, UploadError>{};
  const bool try_later = filed.error().kind == UploadError::Kind::Retry &&
                         (later_ == LaterAttempt::Follows || context_.stop.ending());
  if (try_later) co_return fail(filed.error());
  auth::module_logger(kLogTarget)
      ->warn("could not file a recording in its folder: {}", debug_form(filed.error()));
  co_return Result<void, UploadError>{};
}

}  // namespace

Task<Result<void, UploadError>> upload_session(UploadContext context, std::string session_id,
                                               LaterAttempt later) {
  auto loaded = context.store.load(session_id);
  if (!loaded) co_return fail(io_error_message(loaded.error()));
  const auto status = loaded->status;
  if (status != SessionStatus::Ready && status != SessionStatus::Uploading &&
      status != SessionStatus::Failed) {
    co_return Result<void, UploadError>{};
  }
  Attempt attempt(context, std::move(*loaded), later);
  auto result = co_await attempt.run();
  co_return result;
}

}  // namespace tev_desktop_lib::upload
